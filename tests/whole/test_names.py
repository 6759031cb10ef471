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


class NamesBase(Scratch):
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


class Names(NamesBase):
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
                self.assertBoxes(result, [(unsafe_name(shown), MB_ICONSTOP)],
                                 code=EXIT_UNZIP_FAILED)
                self.assertEqual(sorted(os.listdir(base)), ["out"])
                self.assertEqual(sorted(os.listdir(out)), ["before.txt"])

    def test_unmarked_names_are_in_the_oem_page(self):
        # Without the UTF-8 mark a name is in the OEM code page: under 1252 (OEM 437) the
        # bytes of é and ÄÖ/ü come out as those letters; under 932 the OEM page is the ANSI
        # page and the bytes are kept as they stand.
        cases = [
            (1252, [(b"caf\x82.txt", "caf\xe9.txt".encode("cp1252")),
                    (b"\x8e\x99/\x81.txt", "\xc4\xd6/\xfc.txt".encode("cp1252"))]),
            (932, [(b"\x93\xfa\x96\x7b.txt", b"\x93\xfa\x96\x7b.txt"),
                   (b"\x83\x65\x83\x58\x83\x67/\x82\xa0.txt", b"\x83\x65\x83\x58\x83\x67/\x82\xa0.txt")]),
        ]
        for acp, names in cases:
            with self.subTest(acp=acp):
                archive = handmade_zip(self.path("oem-%d.zip" % acp), [
                    dict(name=name, data=name) for name, _ in names])
                out, _ = self.extract(archive, count=len(names), acp=acp)
                for name, on_disk in names:
                    self.assertEqual(read_bytes(os.path.join(os.fsencode(out), on_disk)), name)
                shutil.rmtree(out)


# Names as the shell's compressed folders write them on a Western European system (OEM 850):
# Latin letters of 1252, and characters 1252 lacks (box drawing, a dotless i) that go
# through the wide calls. Those whose bytes are also characters of 932 come back unchanged
# under 932.
CP850_NAMES = ["Größe.txt", "Ørsted/ñandú.txt", "╔═╗ box.txt", "ı.txt"]
CP850_ALSO_932 = ["Größe.txt", "╔═╗ box.txt", "ı.txt"]
PYTHON_CP437 = os.path.join(ROOT, "tests", "data", "zip_cp437_header.zip")


class WindowsArchiverNames(NamesBase):
    def extract_on(self, archive, acp, oemcp, count):
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out))
        result = run(sealed, actions="click:1", options=["--acp", str(acp), "--oemcp", str(oemcp)])
        self.assertBoxes(result, [(unzipped(count), MB_OK)])
        return out

    def test_pythons_cp437_archive_comes_out_as_python_reads_it(self):
        with zipfile.ZipFile(PYTHON_CP437) as z:
            tree = {info.filename: z.read(info) for info in z.infolist()}
        self.assertIn("filename_with_æoå.txt", tree)
        out = self.extract_on(PYTHON_CP437, 1252, 437, len(tree))
        self.assertTree(out, tree)

    def test_names_in_code_page_850(self):
        archive = handmade_zip(self.path("cp850.zip"), [
            dict(name=name.encode("cp850"), data=name.encode()) for name in CP850_NAMES])
        out = self.extract_on(archive, 1252, 850, len(CP850_NAMES))
        self.assertTree(out, {name: name.encode() for name in CP850_NAMES})
        shutil.rmtree(out)

        archive = handmade_zip(self.path("cp850-932.zip"), [
            dict(name=name.encode("cp850"), data=name.encode()) for name in CP850_ALSO_932])
        out = self.extract_on(archive, 932, 932, len(CP850_ALSO_932))
        for name in CP850_ALSO_932:
            self.assertEqual(read_bytes(os.path.join(os.fsencode(out), name.encode("cp850"))),
                             name.encode())


# Double-byte characters whose second byte is 0x5C, the byte of '\'.
TRAIL_5C = ["表/ソ.txt", "能力/十字/予定.txt", "ソ十.txt"]


class DoubleByteNames(NamesBase):
    """Under code page 932, names whose characters end in the byte 0x5C."""

    def test_names_ending_in_5c_are_made_and_made_again(self):
        for label, flags, encode in (("unmarked", 0, lambda n: n.encode("cp932")),
                                     ("UTF-8", 0x800, lambda n: n.encode())):
            with self.subTest(label):
                out = self.out_folder(label)
                archive = handmade_zip(self.path(label + ".zip"), [
                    dict(name=encode(name), data=b"new " + name.encode(), flags=flags)
                    for name in TRAIL_5C])
                sealed = self.seal(archive, "--folder", winpath(out), name=label + ".exe")
                result = run(sealed, actions="click:1", options=["--acp", "932"])
                self.assertBoxes(result, [(unzipped(3), MB_OK)])
                for name in TRAIL_5C:
                    path = os.path.join(os.fsencode(out), name.encode("cp932"))
                    self.assertEqual(read_bytes(path), b"new " + name.encode())
                    write_bytes(path, b"old")
                # Again over the files made: each is asked about under its own name.
                result = run(sealed, answers="yes,yes,no,ok", actions="click:1",
                             options=["--acp", "932"])
                folder = winpath(out)
                self.assertBoxes(result, [
                    (overwrite_question(folder + "\\" + name.replace("/", "\\").encode("cp932")
                                        .decode("latin-1")), MB_YESNOCANCEL)
                    for name in TRAIL_5C] + [(unzipped(2), MB_OK)])
                contents = [read_bytes(os.path.join(os.fsencode(out), n.encode("cp932")))
                            for n in TRAIL_5C]
                self.assertEqual(contents, [b"new " + TRAIL_5C[0].encode(),
                                            b"new " + TRAIL_5C[1].encode(), b"old"])
                # And with overwriting on, no question at all.
                sealed = self.seal(archive, "--folder", winpath(out), "--overwrite",
                                   name=label + "-overwrite.exe")
                result = run(sealed, answers="ok", actions="click:1", options=["--acp", "932"])
                self.assertBoxes(result, [(unzipped(3), MB_OK)])
                self.assertEqual(read_bytes(os.path.join(os.fsencode(out), TRAIL_5C[2].encode("cp932"))),
                                 b"new " + TRAIL_5C[2].encode())


class DeviceNamesByCodePage(NamesBase):
    def test_device_names_are_the_characters_windows_sees(self):
        cases = [
            # (ANSI page, name bytes, flags, refused, what lands on the host)
            (932, b"COM\xb9.txt", 0, False, b"COM\xb9.txt"),          # COMｹ
            (1252, b"COM\xc2\xb9.txt", 0, False, "COM┬╣.txt".encode()),  # OEM 437 bytes
            (1252, "COM¹.txt".encode(), 0x800, True, None),
            (1252, b"COM\xfd.txt", 0, True, None),                     # OEM 437: COM²
        ]
        for i, (acp, name, flags, refused, on_disk) in enumerate(cases):
            with self.subTest(acp=acp, name=name):
                out = self.out_folder("out-%d" % i)
                archive = handmade_zip(self.path("device-%d.zip" % i), [
                    dict(name=b"before.txt", data=b"fine"), dict(name=name, data=b"data", flags=flags)])
                sealed = self.seal(archive, "--folder", winpath(out), name="device-%d.exe" % i)
                result = run(sealed, answers="ok", actions="click:1", options=["--acp", str(acp)])
                if refused:
                    self.assertEqual(result.returncode, EXIT_UNZIP_FAILED, result.stderr)
                    self.assertIn("would be written outside the unzip folder", result.texts[0])
                    self.assertEqual(os.listdir(out), ["before.txt"])
                else:
                    self.assertBoxes(result, [(unzipped(2), MB_OK)])
                    self.assertEqual(read_bytes(os.path.join(os.fsencode(out), on_disk)), b"data")


class BidiControls(NamesBase):
    """A name holding a character that turns the text around (U+202E: "report\u202efdp.exe"
    would read "reportexe.pdf") shows it as '?' in every message that names it, also under
    the UTF-8 ANSI page, which has every character."""

    NAME = "report\u202efdp.exe"

    def test_every_message_shows_bidi_controls_as_question_marks(self):
        def damaged(sealed):
            data = read_bytes(sealed)
            offset, name = local_headers(sealed)[0]
            at = offset + 30 + len(name) + 1
            patch(sealed, at, bytes([data[at] ^ 0x55]))

        def existing(out):
            write_bytes(os.path.join(os.fsencode(out), self.NAME.encode()), b"old")

        def blocker(out):
            write_bytes(os.path.join(out, "blocker"), b"a file where a folder is needed")

        marks = "\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069"
        cases = [
            # (label, entry name, change to the folder, to the sealed file, runner options,
            #  answers, the message's start with the folder as %s)
            ("exists", self.NAME, existing, None, [], "no",
             "File %s\\report?fdp.exe already exists."),
            ("bad crc", self.NAME, None, damaged, [], "ok",
             "ZIP damaged: file %s\\report?fdp.exe: Bad CRC"),
            ("unsafe", "report\u202efdp/../../x.exe", None, None, [], "ok",
             "File report?fdp/../../x.exe would be written outside"),
            ("cannot create", "blocker/" + self.NAME, blocker, None, [], "ok",
             "Can't create output file: %s\\blocker\\report?fdp.exe"),
            ("write error", self.NAME, None, None, ["--write-limit", "3"], "ok",
             "Error writing to %s\\report?fdp.exe"),
            ("every control", "a" + marks + ".txt", None, damaged, [], "ok",
             "ZIP damaged: file %s\\a??????????.txt: Bad CRC"),
        ]
        for acp in (65001, 1252):
            for i, (label, name, prepare, change, options, answers, start) in enumerate(cases):
                with self.subTest(acp=acp, case=label):
                    out = self.out_folder("out-%d-%d" % (acp, i))
                    if prepare:
                        prepare(out)
                    archive = handmade_zip(self.path("bidi-%d.zip" % i), [
                        dict(name=name.encode(), data=b"0123456789" * 10, flags=0x800)])
                    sealed = self.seal(archive, "--folder", winpath(out), "--no-crc",
                                       name="bidi-%d-%d.exe" % (acp, i))
                    if change:
                        change(sealed)
                    result = run(sealed, answers=answers, actions="click:1;click:2",
                                 options=["--acp", str(acp)] + options)
                    expected = start % winpath(out) if "%s" in start else start
                    self.assertTrue(result.boxes, result.stderr)
                    self.assertTrue(result.texts[0].startswith(expected), result.stderr)
                    for text in result.texts:
                        for mark in marks + "\u202e":
                            self.assertNotIn(mark.encode().decode("latin-1"), text)


class ProgramName(NamesBase):
    def test_a_program_named_beyond_the_ansi_page_opens_itself(self):
        # A browser saves the program under the name it was offered; GetModuleFileNameA gives
        # '?' for the characters the code page lacks.
        archive = self.python_zip([("a.txt", b"alpha"), ("docs/b.txt", b"beta")], "two.zip")
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out), name="setup-日本.exe")
        zone = b"[ZoneTransfer]\r\nZoneId=3\r\n"
        write_bytes(sealed + ":Zone.Identifier", zone)
        result = run(sealed, actions="click:1", answers="ok")
        self.assertBoxes(result, [(unzipped(2), MB_OK)])
        self.assertEqual(read_bytes(os.path.join(out, "docs", "b.txt")), b"beta")
        self.assertEqual(read_bytes(os.path.join(out, "a.txt:Zone.Identifier")), zone)
        # The dialog names it as the code page can.
        self.assertIn("setup-??.exe", result.stderr)


class Wildcards(NamesBase):
    def test_a_wildcard_name_gets_the_question_and_the_failing_create(self):
        # A name with '*' or '?' finds an existing file by pattern: that is no alias, and such
        # a name can never be made, so it goes as for any existing file.
        archive = handmade_zip(self.path("wild.zip"), [dict(name=b"a*.txt", data=b"x")])
        for options, answers, texts in (
                ([], "yes,ok", ["overwrite", "cannot"]),
                (["--overwrite"], "ok", ["cannot"])):
            with self.subTest(options=options):
                out = self.out_folder("out%d" % len(options))
                write_bytes(os.path.join(out, "abc.txt"), b"untouched")
                sealed = self.seal(archive, "--folder", winpath(out), *options)
                result = run(sealed, answers=answers, actions="click:1;click:2")
                path = winpath(out) + "\\a*.txt"
                expected = {"overwrite": (overwrite_question(path), MB_YESNOCANCEL),
                            "cannot": (cannot_create(path), MB_ICONSTOP)}
                self.assertBoxes(result, [expected[t] for t in texts], code=EXIT_UNZIP_FAILED)
                self.assertEqual(read_bytes(os.path.join(out, "abc.txt")), b"untouched")


if __name__ == "__main__":
    unittest.main()
