"""Whole-program tests of entry names written as UTF-8: archives from 7-Zip, Python zipfile
and Info-ZIP zip, a hand-made archive carrying the Unicode Path extra field, and the builder's
folder mode, sealed and run through kestro-sfx-host. Also the overwrite question for a file
whose name the code page lacks, hostile UTF-8 names, and OEM names under 1252 and 932.

On the host a name component is kept in the ANSI code page when the page holds it and in
UTF-8 otherwise (platform/posix/wide.cpp); host_name gives that form. Under Wine the names
are checked as Windows keeps them (tests/wine/cases_names.py)."""

import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kestro import *  # noqa: E402,F401,F403

# Latin, Cyrillic, Greek, CJK and emoji, in nested folders.
TREE = {
    "Größe.txt": b"Latin, in code page 1252",
    "Привет/мир.txt": b"Cyrillic",
    "Ελληνικά/άλφα/β.txt": b"Greek, two levels down",
    "日本/語/テスト.txt": b"CJK " * 1000,
    "😀/🎉 party.txt": b"emoji",
    "Größe/日本/😀.txt": b"each level on another side of the code page",
    "plain.txt": b"ASCII",
}
FIELD_DATE_TIME = (0x7A8B, 0x5B2F)  # 2025-09-15 15:20:22


def host_name(relative, page="cp1252"):
    """The host's bytes for a UTF-8 relative path."""
    parts = []
    for part in relative.split("/"):
        try:
            parts.append(part.encode(page))
        except UnicodeEncodeError:
            parts.append(part.encode("utf-8"))
    return b"/".join(parts)


def entry_names(archive):
    """{UTF-8 name: DOS (date, time)} of a ZIP's files, whatever way it marks UTF-8."""
    found = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            name = info.filename
            if not info.flag_bits & 0x800:
                try:
                    name = name.encode("cp437").decode("utf-8")
                except (UnicodeEncodeError, UnicodeDecodeError):
                    pass
            y, mo, d, h, mi, s = info.date_time
            found[name[2:] if name.startswith("./") else name] = (
                ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2))
    return found


class Names(Scratch):
    def extract(self, archive, *options, answers=None, count=None, acp=None):
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out), *options)
        result = run(sealed, answers=answers, actions="click:1",
                     options=(["--acp", str(acp)] if acp else []))
        if count is not None:
            self.assertBoxes(result, [(unzipped(count), MB_OK)])
        return out, result

    def zip_in_utf8_locale(self, tree, name, command):
        out = self.path(name)
        subprocess.run(command + [out, "."], cwd=tree, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        return out

    def assertTree(self, out, tree, times=None):
        """The folder holds exactly the tree's files under their host names, with their bytes
        and, when given, their DOS times."""
        found = {}
        for folder, _, files in os.walk(os.fsencode(out)):
            for f in files:
                path = os.path.join(folder, f)
                found[os.path.relpath(path, os.fsencode(out))] = read_bytes(path)
        self.assertEqual(found, {host_name(name): data for name, data in tree.items()})
        for name, (dos_date, dos_time) in (times or {}).items():
            mtime = int(os.stat(os.path.join(os.fsencode(out), host_name(name))).st_mtime)
            self.assertEqual(mtime, dos_seconds(dos_date, dos_time), name)

    def field_archive(self):
        """Header names in code page 437 (or plain ASCII) with a Unicode Path field each; one
        field name too long for a header, so the builder leaves the field to the stub."""
        entries = []
        for name, data in TREE.items():
            header = name.encode("cp437", "replace").replace(b"?", b"_")
            entries.append(dict(name=header, data=data, date_time=FIELD_DATE_TIME,
                                extra=unicode_path_field(header, name.encode())))
        long_name = "長" * 70 + ".txt"  # 214 bytes of UTF-8
        entries.append(dict(name=b"long.txt", data=b"the field names me",
                            date_time=FIELD_DATE_TIME,
                            extra=unicode_path_field(b"long.txt", long_name.encode())))
        tree = dict(TREE, **{long_name: b"the field names me"})
        return handmade_zip(self.path("field.zip"), entries), tree

    def test_archives_from_every_writer(self):
        source = self.tree({name: data for name, data in TREE.items()}, "source")
        makers = [
            ("7-Zip", lambda: self.zip_in_utf8_locale(
                source, "7z.zip", ["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0"])),
            ("Python zipfile", lambda: self.python_zip(list(TREE.items()), "python.zip")),
            ("Info-ZIP zip", lambda: self.zip_in_utf8_locale(source, "infozip.zip",
                                                             ["zip", "-q", "-r"])),
        ]
        for label, make in makers:
            with self.subTest(label):
                archive = make()
                out, _ = self.extract(archive, count=len(TREE))
                self.assertTree(out, TREE, entry_names(archive))
                shutil.rmtree(out)

        with self.subTest("Unicode Path field"):
            archive, tree = self.field_archive()
            out, _ = self.extract(archive, count=len(tree))
            self.assertTree(out, tree, {name: FIELD_DATE_TIME[::-1] for name in tree})
            shutil.rmtree(out)

        with self.subTest("the builder's folder mode"):
            out, _ = self.extract(source, count=len(TREE))
            self.assertTree(out, TREE)

    def test_overwrite_question_names_the_file_legibly(self):
        archive = self.python_zip([("日本.txt", b"new cjk"), ("Größe.txt", b"new latin"),
                                   ("Ελλάδα/α.txt", b"new greek")], "again.zip")
        out = self.out_folder()
        for name in ("日本.txt", "Größe.txt", "Ελλάδα/α.txt"):
            path = os.path.join(os.fsencode(out), host_name(name))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_bytes(path, b"old")
        _, result = self.extract(archive, answers="yes,no,yes")
        folder = winpath(out)
        self.assertBoxes(result, [
            (overwrite_question(folder + "\\??.txt"), MB_YESNOCANCEL),
            (overwrite_question(folder + "\\Gr\xf6\xdfe.txt"), MB_YESNOCANCEL),
            (overwrite_question(folder + "\\??????\\?.txt"), MB_YESNOCANCEL),
            (unzipped(2), MB_OK)])
        contents = [read_bytes(os.path.join(os.fsencode(out), host_name(n)))
                    for n in ("日本.txt", "Größe.txt", "Ελλάδα/α.txt")]
        self.assertEqual(contents, [b"new cjk", b"old", b"new greek"])

    def test_hostile_utf8_names_are_refused_and_nothing_is_written(self):
        cases = [
            # raw name bytes (bit 11), as the message shows it
            (b"\xc0\xae\xc0\xae/evil.txt", "????/evil.txt"),
            (b"..\xc0\xafevil.txt", "..??evil.txt"),
            (b"ok\xff.txt", "ok?.txt"),
            ("日本:stream".encode(), "??:stream"),
            ("日本/../../evil.txt".encode(), "??/../../evil.txt"),
        ]
        for i, (name, shown) in enumerate(cases):
            with self.subTest(shown):
                base = self.path("case-%d" % i)
                out = os.path.join(base, "out")
                os.makedirs(out)
                archive = handmade_zip(self.path("hostile-%d.zip" % i), [
                    dict(name=b"before.txt", data=b"fine"),
                    dict(name=name, data=b"evil", flags=0x800)])
                sealed = seal(archive, self.path("hostile-%d.exe" % i), "--folder", winpath(out))
                result = run(sealed, actions="click:1")
                self.assertBoxes(result, [(unsafe_name(shown), MB_ICONSTOP)])
                self.assertEqual(sorted(os.listdir(base)), ["out"])
                self.assertEqual(sorted(os.listdir(out)), ["before.txt"])

    def test_oem_names_are_unchanged_under_1252_and_932(self):
        cases = [
            (1252, [b"caf\x82.txt", b"\x8e\x99/\x81.txt"]),
            (932, [b"\x93\xfa\x96\x7b.txt", b"\x83\x65\x83\x58\x83\x67/\x82\xa0.txt"]),
        ]
        for acp, names in cases:
            with self.subTest(acp=acp):
                archive = handmade_zip(self.path("oem-%d.zip" % acp), [
                    dict(name=name, data=name) for name in names])
                out, _ = self.extract(archive, count=len(names), acp=acp)
                for name in names:
                    self.assertEqual(read_bytes(os.path.join(os.fsencode(out), name)), name)
                shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main()
