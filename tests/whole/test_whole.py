"""Whole-program tests: archives made by other tools, sealed by kestro-seal and run through
the real main routine on the host layer (kestro-sfx-host). Output is compared byte for byte
with Info-ZIP unzip, times with the entries' DOS times, and every text shown with the
program's own texts. Run one class: test_whole.py ClassName."""

import glob
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kestro import *  # noqa: E402,F401,F403
import kestro  # noqa: E402


def file_count(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(1 for info in z.infolist() if not info.is_dir())


class Extraction(Scratch):
    """Runs an extraction through the dialog: the folder comes from the builder, Unzip is
    pressed, the success box is answered."""

    def extract(self, archive, *seal_options, count=None):
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out), *seal_options)
        result = run(sealed, actions="click:1")
        count = file_count(archive) if count is None else count
        self.assertBoxes(result, [(unzipped(count), MB_OK)])
        return out

    def assertDamagedBeforeWriting(self, sealed, data, at, mask, out):
        """The sealed file as `data` with the byte at `at` changed by `mask`: the run shows the
        damaged-file text, ends with exit code 3 and makes nothing in `out`."""
        changed = bytearray(data)
        changed[at] ^= mask
        write_bytes(sealed, bytes(changed))
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(DAMAGED, MB_ICONSTOP)], code=EXIT_DAMAGED_STUB)
        self.assertEqual(os.listdir(out), [])

    def check_against_unzip(self, archive):
        out = self.extract(archive)
        self.assertSameTree(out, self.unzip_reference(archive))
        self.assertDosTimes(archive, out)


class Formats(Extraction):
    def test_info_zip_at_every_level(self):
        tree = self.tree(sample_files())
        for level in ("-0", "-1", "-6", "-9"):
            with self.subTest(level=level):
                archive = self.info_zip(tree, "zip%s.zip" % level, level)
                self.check_against_unzip(archive)
                shutil.rmtree(self.path("out"))
                shutil.rmtree(self.path("reference"))

    def test_info_zip_streamed_to_a_pipe(self):
        tree = self.tree(sample_files())
        archive = self.info_zip(tree, "piped.zip", "-6", streamed=True)
        with zipfile.ZipFile(archive) as z:
            self.assertTrue(any(info.flag_bits & 8 for info in z.infolist()))
        self.check_against_unzip(archive)

    def test_seven_zip_deflate_and_store(self):
        tree = self.tree(sample_files())
        for options in (["-mx=5"], ["-mx=0"], ["-mx=9"]):
            with self.subTest(options=options):
                archive = self.seven_zip(tree, "7z%s.zip" % options[0], *options)
                self.check_against_unzip(archive)
                shutil.rmtree(self.path("out"))
                shutil.rmtree(self.path("reference"))

    def test_bsdtar(self):
        tree = self.tree(sample_files())
        archive = self.bsdtar(tree, "bsd.zip")
        self.check_against_unzip(archive)

    def test_python_zipfile_streamed(self):
        entries = [("plain.txt", b"written to a stream\n" * 100),
                   ("folder/", b""),
                   ("folder/deflated.bin", bytes(range(256)) * 300),
                   ("folder/empty.txt", b"")]
        archive = self.python_zip(entries, "py.zip", streamed=True)
        with zipfile.ZipFile(archive) as z:
            self.assertTrue(all(info.flag_bits & 8 for info in z.infolist()
                                if not info.is_dir()))
        self.check_against_unzip(archive)
        stored = self.python_zip(entries, "pystored.zip", streamed=True,
                                 compression=zipfile.ZIP_STORED)
        shutil.rmtree(self.path("out"))
        shutil.rmtree(self.path("reference"))
        self.check_against_unzip(stored)

    def test_names_of_exactly_200_bytes(self):
        name = "d" * 100 + "/" + "n" * 95 + ".txt"
        self.assertEqual(len(name), 200)
        archive = self.python_zip([(name, b"long name"), ("f" * 196 + ".txt", b"x")],
                                  "names.zip")
        self.check_against_unzip(archive)


class Damage(Extraction):
    """Damaged and unusual archives: every failure is told, none is reported as success."""

    def failing_run(self, sealed, expected_text, code=EXIT_UNZIP_FAILED):
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(expected_text, MB_ICONSTOP)], code=code)
        return result

    def test_a_name_of_201_bytes_stops_the_walk(self):
        name = "n" * 196 + ".txt"
        archive = self.python_zip([(name, b"x")], "names.zip", compression=zipfile.ZIP_STORED)
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out))
        offset, _ = local_headers(sealed)[0]
        patch(sealed, offset + 26, struct.pack("<H", 201))
        self.failing_run(sealed, NAME_TOO_LONG)
        self.assertEqual(os.listdir(out), [])

    def test_a_bzip2_entry_is_refused_and_left_empty(self):
        tree = self.tree({"first.txt": b"first bzip2 entry " * 300,
                          "second.txt": b"bzip2 data " * 500})
        archive = self.info_zip(tree, "bz.zip", "-Z", "bzip2")
        # The builder refuses methods the stub cannot extract: seal it as stored, then put the
        # method back into the sealed file's local header.
        data = bytearray(read_bytes(archive))
        with zipfile.ZipFile(archive) as z:
            infos = z.infolist()
        self.assertTrue(all(info.compress_type == 12 for info in infos))
        for info in infos:
            struct.pack_into("<H", data, info.header_offset + 8, 0)
        central = data.find(b"PK\x01\x02")
        while central >= 0:
            struct.pack_into("<H", data, central + 10, 0)
            central = data.find(b"PK\x01\x02", central + 4)
        relabelled = self.path("relabelled.zip")
        write_bytes(relabelled, data)
        out = self.out_folder()
        sealed = self.seal(relabelled, "--folder", winpath(out))
        for offset, _ in local_headers(sealed):
            patch(sealed, offset + 8, struct.pack("<H", 12))
        self.failing_run(sealed, UNSUPPORTED)
        # The first entry's output file was created and stays empty.
        entries = sorted(os.listdir(out))
        self.assertEqual(len(entries), 1)
        self.assertEqual(os.path.getsize(os.path.join(out, entries[0])), 0)

    def test_a_changed_byte_gives_the_bad_crc_with_both_values(self):
        text = b"A text whose CRC-32 will not match once a byte is changed.\n" * 10
        archive = self.python_zip([("good.txt", b"good"), ("bad.txt", text)], "crc.zip",
                                  compression=zipfile.ZIP_STORED)
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out))
        offset, name = local_headers(sealed)[1]
        data_at = offset + 30 + len(name) + struct.unpack_from(
            "<H", read_bytes(sealed), offset + 28)[0]
        changed = bytearray(text)
        changed[100] ^= 0x01
        patch(sealed, data_at + 100, bytes([changed[100]]))
        path = winpath(os.path.join(out, "bad.txt"))
        self.failing_run(sealed, bad_crc(path, zlib.crc32(bytes(changed)), zlib.crc32(text)))
        # The damaged file stays, complete, with its time.
        self.assertEqual(read_bytes(os.path.join(out, "bad.txt")), bytes(changed))
        self.assertEqual(read_bytes(os.path.join(out, "good.txt")), b"good")

    def test_truncated_archives_give_each_read_failure_code(self):
        first = b"first entry data " * 20
        archive = self.python_zip([("a.txt", first), ("b.txt", b"second")], "t.zip",
                                  compression=zipfile.ZIP_STORED)
        reference = self.seal(archive, "--no-end-check", name="reference.exe")
        record = Record(reference)
        whole = read_bytes(reference)
        a = record.archive_offset
        (a_offset, a_name), (b_offset, _) = local_headers(reference)
        central = whole.find(b"PK\x01\x02", a)
        end = whole.find(b"PK\x05\x06", central)
        cases = [
            (b_offset + 2, 9, "inside a signature"),
            (a + 4 + 10, 4, "inside a local header"),
            (a + 30 + 2, 1, "inside a name"),
            (a + 30 + len(a_name) + 100, 2, "inside entry data"),
            (central, 9, "where the central directory should begin"),
            (central + 4 + 20, 6, "inside a central header"),
            (end + 4 + 5, 7, "inside the end record"),
        ]
        for cut, code, where in cases:
            with self.subTest(where=where):
                out = self.out_folder("out-%d" % cut)
                sealed = self.path("cut-%d.exe" % cut)
                data = bytearray(whole[:cut])
                write_bytes(sealed, data)
                # The folder the builder wrote stays; the run goes to a folder of its own.
                result = run(sealed, actions="text:106=%s;click:1" % winpath(out))
                self.assertBoxes(result, [(read_error(winpath(sealed), code), MB_ICONSTOP)],
                                 code=EXIT_UNZIP_FAILED)

    def test_names_leading_outside_the_folder_are_never_written(self):
        # Device names would send the data to a device while the run counts it as unzipped;
        # an empty name would stand for the folder itself.
        for name in ("../evil.txt", "docs/../../evil.txt", "..\\evil.txt", "C:/evil.txt",
                     "//server/share/evil.txt", "../evil/", "NUL", "nul.txt", "nul.", "nul ",
                     "sub/NUL", "COM1", "sub/COM1.log", "AUX", "lpt9.dat", "CONOUT$", "con/",
                     ""):
            with self.subTest(name=name):
                base = self.path("case-%d" % abs(hash(name)))
                os.makedirs(base)
                out = os.path.join(base, "out")
                os.makedirs(out)
                info = zipfile.ZipInfo(name)
                archive = self.python_zip([("before.txt", b"fine"), (info, b"evil")],
                                          "unsafe-%d.zip" % abs(hash(name)))
                sealed = self.seal(archive, "--folder", winpath(out),
                                   name="unsafe-%d.exe" % abs(hash(name)))
                result = run(sealed, actions="click:1")
                self.assertBoxes(result, [(unsafe_name(name), MB_ICONSTOP)],
                                 code=EXIT_UNZIP_FAILED)
                self.assertEqual(sorted(os.listdir(base)), ["out"])
                self.assertEqual(sorted(os.listdir(out)), ["before.txt"])

    def test_a_single_leading_separator_stays_inside(self):
        archive = self.python_zip([("/rooted.txt", b"inside"), ("/rooted dir/", b""),
                                   ("\\back.txt", b"back")], "lead.zip")
        out = self.extract(archive)
        self.assertEqual(read_bytes(os.path.join(out, "rooted.txt")), b"inside")
        self.assertEqual(read_bytes(os.path.join(out, "back.txt")), b"back")
        self.assertTrue(os.path.isdir(os.path.join(out, "rooted dir")))


class MarkOfTheWeb(Extraction):
    """A program downloaded from the Internet carries a Zone.Identifier stream (kept by the
    host layer as the side file "NAME:Zone.Identifier"); every file it unzips gets a copy."""

    ZONE = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/setup.exe\r\n"

    def setUp(self):
        super().setUp()
        self.archive = self.python_zip([("a.txt", b"alpha"), ("docs/", b""), ("docs/b.txt", b"beta"),
                                        ("empty.txt", b"")], "marked.zip")
        self.out = self.out_folder()
        self.sealed = self.seal(self.archive, "--folder", winpath(self.out))

    def streams(self):
        found = []
        for folder, _, names in os.walk(self.out):
            found += [os.path.relpath(os.path.join(folder, n), self.out) for n in names
                      if n.endswith(":Zone.Identifier")]
        return sorted(found)

    def test_every_file_created_gets_the_program_s_zone(self):
        write_bytes(self.sealed + ":Zone.Identifier", self.ZONE)
        result = run(self.sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(3), MB_OK)])
        self.assertEqual(self.streams(), ["a.txt:Zone.Identifier", "docs/b.txt:Zone.Identifier",
                                          "empty.txt:Zone.Identifier"])
        for name in self.streams():
            self.assertEqual(read_bytes(os.path.join(self.out, name)), self.ZONE)
        self.assertEqual(read_bytes(os.path.join(self.out, "a.txt")), b"alpha")

    def test_a_long_zone_is_cut_after_its_last_whole_line(self):
        zone = self.ZONE + b"".join(b"ReferrerUrl=https://example.com/%04d\r\n" % i for i in range(200))
        write_bytes(self.sealed + ":Zone.Identifier", zone)
        result = run(self.sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(3), MB_OK)])
        copied = read_bytes(os.path.join(self.out, "a.txt:Zone.Identifier"))
        self.assertLessEqual(len(copied), 4096)
        self.assertTrue(zone.startswith(copied) and copied.endswith(b"\r\n"), copied[-40:])
        self.assertTrue(copied.startswith(self.ZONE))

    def test_without_a_zone_no_stream_is_made(self):
        result = run(self.sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(3), MB_OK)])
        self.assertEqual(self.streams(), [])

    def test_a_zone_that_cannot_be_read_or_written_never_fails_the_run(self):
        # A folder where the stream would be: it cannot be read as the program's stream, and
        # it cannot be written as a file's.
        os.makedirs(self.sealed + ":Zone.Identifier")
        result = run(self.sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(3), MB_OK)])
        os.rmdir(self.sealed + ":Zone.Identifier")
        write_bytes(self.sealed + ":Zone.Identifier", self.ZONE)
        os.makedirs(os.path.join(self.out, "docs", "b.txt:Zone.Identifier"))
        result = run(self.sealed, actions="click:1", answers="yes,yes,yes")
        self.assertEqual(result.boxes[-1].text, unzipped(3), result.stderr)
        self.assertEqual(read_bytes(os.path.join(self.out, "docs", "b.txt")), b"beta")
        self.assertEqual(read_bytes(os.path.join(self.out, "a.txt:Zone.Identifier")), self.ZONE)


class Overwrite(Extraction):
    def setUp(self):
        super().setUp()
        self.archive = self.python_zip([("a.txt", b"new a"), ("b.txt", b"new b"),
                                        ("c.txt", b"new c")], "three.zip")
        self.out = self.out_folder()
        for name in ("a.txt", "b.txt", "c.txt"):
            write_bytes(os.path.join(self.out, name), b"old")

    def content(self, name):
        return read_bytes(os.path.join(self.out, name))

    def test_yes_overwrites_and_no_skips(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out))
        result = run(sealed, answers="yes,no,yes", actions="click:1")
        questions = [(overwrite_question(winpath(os.path.join(self.out, name))), MB_YESNOCANCEL)
                     for name in ("a.txt", "b.txt", "c.txt")]
        self.assertBoxes(result, questions + [(unzipped(2), MB_OK)])
        self.assertEqual([self.content(n) for n in ("a.txt", "b.txt", "c.txt")],
                         [b"new a", b"old", b"new c"])

    def test_cancel_ends_the_run_without_a_message(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out))
        result = run(sealed, answers="yes,cancel", actions="click:1")
        self.assertEqual(len(result.boxes), 2, result.stderr)
        self.assertEqual(result.boxes[1].style, MB_YESNOCANCEL)
        self.assertEqual(result.returncode, EXIT_CANCELLED, result.stderr)
        self.assertEqual([self.content(n) for n in ("a.txt", "b.txt", "c.txt")],
                         [b"new a", b"old", b"old"])

    def test_a_short_name_alias_never_replaces_the_long_named_file(self):
        victim = os.path.join(self.out, "longfilename-victim.txt")
        write_bytes(victim, b"victim")
        alias = "--short-name=%s=LONG~OEW.TXT" % winpath(victim)
        archive = self.python_zip([("LONG~OEW.TXT", b"replaced")], "alias.zip")
        for options in ((), ("--overwrite",)):
            with self.subTest(options=options):
                sealed = self.seal(archive, "--folder", winpath(self.out), *options,
                                   name="alias%d.exe" % len(options))
                result = run(sealed, actions="click:1", options=alias.split("=", 1))
                self.assertBoxes(result, [(unsafe_name("LONG~OEW.TXT"), MB_ICONSTOP)],
                                 code=EXIT_UNZIP_FAILED)
                self.assertEqual(read_bytes(victim), b"victim")
                self.assertNotIn("LONG~OEW.TXT", os.listdir(self.out))
        # The same name in another case is the file itself.
        archive = self.python_zip([("LONGFILENAME-VICTIM.TXT", b"new")], "case.zip")
        sealed = self.seal(archive, "--folder", winpath(self.out), "--overwrite",
                           name="case.exe")
        result = run(sealed, actions="click:1", options=alias.split("=", 1))
        self.assertBoxes(result, [(unzipped(1), MB_OK)])
        self.assertEqual(read_bytes(victim), b"new")

    def test_the_overwrite_option_asks_nothing(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--overwrite")
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(3), MB_OK)])
        self.assertEqual(self.content("b.txt"), b"new b")


class Cancel(Extraction):
    """A key press or a click on Close during a run asks whether to abort. The entry is
    stored: it is written in pieces of 32 KiB, and the question comes between two of them."""

    PIECE = 32768

    def setUp(self):
        super().setUp()
        self.data = bytes((i * 7919) & 0xFF for i in range(400 * 2048))
        self.archive = self.python_zip([("big.bin", self.data), ("after.txt", b"after")],
                                       "long.zip", compression=zipfile.ZIP_STORED)
        self.out = self.out_folder()
        self.sealed = self.seal(self.archive, "--folder", winpath(self.out))

    def test_yes_abandons_the_run_and_keeps_the_partial_file(self):
        result = run(self.sealed, answers="yes", actions="click:1;keyafter:5")
        self.assertBoxes(result, [(ABORT_QUESTION, MB_YESNO | 0x20 | 0x100)],
                         code=EXIT_CANCELLED)
        written = read_bytes(os.path.join(self.out, "big.bin"))
        self.assertEqual(written, self.data[:5 * self.PIECE])
        self.assertFalse(os.path.exists(os.path.join(self.out, "after.txt")))

    def test_no_lets_the_run_go_on(self):
        result = run(self.sealed, answers="no", actions="click:1;keyafter:5")
        self.assertBoxes(result, [(ABORT_QUESTION, 0x124), (unzipped(2), MB_OK)])
        self.assertEqual(read_bytes(os.path.join(self.out, "big.bin")), self.data)

    def test_a_click_on_close_asks_too(self):
        result = run(self.sealed, answers="yes", actions="click:1;clickafter:3:2")
        self.assertBoxes(result, [(ABORT_QUESTION, 0x124)], code=EXIT_CANCELLED)
        self.assertEqual(os.path.getsize(os.path.join(self.out, "big.bin")), 3 * self.PIECE)

    def test_a_full_disk_stops_with_the_path(self):
        result = run(self.sealed, actions="click:1", options=["--write-limit", "10000"])
        path = winpath(os.path.join(self.out, "big.bin"))
        self.assertBoxes(result, [(write_error(path), MB_ICONSTOP)], code=EXIT_UNZIP_FAILED)
        self.assertEqual(os.path.getsize(os.path.join(self.out, "big.bin")), 10000)


class Meter(Extraction):
    """An archive whose end record lies beyond 512 KiB shows the meter from the start of a run;
    its position is a percentage of TotalSize."""

    def test_a_total_size_of_0_does_not_derail_the_run(self):
        big = os.urandom(700 * 1024)
        archive = self.python_zip([("big.bin", big), ("again.txt", b"asked about")],
                                  "meter.zip", compression=zipfile.ZIP_STORED)
        out = self.out_folder()
        write_bytes(os.path.join(out, "again.txt"), b"old")
        sealed = self.seal(archive, "--folder", winpath(out), "--no-crc")
        record = Record(sealed)
        self.assertGreaterEqual(record.end_record_offset, 0x80000)
        patch(sealed, record.at + 24, struct.pack("<I", 0))  # TotalSize
        # The overwrite question brings the meter up to date before it asks.
        result = run(sealed, answers="yes", actions="click:1")
        self.assertBoxes(result, [
            (overwrite_question(winpath(os.path.join(out, "again.txt"))), MB_YESNOCANCEL),
            (unzipped(2), MB_OK)])
        self.assertEqual(read_bytes(os.path.join(out, "big.bin")), big)
        self.assertEqual(read_bytes(os.path.join(out, "again.txt")), b"asked about")


class AutoMode(Scratch):
    def setUp(self):
        super().setUp()
        self.archive = self.python_zip([("auto.txt", b"unattended"), ("sub/x.txt", b"x")],
                                       "auto.zip")

    def extracted(self, folder):
        return read_bytes(os.path.join(folder, "auto.txt")) == b"unattended"

    def test_builder_auto_unzips_and_closes_without_a_box(self):
        out = self.out_folder()
        sealed = self.seal(self.archive, "--folder", winpath(out), "--auto")
        result = run(sealed)
        self.assertBoxes(result, [])
        self.assertTrue(self.extracted(out))

    def test_command_line_folder_forms(self):
        plain = self.out_folder("plain")
        blanks = self.out_folder("with blanks")
        default = self.out_folder("default")
        cases = [
            (["-auto", winpath(plain)], plain),
            (["/AUTO", winpath(blanks)], blanks),  # unquoted: the rest of the tail, blanks too
            (['-auto "%s" ignored' % winpath(blanks)], blanks),
            (["-Auto"], default),
        ]
        sealed = self.seal(self.archive, "--folder", winpath(default))
        for tail, folder in cases:
            with self.subTest(tail=tail):
                shutil.rmtree(folder)
                os.makedirs(folder)
                result = run(sealed, tail=tail)
                self.assertBoxes(result, [])
                self.assertTrue(self.extracted(folder), result.stderr)

    def test_the_dot_folder_is_the_program_s_own_folder(self):
        # Start-up makes the program's folder current; "." then names it. In a drive's root
        # the folder is the drive's current folder, its root here.
        for module_folder in ("sub\\deeper", ""):
            with self.subTest(folder=module_folder or "(root)"):
                drive = self.path("drive-%d" % len(module_folder))
                native_folder = os.path.join(drive, *module_folder.split("\\"))
                os.makedirs(native_folder)
                sealed = self.seal(self.archive, "--folder", ".", "--auto",
                                   name="dot-%d.exe" % len(module_folder))
                shutil.copy(sealed, os.path.join(native_folder, "setup.exe"))
                module = "C:\\" + (module_folder + "\\" if module_folder else "") + "setup.exe"
                result = run(os.path.join(native_folder, "setup.exe"),
                             drives=["C=%s" % drive], options=["--module", module])
                self.assertBoxes(result, [])
                self.assertTrue(self.extracted(native_folder), result.stderr)

    def test_noauto_turns_the_builder_auto_off(self):
        out = self.out_folder()
        sealed = self.seal(self.archive, "--folder", winpath(out), "--auto")
        result = run(sealed, tail=["-noauto"])
        self.assertBoxes(result, [])
        self.assertDialogOpened(result)
        self.assertEqual(os.listdir(out), [])

    def test_an_empty_quoted_folder_falls_back_to_the_default_folder(self):
        temp = self.out_folder("temp")
        sealed = self.seal(self.archive, "--folder", winpath(self.out_folder("unused")))
        result = run(sealed, tail=['-auto ""'], env=["TMP=" + winpath(temp)])
        self.assertBoxes(result, [])
        self.assertTrue(self.extracted(temp), result.stderr)


class Startup(Scratch):
    def setUp(self):
        super().setUp()
        self.archive = self.python_zip([("s.txt", b"start")], "s.zip")

    def test_info_shows_the_builder_text_and_ends(self):
        sealed = self.seal(self.archive, "--info", "About this package")
        for tail in (["-info"], ["x-infoy"], ["-auto", "-info"]):
            with self.subTest(tail=tail):
                result = run(sealed, tail=tail)
                self.assertBoxes(result, [("About this package", MB_OK)])
                self.assertDialogOpened(result, False)
        result = run(sealed, tail=["-INFO"])
        self.assertBoxes(result, [])
        self.assertDialogOpened(result)

    def test_a_changed_byte_before_the_archive_is_header_corrupt(self):
        # Byte 100 lies in the MS-DOS header, which only the full-image check covers.
        sealed = self.seal(self.archive, "--info", "never shown", "--crc-full-image")
        data = bytearray(read_bytes(sealed))
        data[100] ^= 0xFF
        write_bytes(sealed, data)
        result = run(sealed, tail=["-info"])
        self.assertBoxes(result, [(HEADER_CORRUPT, MB_ICONSTOP)], code=EXIT_DAMAGED_STUB)
        self.assertDialogOpened(result, False)

    def test_a_truncated_file_is_damaged(self):
        sealed = self.seal(self.archive)
        record = Record(sealed)
        data = read_bytes(sealed)
        write_bytes(sealed, data[:record.end_record_offset + 2])
        result = run(sealed)
        self.assertBoxes(result, [(DAMAGED, MB_ICONSTOP)], code=EXIT_DAMAGED_STUB)
        self.assertDialogOpened(result, False)

    def test_a_changed_entry_point_is_damaged(self):
        sealed = self.seal(self.archive, "--no-crc")
        data = bytearray(read_bytes(sealed))
        pe, = struct.unpack_from("<I", data, 0x3C)
        entry, = struct.unpack_from("<I", data, pe + 40)
        struct.pack_into("<I", data, pe + 40, entry + 0x10)
        write_bytes(sealed, data)
        result = run(sealed)
        self.assertBoxes(result, [(DAMAGED, MB_ICONSTOP)], code=EXIT_DAMAGED_STUB)
        self.assertDialogOpened(result, False)

    def test_an_incomplete_stub_refuses_but_info_still_works(self):
        sealed = self.seal(self.archive, "--incomplete", "--info", "info text")
        result = run(sealed)
        self.assertBoxes(result, [(INCOMPLETE, MB_ICONSTOP)], code=EXIT_DAMAGED_STUB)
        self.assertDialogOpened(result, False)
        result = run(sealed, tail=["-info"])
        self.assertBoxes(result, [("info text", MB_OK)])

    def test_startup_message_buttons(self):
        cases = [
            # (buttons option, answer, style, dialog opens)
            ("ok", "ok", MB_OK, True),
            ("yesno", "yes", MB_YESNO, True),
            ("yesno", "no", MB_YESNO, False),
            ("okcancel", "ok", MB_OKCANCEL, True),
            ("okcancel", "cancel", MB_OKCANCEL, False),
        ]
        for buttons, answer, style, opens in cases:
            with self.subTest(buttons=buttons, answer=answer):
                sealed = self.seal(self.archive, "--message", "Read this first.",
                                   "--message-buttons", buttons)
                result = run(sealed, answers=answer)
                self.assertBoxes(result, [("Read this first.", style | MB_TASKMODAL)],
                                 code=EXIT_DONE if opens else EXIT_CANCELLED)
                self.assertDialogOpened(result, opens)

    def test_okcancel_alone_shows_only_ok_and_the_title_is_the_caption(self):
        # The builder's raw flags: SFX_PROMPT_OKCANCEL without SFX_PROMPT_YESNO.
        sealed = self.seal(self.archive, "--message", "Only OK.", "--flags-extra", "100000",
                           "--title", "My Package")
        result = run(sealed, answers="cancel")
        self.assertBoxes(result, [("Only OK.", MB_OK | MB_TASKMODAL)], caption="My Package")
        self.assertDialogOpened(result)


class Passwords(Extraction):
    SECRET = b"a secret text, " * 500

    def encrypted(self, tool, streamed=False):
        tree = self.tree({"secret.txt": self.SECRET, "plain/": None})
        if tool == "zip":
            return self.info_zip(tree, "zip-p.zip", "-P", "right", streamed=streamed)
        return self.seven_zip(tree, "7z-p.zip", "-pright", "-mem=ZipCrypto")

    def run_with(self, archive, password, *seal_options):
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out), *seal_options)
        actions = "click:1"
        if password is not None:
            actions += ";type:402=%s;click:1" % password
        return out, run(sealed, actions=actions)

    def test_the_right_password_opens_every_tool_s_archive(self):
        for tool, streamed in (("zip", False), ("zip", True), ("7z", False)):
            with self.subTest(tool=tool, streamed=streamed):
                archive = self.encrypted(tool, streamed)
                out, result = self.run_with(archive, "right", "--password-prompt")
                self.assertBoxes(result, [(unzipped(1), MB_OK)])
                self.assertEqual(read_bytes(os.path.join(out, "secret.txt")),
                                 self.SECRET)
                shutil.rmtree(out)

    def test_a_wrong_password_stops_before_the_file(self):
        archive = self.encrypted("zip")
        out, result = self.run_with(archive, wrong_password_for(archive), "--password-prompt")
        self.assertBoxes(result, [(WRONG_PASSWORD, MB_ICONSTOP)], code=EXIT_PASSWORD)
        self.assertFalse(os.path.exists(os.path.join(out, "secret.txt")))

    def test_no_password_asked_means_none_specified(self):
        archive = self.encrypted("7z")
        out, result = self.run_with(archive, None)
        self.assertBoxes(result, [(NO_PASSWORD, MB_ICONSTOP)], code=EXIT_PASSWORD)
        self.assertFalse(os.path.exists(os.path.join(out, "secret.txt")))


class Spanned(Extraction):
    """A set cut into disks by the builder; disk swaps are done by the answers."""

    def make_set(self, *options):
        # Disk 1 holds the program too: each disk takes 40 KiB more than the stub, and the
        # data (random, so it stays big) fills three disks at least.
        span = os.path.getsize(find_stub()) // 1024 + 40
        files = {"first.txt": b"on the first disk\n",
                 "docs/big.bin": os.urandom(span * 1024 * 2 + 50000),
                 "docs/text.txt": b"spanned text\n" * 4000,
                 "last.txt": b"the end\n"}
        tree = self.tree(files)
        self.archive = self.info_zip(tree, "set.zip", "-6")
        self.set_dir = self.path("set")
        subprocess.run([SEAL, "--span", "%dk" % span, "--span-dir", self.set_dir, "-o", "sample.exe",
                        "--folder", winpath(self.out_folder()), *options, self.archive,
                        "--stub", find_stub()], check=True, stdout=subprocess.DEVNULL)
        self.disks = sorted(d for d in os.listdir(self.set_dir) if d.startswith("disk"))
        self.assertGreaterEqual(len(self.disks), 3)

    def disk(self, number):
        return os.path.join(self.set_dir, "disk%d" % number)

    def run_set(self, answers, start=1):
        return run(os.path.join(self.disk(1), "sample.exe"), answers=answers,
                   actions="click:1", drives=["A=%s,removable" % self.disk(start)],
                   options=["--module", "A:\\sample.exe"])

    def swaps(self):
        """Answers that insert disks 2, 3, ... in turn, then OK for the success box."""
        return ",".join("ok@A=%s" % self.disk(n) for n in range(2, len(self.disks) + 1))

    def insert_boxes(self):
        return [("Please insert disk %d in drive A:." % n, MB_OKCANCEL)
                for n in range(2, len(self.disks) + 1)]

    def test_disks_in_order_extract_the_whole_set(self):
        for options in ([], ["--last-disk-exe"]):
            with self.subTest(options=options):
                shutil.rmtree(self.path("out"), True)
                shutil.rmtree(self.path("set"), True)
                self.make_set(*options)
                result = self.run_set(self.swaps() + ",ok")
                self.assertBoxes(result, self.insert_boxes() + [(unzipped(4), MB_OK)])
                self.assertSameTree(self.path("out"), self.unzip_reference(self.archive))
                shutil.rmtree(self.path("reference"))

    def test_a_wrong_disk_is_asked_for_again(self):
        self.make_set()
        wrong = "ok@A=%s" % self.disk(3)
        result = self.run_set(wrong + "," + self.swaps() + ",ok")
        self.assertBoxes(result, [self.insert_boxes()[0]] + self.insert_boxes() +
                         [(unzipped(4), MB_OK)])
        self.assertSameTree(self.path("out"), self.unzip_reference(self.archive))

    def test_a_drive_without_a_set_label_is_taken_by_ignore(self):
        # The program started from a drive whose label is no set label: every request for
        # disk 1 asks with the label text; Ignore takes the drive as disk 1. Retry after the
        # swap reads disk 2's label.
        plain = self.path("plain")
        self.make_set()
        shutil.copytree(self.disk(1), plain)
        os.remove(os.path.join(plain, ".windows-label"))
        label = ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
                 "Insert disk number %d.")
        answers = ["ignore", "ignore", "ignore", "retry@A=%s" % self.disk(2)]
        answers += ["ok@A=%s" % self.disk(n) for n in range(3, len(self.disks) + 1)] + ["ok"]
        result = run(os.path.join(plain, "sample.exe"), answers=",".join(answers),
                     actions="click:1", drives=["A=%s,removable" % plain],
                     options=["--module", "A:\\sample.exe"])
        # Start-up asks twice (before the settings block and in its reader), the run once.
        expected = [(label % 1, MB_ABORTRETRYIGNORE_QUESTION)] * 3
        expected += [(label % 2, MB_ABORTRETRYIGNORE_QUESTION)]
        expected += self.insert_boxes()[1:] + [(unzipped(4), MB_OK)]
        self.assertBoxes(result, expected)
        self.assertSameTree(self.path("out"), self.unzip_reference(self.archive))

    def test_noauto_brings_back_the_start_up_disk_prompt_of_a_silent_set(self):
        # Started from a drive whose label is no set label: silent, the set fails at start-up
        # with its code alone; with -noauto the person there is asked for disk 1 (Ignore takes
        # the drive as it is) and the set unzips as any other.
        plain = self.path("plain")
        self.make_set("--silent")
        shutil.copytree(self.disk(1), plain)
        os.remove(os.path.join(plain, ".windows-label"))
        common = dict(drives=["A=%s,removable" % plain], options=["--module", "A:\\sample.exe"])
        result = run(os.path.join(plain, "sample.exe"), **common)
        self.assertBoxes(result, [], code=EXIT_UNZIP_FAILED)
        label = ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
                 "Insert disk number %d.")
        answers = ["ignore", "ignore", "ignore", "retry@A=%s" % self.disk(2)]
        answers += ["ok@A=%s" % self.disk(n) for n in range(3, len(self.disks) + 1)] + ["ok"]
        result = run(os.path.join(plain, "sample.exe"), tail=["-noauto"], answers=",".join(answers),
                     actions="click:1", **common)
        expected = [(label % 1, MB_ABORTRETRYIGNORE_QUESTION)] * 3
        expected += [(label % 2, MB_ABORTRETRYIGNORE_QUESTION)]
        expected += self.insert_boxes()[1:] + [(unzipped(4), MB_OK)]
        self.assertBoxes(result, expected)
        self.assertSameTree(self.path("out"), self.unzip_reference(self.archive))

    def test_cancel_at_a_disk_prompt_abandons_the_run_quietly(self):
        self.make_set()
        result = self.run_set("cancel")
        self.assertBoxes(result, [self.insert_boxes()[0]], code=EXIT_CANCELLED)
        self.assertTrue(os.path.exists(os.path.join(self.path("out"), "first.txt")))


class ManyEntries(Extraction):
    """10,000 small entries in 100 folders."""

    def test_ten_thousand_entries(self):
        entries = [("folder%02d/file%05d.txt" % (i % 100, i), b"entry %d\n" % i * (i % 7))
                   for i in range(10000)]
        archive = self.python_zip(entries, "many.zip")
        self.check_against_unzip(archive)


class BigEntry(Extraction):
    """One entry of 100 MiB, deflated."""

    def test_a_100_mib_entry(self):
        block = bytearray()
        for i in range(16384):
            block += b"%08d some text that compresses a little " % i
        block += os.urandom(1 << 19)
        block = bytes(block[:1 << 20])
        tree = self.path("tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "big.bin"), "wb") as f:
            for i in range(100):
                f.write(block[i:] + block[:i])
        archive = self.info_zip(tree, "big.zip", "-1")
        self.check_against_unzip(archive)


class Zip64(Extraction):
    """ZIP64 archives from other tools: small entries with ZIP64 fields, more than 65,535
    entries, one entry of 4 GiB + 1 MiB."""

    def test_python_force_zip64_stored_deflated_and_streamed(self):
        entries = [("plain.txt", b"sixty-four bits\n" * 300), ("folder/", b""),
                   ("folder/pattern.bin", bytes(range(256)) * 300), ("folder/empty.txt", b"")]
        for streamed in (False, True):
            for compression in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
                with self.subTest(streamed=streamed, compression=compression):
                    archive = self.path("force64-%d-%d.zip" % (streamed, compression))
                    target = kestro._Unseekable() if streamed else open(archive, "wb")
                    with zipfile.ZipFile(target, "w", compression) as z:
                        for name, data in entries:
                            if name.endswith("/"):
                                z.writestr(name, data)
                                continue
                            with z.open(name, "w", force_zip64=True) as f:
                                f.write(data)
                    if streamed:
                        write_bytes(archive, target.getvalue())
                    else:
                        target.close()
                    self.assertIn(b"\x01\x00\x10\x00", read_bytes(archive))
                    self.check_against_unzip(archive)
                    shutil.rmtree(self.path("out"))
                    shutil.rmtree(self.path("reference"))


class Attributes(Extraction):
    """--attributes: entries made on DOS and Windows hosts give their files and folders the
    read-only, hidden, system and archive attributes (the host layer keeps read-only as the
    write permission and the others as Wine does, in user.DOSATTRIB)."""

    CASES = [
        # name, host, attributes, read-only expected, DOSATTRIB expected
        ("plain.txt", 0, 0x00, False, None),
        ("archive.txt", 0, 0x20, False, "0x20"),
        ("readonly.txt", 0, 0x21, True, "0x20"),
        ("hidden.txt", 0, 0x02, False, "0x2"),
        ("system-hidden.txt", 14, 0x26, False, "0x26"),
        ("ntfs-readonly.txt", 10, 0x01, True, None),
        ("unix-bits.txt", 3, 0x27 | (0o644 << 16), False, None),
        ("hidden-folder/", 0, 0x12, False, None),  # folders keep what they are made with
        ("readonly-folder/", 0, 0x11, False, None),
        ("readonly-folder/inside.txt", 0, 0x20, False, "0x20"),
    ]

    def archive(self):
        archive = self.path("attributes.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, host, attributes, _, _ in self.CASES:
                info = zipfile.ZipInfo(name, (2025, 1, 2, 3, 4, 6))
                info.create_system = host
                info.external_attr = attributes
                z.writestr(info, b"" if name.endswith("/") else name.encode())
        return archive

    def attributes_of(self, path):
        try:
            dos = os.getxattr(path, "user.DOSATTRIB").decode()
        except OSError:
            dos = None
        return not (os.stat(path).st_mode & 0o200), dos

    def test_each_host_and_attribute(self):
        out = self.extract(self.archive(), "--attributes")
        for name, _, _, read_only, dos in self.CASES:
            with self.subTest(name):
                self.assertEqual(self.attributes_of(os.path.join(out, name)), (read_only, dos))
        # Read-only files were still written and stamped.
        self.assertEqual(read_bytes(os.path.join(out, "readonly.txt")), b"readonly.txt")
        self.assertDosTimes(self.path("attributes.zip"), out)

    def test_without_the_option_nothing_changes(self):
        out = self.extract(self.archive())
        for name, _, _, _, _ in self.CASES:
            with self.subTest(name):
                self.assertEqual(self.attributes_of(os.path.join(out, name)), (False, None))

    def test_an_existing_read_only_file_follows_the_overwrite_rules(self):
        archive = self.archive()
        out = self.out_folder()
        path = os.path.join(out, "readonly.txt")
        for options, answer, replaced in ((["--overwrite"], None, True), ([], "no", False),
                                           ([], "yes", True)):
            with self.subTest(options=options, answer=answer):
                # Only the read-only file is there: the one question asked is about it.
                shutil.rmtree(out)
                os.makedirs(out)
                write_bytes(path, b"old")
                os.chmod(path, 0o444)
                sealed = self.seal(archive, "--folder", winpath(out), "--attributes", *options)
                result = run(sealed, actions="click:1", answers=answer and answer + ",ok")
                self.assertEqual(result.returncode, EXIT_DONE, result.stderr)
                self.assertEqual(read_bytes(path), b"readonly.txt" if replaced else b"old")
                self.assertTrue(self.attributes_of(path)[0])
                self.assertTrue(result.texts[-1].endswith("unzipped successfully"), result.stderr)
                os.chmod(path, 0o644)


class PayloadCheck(Extraction):
    """--check-payload: one changed byte anywhere in the archive ends the run before a file
    is made, with the damaged-file text and exit code 3."""

    def test_a_changed_payload_byte_writes_nothing(self):
        tree = self.tree(sample_files())
        archive = self.info_zip(tree, "sample.zip", "-6")
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out), "--check-payload")
        self.assertEqual(run(sealed, actions="click:1").texts, [unzipped(file_count(archive))])
        shutil.rmtree(out)
        os.makedirs(out)
        data = read_bytes(sealed)
        start = Record(sealed).archive_offset
        end = data.rindex(b"PK\x05\x06") + 22
        for offset in (start, start + (end - start) // 2, end - 1):
            with self.subTest(offset=offset - start):
                self.assertDamagedBeforeWriting(sealed, data, offset, 0x40, out)

    def test_without_the_option_damage_is_found_entry_by_entry(self):
        archive = self.python_zip([("first.txt", b"first"), ("second.txt", b"SECOND DATA")],
                                  "two.zip", compression=zipfile.ZIP_STORED)
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out))
        data = bytearray(read_bytes(sealed))
        at = data.index(b"SECOND DATA", Record(sealed).archive_offset)
        data[at] ^= 0x40
        write_bytes(sealed, bytes(data))
        result = run(sealed, actions="click:1")
        self.assertEqual(result.returncode, EXIT_UNZIP_FAILED, result.stderr)
        self.assertEqual(read_bytes(os.path.join(out, "first.txt")), b"first")


class Split(Extraction):
    """--split: the program and NAME.002, NAME.003... beside it, read in order with no
    question; a missing, foreign or short part is named, with the damaged-archive code."""

    def sealed_set(self, tree_name="tree", seed=1, *options):
        files = sample_files()
        files["data/noise.bin"] = random.Random(seed).randbytes(300000)
        archive = self.info_zip(self.tree(files, tree_name), tree_name + ".zip", "-6")
        out = self.out_folder("out-" + tree_name)
        sealed = self.seal(archive, "--folder", winpath(out), "--split", "100k", *options,
                           name=tree_name + ".exe")
        return archive, out, sealed

    def parts(self, sealed):
        base = sealed[:-len(".exe")]
        return sorted(glob.glob(glob.escape(base) + ".[0-9][0-9][0-9]"))

    def test_a_set_of_several_parts_unzips_as_unzip_does(self):
        for options in ((), ("--check-payload",)):
            with self.subTest(options=options):
                archive, out, sealed = self.sealed_set("tree", 1, *options)
                parts = self.parts(sealed)
                self.assertGreaterEqual(len(parts), 3)
                for path in [sealed] + parts:
                    self.assertLessEqual(os.path.getsize(path), 100 * 1024, path)
                result = run(sealed, actions="click:1")
                self.assertBoxes(result, [(unzipped(file_count(archive)), MB_OK)])
                self.assertSameTree(out, self.unzip_reference(archive))
                shutil.rmtree(out)
                os.makedirs(out)

    def test_a_missing_foreign_or_short_part_is_named(self):
        archive, out, sealed = self.sealed_set("tree", 1)
        _, _, other = self.sealed_set("other", 2)
        parts = self.parts(sealed)
        original = {path: read_bytes(path) for path in [sealed] + parts}
        renamed = self.path("renamed.exe")

        def missing():
            os.remove(parts[1])
            return sealed, parts[1], False

        def foreign():
            shutil.copyfile(self.parts(other)[0], parts[0])
            return sealed, parts[0], False

        def short():
            write_bytes(parts[0], original[parts[0]][:-1])
            return sealed, parts[0], True

        def program_renamed():
            shutil.copyfile(sealed, renamed)
            return renamed, self.path("renamed.002"), False

        def program_short():
            # Its stretch ends before the length the program's settings give it.
            write_bytes(sealed, original[sealed][:-1])
            return sealed, sealed, True

        for damage in (missing, foreign, short, program_renamed, program_short):
            with self.subTest(damage=damage.__name__):
                for path, data in original.items():
                    write_bytes(path, data)
                program, named, written = damage()
                result = run(program, actions="click:1")
                text = ("Error reading %s.  Possible cause: bad disk or file transfer error."
                        % winpath(named))
                self.assertIn((text, MB_ICONSTOP), [(b.text, b.style) for b in result.boxes],
                              result.stderr)
                self.assertEqual(result.returncode, EXIT_UNZIP_FAILED, result.stderr)
                # A part that is missing or foreign is found before anything is written;
                # one that ends early, when the walk reaches its end.
                self.assertEqual(bool(os.listdir(out)), written)
                shutil.rmtree(out)
                os.makedirs(out)

    def test_a_folder_zipped_straight_into_the_set(self):
        """A folder's files packed while the set is written: a streamed file (over 32 MiB)
        across parts, small files after it; the set unzips to the folder."""
        files = sample_files()
        files["big/log.txt"] = b"".join(b"line %d of a long log\n" % i for i in range(1700000))
        files["zz/last.txt"] = b"after the big one\n"
        tree = self.tree(files)
        out = self.out_folder()
        sealed = self.seal(tree, "--folder", winpath(out), "--split", "1m", "--check-payload")
        parts = self.parts(sealed)
        self.assertGreaterEqual(len(parts), 3)
        headers = [struct.unpack("<IIHHI", read_bytes(path)[:16]) for path in parts]
        self.assertEqual([(number, count) for _, _, number, count, _ in headers],
                         [(n + 2, len(parts) + 1) for n in range(len(parts))])
        for path, (_, _, _, _, length) in zip(parts, headers):
            self.assertEqual(os.path.getsize(path), 16 + length, path)
            self.assertLessEqual(os.path.getsize(path), 1 << 20, path)
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(len([n for n in files if not n.endswith("/")])), MB_OK)])
        self.assertSameTree(out, tree)

    def test_a_part_made_for_packed_data_is_dropped_when_the_file_is_stored(self):
        """A file over 32 MiB that Deflate makes larger is written again, stored, over what
        was packed: when the packed data had reached into a new part and the stored data
        ends before it, that part is dropped and the set counts one part less."""
        noise = random.Random(3).randbytes(34 << 20)
        tree = self.tree({"noise.bin": noise, "zz/last.txt": b"after the noise\n"})
        # Where the stored data ends, from the same folder sealed whole (the same bytes up
        # to there), and where the packed data would have ended (zlib gives the builder's
        # bytes).
        whole = self.seal(tree, name="whole.exe")
        with zipfile.ZipFile(whole) as z:
            data_start = z.getinfo("noise.bin").header_offset + 30 + len("noise.bin")
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = len(packer.compress(noise)) + len(packer.flush())
        stored_end, packed_end = data_start + len(noise), data_start + packed
        # SIZE so that the program ends on a 512-byte boundary and the first part's stretch
        # ends between the two.
        size = (stored_end + 2064) // 2 // 512 * 512
        boundary = size + size - 16
        self.assertTrue(stored_end + 1024 < boundary < packed_end, (stored_end, boundary, packed_end))
        out = self.out_folder()
        sealed = self.seal(tree, "--folder", winpath(out), "--split", str(size))
        self.assertEqual([os.path.basename(p) for p in self.parts(sealed)], ["sample.002"])
        header = struct.unpack("<IIHHI", read_bytes(self.parts(sealed)[0])[:16])
        self.assertEqual(header[2:4], (2, 2))
        result = run(sealed, actions="click:1")
        self.assertBoxes(result, [(unzipped(2), MB_OK)])
        self.assertSameTree(out, tree)

    def test_refusals(self):
        archive = self.python_zip([("a.txt", b"a")], "a.zip")
        for options, reason in ((("--split", "4k"), "leaves no room"),
                                (("--split", "5g"), "over 4 GiB"),
                                (("--split", "100k", "--span", "100k", "--span-dir", "d"),
                                 "choose one")):
            with self.subTest(options=options):
                command = [SEAL, "-o", self.path("r.exe"), archive, "--stub", find_stub()]
                process = subprocess.run(command + list(options), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                self.assertNotEqual(process.returncode, 0)
                self.assertIn(reason, process.stderr.decode())
                self.assertFalse(os.path.exists(self.path("r.exe")))


class Zip64Big(Extraction):
    """70,000 entries (Python writes a ZIP64 end record for them) and an entry of 4 GiB +
    1 MiB, made, extracted and removed inside the test."""

    def test_seventy_thousand_entries(self):
        # 7-Zip's ZIP64 (an entry of 4 GiB + 1 MiB) is met under Wine: wine.zip64big.
        entries = [("f%02d/e%05d.txt" % (i % 50, i), b"%d\n" % i * (i % 3)) for i in range(70000)]
        archive = self.python_zip(entries, "many.zip", compression=zipfile.ZIP_STORED)
        self.assertIn(b"PK\x06\x06", read_bytes(archive)[-200:])
        self.check_against_unzip(archive)

    def test_the_start_up_probe_checks_the_zip64_end_record(self):
        # 65,535 entries: the end record's count is all ones, and a ZIP64 end record and its
        # locator stand before it. Either of them damaged is a damaged file at start-up.
        entries = [("e%05d" % i, b"") for i in range(65535)]
        archive = self.python_zip(entries, "full.zip", compression=zipfile.ZIP_STORED)
        out = self.out_folder()
        sealed = self.seal(archive, "--folder", winpath(out))
        intact = read_bytes(sealed)
        end = Record(sealed).end_record_offset
        self.assertEqual(intact[end:end + 4], b"PK\x05\x06")
        self.assertEqual(intact[end - 20:end - 16], b"PK\x06\x07")
        zip64_end, = struct.unpack_from("<Q", intact, end - 12)
        self.assertEqual(intact[zip64_end:zip64_end + 4], b"PK\x06\x06")
        for label, at in (("ZIP64 end record", zip64_end), ("locator's offset", end - 12),
                          ("end record", end)):
            with self.subTest(damaged=label):
                self.assertDamagedBeforeWriting(sealed, intact, at, 0x01, out)

    def test_an_entry_of_4_gib_and_1_mib_deflated(self):
        sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        import bigzip
        size = (4 << 30) + (1 << 20)
        archive = self.path("big.zip")
        bigzip.zeros_zip64(archive, size)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.infolist()[0].file_size, size)
        # With the payload check and attributes beside the 64-bit total in the ExtensionBlock.
        out = self.extract(archive, "--check-payload", "--attributes", count=1)
        extracted = os.path.join(out, "zeros.bin")
        try:
            self.assertEqual(os.path.getsize(extracted), size)
            self.assertTrue(bigzip.all_zeros(extracted, size))
        finally:
            os.remove(extracted)
        # The run's total is the 64-bit figure, beside a saturated TotalSize.
        sealed = self.path("sample.exe")
        self.assertEqual(Record(sealed).total_size, 0xFFFFFFFF)
        self.assertIn(b"\x10\x00\x08\x00" + struct.pack("<Q", size), read_bytes(sealed))


if __name__ == "__main__":
    unittest.main(verbosity=2)
