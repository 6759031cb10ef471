"""Whole-program tests of scripted use: the exit code a caller sees for each way a run ends,
and the builder's silent mode, in which an unattended run never waits for a person. Run one
class: test_unattended.py ClassName."""

import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kestro import *  # noqa: E402,F401,F403


class Unattended(Scratch):
    FILES = [("a.txt", b"new a"), ("sub/b.txt", b"new b"), ("c.txt", b"new c " * 50)]

    def setUp(self):
        super().setUp()
        self.archive = self.python_zip(self.FILES, "three.zip")
        self.out = self.out_folder()

    def content(self, name):
        return read_bytes(os.path.join(self.out, name))

    def damage_entry(self, sealed, index=2):
        """Flips one data byte of an entry: its CRC-32 no longer matches."""
        data = read_bytes(sealed)
        offset, name = local_headers(sealed)[index]
        extra, = struct.unpack_from("<H", data, offset + 28)
        at = offset + 30 + len(name) + extra + 1
        patch(sealed, at, bytes([data[at] ^ 0x55]))

    def encrypted_archive(self):
        tree = self.tree({"secret.txt": b"a secret text " * 100})
        return self.info_zip(tree, "secret.zip", "-P", "right")


class ExitCodes(Unattended):
    """A script runs `program -auto FOLDER` and reads the exit code."""

    def test_each_ending_has_its_code(self):
        def crc_damaged(sealed):
            self.damage_entry(sealed)

        def header_damaged(sealed):
            record = Record(sealed)
            patch(sealed, record.settings_offset - 100, b"\xAA")

        cases = [
            # (name, seal options, change to the sealed file, answers, code, box texts)
            ("success", [], None, None, EXIT_DONE, []),
            ("bad crc", [], crc_damaged, None, EXIT_UNZIP_FAILED, ["ZIP damaged"]),
            ("header corrupt", [], header_damaged, None, EXIT_DAMAGED_STUB, [HEADER_CORRUPT]),
            ("incomplete", ["--incomplete"], None, None, EXIT_DAMAGED_STUB, [INCOMPLETE]),
            ("message declined", ["--message", "Go on?", "--message-buttons", "yesno"], None,
             "no", EXIT_CANCELLED, ["Go on?"]),
            ("overwrite cancelled", [], lambda s: write_bytes(
                os.path.join(self.out, "a.txt"), b"old"), "cancel", EXIT_CANCELLED,
             [overwrite_question(winpath(os.path.join(self.out, "a.txt")))]),
        ]
        for name, options, change, answers, code, texts in cases:
            with self.subTest(case=name):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                sealed = self.seal(self.archive, *options, name=name.replace(" ", "-") + ".exe")
                if change:
                    change(sealed)
                result = run(sealed, tail=["-auto", winpath(self.out)], answers=answers)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(len(result.boxes), len(texts), result.stderr)
                for box, text in zip(result.boxes, texts):
                    self.assertTrue(box.text.startswith(text), result.stderr)

    def test_a_missing_password_is_its_own_code(self):
        sealed = self.seal(self.encrypted_archive(), "--folder", winpath(self.out), "--auto")
        result = run(sealed)
        self.assertBoxes(result, [(NO_PASSWORD, MB_ICONSTOP)], code=EXIT_PASSWORD)

    def test_closing_the_dialog_is_success_and_info_is_too(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--info", "About")
        result = run(sealed, actions="click:2")
        self.assertBoxes(result, [])
        self.assertDialogOpened(result)
        result = run(sealed, tail=["-info"])
        self.assertBoxes(result, [("About", MB_OK)])

    def test_the_code_is_that_of_the_last_run(self):
        # A successful run, then a second one cancelled at its overwrite question, then the
        # dialog is gone: the caller learns of the cancel. A success after nothing else: 0.
        sealed = self.seal(self.archive, "--folder", winpath(self.out))
        result = run(sealed, answers="ok,cancel", actions="click:1;click:1")
        self.assertEqual([box.style for box in result.boxes], [MB_OK, MB_YESNOCANCEL],
                         result.stderr)
        self.assertEqual(result.returncode, EXIT_CANCELLED, result.stderr)
        shutil.rmtree(self.out)
        os.makedirs(self.out)
        result = run(sealed, answers="ok", actions="click:1;click:2")
        self.assertBoxes(result, [(unzipped(3), MB_OK)])


class Silent(Unattended):
    """--silent: nothing ever waits for a person; the exit code tells the outcome."""

    def existing(self):
        for name, _ in self.FILES:
            path = os.path.join(self.out, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_bytes(path, b"old")

    def test_existing_files_are_overwritten_or_skipped_as_packaged(self):
        for options, expected in ((["--overwrite"], [data for _, data in self.FILES]),
                                  ([], [b"old"] * 3)):
            with self.subTest(options=options):
                self.existing()
                sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent",
                                   *options)
                self.assertEqual(Record(sealed).flags & 0x200, 0x200)  # implies --auto
                result = run(sealed)
                self.assertBoxes(result, [])
                self.assertEqual([self.content(n) for n, _ in self.FILES], expected)

    def test_failures_show_no_box_and_return_their_code(self):
        cases = [
            ("bad crc", [], lambda s: self.damage_entry(s), EXIT_UNZIP_FAILED),
            ("truncated", ["--no-end-check"], lambda s: write_bytes(
                s, read_bytes(s)[:local_headers(s)[1][0] + 10]), EXIT_UNZIP_FAILED),
            ("header corrupt", [], lambda s: patch(s, Record(s).settings_offset - 100, b"\xAA"),
             EXIT_DAMAGED_STUB),
            ("incomplete", ["--incomplete"], None, EXIT_DAMAGED_STUB),
        ]
        for name, options, change, code in cases:
            with self.subTest(case=name):
                sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent",
                                   *options, name=name.replace(" ", "-") + ".exe")
                if change:
                    change(sealed)
                result = run(sealed)
                self.assertBoxes(result, [], code=code)

    def test_a_missing_password_fails_without_asking(self):
        archive = self.encrypted_archive()
        for options in (["--password-prompt"], []):
            with self.subTest(options=options):
                # The builder refuses these combinations; sealed anyway, the program still
                # fails them without asking.
                sealed = self.seal(archive, "--folder", winpath(self.out), "--silent",
                                   "--allow-contradictions", *options)
                result = run(sealed)
                self.assertBoxes(result, [], code=EXIT_PASSWORD)
                self.assertEqual([l for l in result.lines if l.kind == "dialog"
                                  and "402" in l.raw], [])
                self.assertFalse(os.path.exists(os.path.join(self.out, "secret.txt")))

    def test_no_start_up_message_and_no_abort_question(self):
        big = bytes((i * 7919) & 0xFF for i in range(300 * 2048))
        archive = self.python_zip([("big.bin", big)], "big.zip")
        sealed = self.seal(archive, "--folder", winpath(self.out), "--silent",
                           "--message", "Install?", "--message-buttons", "yesno")
        # Keys pressed during the run are dropped instead of asking whether to abort.
        result = run(sealed, actions="keyafter:5")
        self.assertBoxes(result, [])
        self.assertEqual(self.content("big.bin"), big)

    def test_an_unusable_folder_ends_the_run(self):
        sealed = self.seal(self.archive, "--silent")
        result = run(sealed, env=["TMP=", "TEMP="], options=["--windir", "Q:\\NOWHERE"])
        self.assertBoxes(result, [], code=EXIT_UNZIP_FAILED)

    def test_noauto_brings_back_the_dialog_and_its_boxes(self):
        self.existing()
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent",
                           "--message", "Hello")
        result = run(sealed, tail=["-noauto"], answers="ok,yes,no,cancel", actions="click:1")
        self.assertEqual([box.text for box in result.boxes][:2],
                         ["Hello", overwrite_question(winpath(os.path.join(self.out, "a.txt")))])
        self.assertEqual(result.returncode, EXIT_CANCELLED, result.stderr)
        # The same file with -auto and a folder stays silent.
        other = self.out_folder("other")
        result = run(sealed, tail=["-auto", winpath(other)])
        self.assertBoxes(result, [])
        self.assertEqual(read_bytes(os.path.join(other, "a.txt")), b"new a")


# The Flags bits the record's first description gives a meaning; every other bit is ignored
# by the program, and builders before the extended kind may have set any of them.
KNOWN_FLAGS = 0x2 | 0x10 | 0x100 | 0x200 | 0x800 | 0x1000 | 0x8000 | 0x40000 | 0x80000 | 0x100000
KIND_EXTENDED = 0x3145584B
SILENT, RUN_AFTER, RUN_IN_TEMP = 0x1000000, 0x2000000, 0x4000000


class OldBuilderFlags(Unattended):
    """Files sealed before the extended kind carry no marker: whatever other Flags bits they
    have set, they read as the record's first description says. The same bits in a file
    with the marker do act."""

    def sealed(self, name, *options, marker=None):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--auto", "--no-crc",
                           *options, name=name + ".exe")
        if marker is not None:
            patch(sealed, Record(sealed).at + 32, struct.pack("<I", marker))
        return sealed

    def test_unmarked_files_ignore_every_other_bit(self):
        temp = self.out_folder("temp")
        # Unattended, as sealed: the question about the existing file, and nothing else.
        asked = [(overwrite_question(winpath(os.path.join(self.out, "a.txt"))), MB_YESNOCANCEL)]
        every_other = ~KNOWN_FLAGS & 0xFFFFFFFF
        cases = [
            # (name, seal options, marker written over the builder's, bits the file carries)
            ("silent bit", ["--flags-extra", "%x" % SILENT], None, SILENT),
            ("run bit", ["--flags-extra", "%x" % RUN_AFTER], None, RUN_AFTER),
            ("temp bit", ["--flags-extra", "%x" % RUN_IN_TEMP], None, RUN_IN_TEMP),
            ("every other bit", ["--flags-extra", "%x" % every_other], None, every_other),
            # An old builder's line of text in the second string, under the run bit.
            ("second string", ["--run", "c.txt", "--run-in-temp", "--silent"], 0,
             SILENT | RUN_AFTER | RUN_IN_TEMP),
        ]
        for name, options, marker, bits in cases:
            with self.subTest(case=name):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                write_bytes(os.path.join(self.out, "a.txt"), b"old")
                sealed = self.sealed(name.replace(" ", "-"), *options, marker=marker)
                record = Record(sealed)
                self.assertEqual(record.flags & bits, bits)
                self.assertEqual(read_bytes(sealed)[record.at + 32:record.at + 36], b"\0\0\0\0")
                result = run(sealed, answers="no", env=["TEMP=" + winpath(temp)],
                             options=["--process-exit", "7"])
                self.assertBoxes(result, asked)
                self.assertEqual(self.content("a.txt"), b"old")
                self.assertEqual(self.content("c.txt"), self.FILES[2][1])
                self.assertEqual([l for l in result.lines if l.kind == "process"], [])
                self.assertEqual(os.listdir(temp), [])

    def test_the_marker_makes_the_same_bits_act(self):
        write_bytes(os.path.join(self.out, "a.txt"), b"old")
        sealed = self.sealed("marked", "--flags-extra", "%x" % SILENT, marker=KIND_EXTENDED)
        result = run(sealed)
        self.assertBoxes(result, [])  # silent: the existing file is skipped without a question
        self.assertEqual(self.content("a.txt"), b"old")
        self.assertEqual(self.content("c.txt"), self.FILES[2][1])

        sealed = self.sealed("marked-run", "--run", "c.txt", "--overwrite")
        self.assertEqual(read_bytes(sealed)[Record(sealed).at + 32:Record(sealed).at + 36],
                         struct.pack("<I", KIND_EXTENDED))
        result = run(sealed, answers="ok", options=["--process-exit", "7"])
        self.assertEqual(result.returncode, 7, result.stderr)
        start, = [l for l in result.lines if l.kind == "process" and "application" in l.fields]
        self.assertEqual(start.application, winpath(os.path.join(self.out, "c.txt")))


class Installer(Unattended):
    """--run: a program of the archive started after a successful unzip. The host layer does
    not run it; it reports the start (application, command line, folder) and ends it with the
    code given by --process-exit."""

    FILES = [("data.txt", b"data"), ("bin/setup.exe", b"MZ not really"), ("docs/a.txt", b"a")]

    def starts(self, result):
        return [line for line in result.lines if line.kind == "process" and "application" in line.fields]

    def test_the_program_runs_in_the_unzip_folder_and_its_code_is_passed_on(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent",
                           "--run", "bin/setup.exe", "--run-arg", "/quiet",
                           "--run-arg", "two words", "--run-arg", 'q"x\\')
        result = run(sealed, options=["--process-exit", "7"])
        self.assertBoxes(result, [], code=7)
        start, = self.starts(result)
        program = winpath(os.path.join(self.out, "bin", "setup.exe"))
        self.assertEqual(start.application, program)
        self.assertEqual(start.command, '"%s" /quiet "two words" "q\\"x\\\\"' % program)
        self.assertEqual(start.folder, winpath(self.out))
        self.assertEqual(start.inherit, "no")
        self.assertEqual(self.content("data.txt"), b"data")
        self.assertNotIn("leak", result.stderr)

    def test_a_private_folder_under_temp_is_gone_afterwards(self):
        temp = self.out_folder("temp")
        # --folder beside --run-in-temp is refused by the builder; sealed anyway, the folder
        # is not used.
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent",
                           "--run", "bin/setup.exe", "--run-in-temp", "--allow-contradictions")
        result = run(sealed, env=["TEMP=" + winpath(temp)], options=["--process-exit", "0"])
        self.assertBoxes(result, [])
        start, = self.starts(result)
        self.assertTrue(start.folder.startswith(winpath(temp) + "\\kx"), start.folder)
        self.assertEqual(start.application, start.folder + "\\bin\\setup.exe")
        self.assertEqual(os.listdir(temp), [])
        self.assertEqual(os.listdir(self.out), [])  # the unzip-to folder is not used

    def test_nothing_runs_after_a_failed_or_cancelled_run(self):
        temp = self.out_folder("temp")
        cases = [
            ("damaged", lambda s: self.damage_entry(s, 0), None, EXIT_UNZIP_FAILED),
            ("cancelled", lambda s: None, "yes", EXIT_CANCELLED),
        ]
        for name, change, answers, code in cases:
            with self.subTest(case=name):
                sealed = self.seal(self.archive, "--run", "bin/setup.exe", "--run-in-temp",
                                   name=name + ".exe")
                change(sealed)
                # Cancel: the abort question during a run; the archive is small, so the key
                # comes right after the first block.
                actions = "click:1;keyafter:1" if answers else "click:1"
                result = run(sealed, env=["TEMP=" + winpath(temp)], answers=answers or "ok",
                             actions=actions, options=["--process-exit", "7"])
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(self.starts(result), [])
                self.assertEqual(os.listdir(temp), [])

    def test_the_dialog_starts_it_after_the_success_message(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--run", "bin/setup.exe")
        result = run(sealed, answers="ok", actions="click:1", options=["--process-exit", "3"])
        self.assertBoxes(result, [(unzipped(3), MB_OK)], code=3)
        kinds = [line.kind for line in result.lines if line.kind in ("box", "process")]
        self.assertEqual(kinds[:2], ["box", "process"])

    def test_a_folder_the_code_page_cannot_hold_unzips_but_starts_nothing(self):
        # The program is started through the ANSI calls: in a Japanese folder on a code page
        # 1252 computer the files are unzipped, and the run ends with its own code, saying so;
        # the builder warns of it. Where the page holds the folder, the program starts.
        folder = winpath(self.out) + "\\\u65e5\u672c"
        process = subprocess.run([SEAL, "--force", "--stub", find_stub(), "--folder", folder, "--silent",
                                  "--run", "bin/setup.exe", "-o", self.path("jp.exe"), self.archive],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(process.returncode, 0, process.stderr)
        self.assertIn(b"nothing is started (exit code 5)", process.stderr)
        result = run(self.path("jp.exe"), tail=["-noauto"], answers="ok", actions="click:1",
                     options=["--acp", "1252"])
        self.assertEqual(result.returncode, EXIT_RUN_FAILED, result.stderr)
        self.assertEqual(self.starts(result), [])
        self.assertEqual(result.texts[-1], "Error 161 running command bin/setup.exe")
        self.assertEqual(read_bytes(os.path.join(self.out, "\u65e5\u672c", "data.txt")), b"data")
        result = run(self.path("jp.exe"), options=["--acp", "932", "--process-exit", "7"])
        self.assertEqual(result.returncode, 7, result.stderr)
        start, = self.starts(result)
        self.assertEqual(start.folder, (folder.encode("cp932")).decode("latin-1"))

    def test_a_path_leaving_the_folder_is_refused_when_sealing_and_when_running(self):
        for bad in ("../setup.exe", "bin/../../setup.exe", "C:setup.exe", "\\bin\\setup.exe",
                    "/bin/setup.exe", "bin/", ". ./setup.exe", "missing.exe"):
            with self.subTest(path=bad):
                target = self.path("bad.exe")
                process = subprocess.run([SEAL, "--stub", find_stub(), "--run", bad, "-o", target,
                                          self.archive], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                self.assertEqual(process.returncode, 1, process.stderr)
                self.assertFalse(os.path.exists(target))
        # A file changed after sealing (no image check) is refused by the program itself.
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--auto", "--no-crc",
                           "--overwrite", "--run", "bin/setup.exe")
        data = read_bytes(sealed)
        for changed, shown in ((b"../setup.exe|\0", "../setup.exe"),
                               (b"/bin/setup.ex|", "/bin/setup.ex"),
                               (b'bin/"etup.exe|', 'bin/"etup.exe')):
            with self.subTest(changed=changed):
                at = data.find(b"bin/setup.exe|", Record(sealed).settings_offset)
                write_bytes(sealed, data[:at] + changed + data[at + len(changed):])
                result = run(sealed, options=["--process-exit", "7"])
                self.assertBoxes(result, [("Error 161 running command " + shown, MB_ICONSTOP)],
                                 code=EXIT_RUN_FAILED)
                self.assertEqual(self.starts(result), [])



class Face(Unattended):
    """What the person who runs the file sees: a hidden silent run and its log, the
    progress-only window, a plain dialog, variables in the folder."""

    def log_of(self, *options, tail=(), env=(), answers=None, damage=False):
        log = os.path.join(self.out_folder("logs"), "run.log")
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--log", winpath(log), *options)
        if damage:
            self.damage_entry(sealed)
        result = run(sealed, tail=tail, env=env, answers=answers)
        with open(log, "rb") as f:
            return result, f.read().decode("latin-1").split("\r\n")

    def test_a_silent_run_is_hidden_and_its_log_tells_what_happened(self):
        cases = [
            # name, damage, exit code, lines the log must hold in order
            ("success", False, EXIT_DONE, ["Unzipping a.txt", "Unzipping b.txt", "Unzipping c.txt",
                                          "3 file(s) unzipped successfully", "Exit code 0"]),
            ("crc", True, EXIT_UNZIP_FAILED, ["Unzipping a.txt", "Unzipping b.txt", "Unzipping c.txt",
                                             "Exit code 2"]),
        ]
        for name, damage, code, lines in cases:
            with self.subTest(case=name):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                result, log = self.log_of("--silent", damage=damage)
                self.assertBoxes(result, [], code=code)
                self.assertIn("dialog hidden", result.stderr)
                kept = [line for line in log if line in lines]
                self.assertEqual(kept, lines, log)
                if damage:
                    self.assertTrue(any("damaged" in line for line in log), log)

    def test_the_log_holds_the_boxes_of_a_visible_run_too(self):
        result, log = self.log_of("--message", "Install?", "--message-buttons", "yesno", answers="no")
        self.assertBoxes(result, [("Install?", MB_YESNO | MB_TASKMODAL)], code=EXIT_CANCELLED)
        self.assertEqual(log[:2], ["Install?", "Exit code 1"])

    def test_no_argument_brings_back_the_dialog_of_a_silent_file(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent")
        result = run(sealed, tail=["-noauto"], actions="click:1", answers="ok")
        self.assertNotIn("dialog hidden", result.stderr)
        self.assertDialogOpened(result)

    def test_progress_only_asks_nothing_and_shows_its_failure(self):
        write_bytes(os.path.join(self.out, "a.txt"), b"old")
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--progress-only",
                           "--title", "Zebra", "--message", "Install?", "--message-buttons", "yesno")
        result = run(sealed)
        # No start-up message, no overwrite question: the existing file is kept as packaged.
        self.assertBoxes(result, [], code=EXIT_DONE)
        self.assertEqual(self.content("a.txt"), b"old")
        self.assertEqual(self.content("c.txt"), b"new c " * 50)
        # A failure is still told: a person watches the window. (The files of the first run
        # go first: an existing file is skipped unread.)
        shutil.rmtree(self.out)
        self.damage_entry(sealed)
        result = run(sealed)
        self.assertEqual(len(result.boxes), 1, result.stderr)
        self.assertTrue(result.boxes[0].text.startswith("ZIP damaged"), result.stderr)
        self.assertEqual(result.returncode, EXIT_UNZIP_FAILED)

    def test_progress_only_without_a_title_names_the_program(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--progress-only")
        result = run(sealed)
        self.assertBoxes(result, [])
        self.assertIn('dialog caption="sample.exe" open', result.stderr)

    def test_a_plain_file_puts_the_title_in_every_caption(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--plain", "--title", "Zebra Setup")
        result = run(sealed, actions="click:1", answers="ok")
        self.assertBoxes(result, [(unzipped(3), MB_OK)], caption="Zebra Setup")
        self.assertIn('seticon caption="Zebra Setup" big icon=program', result.stderr)
        self.assertIn('dialog caption="Zebra Setup" open', result.stderr)

    def test_variables_in_the_folder(self):
        sealed = self.seal(self.archive, "--auto", "--folder", "%ZEBRA_HOME%\\Zebra")
        result = run(sealed, env=["ZEBRA_HOME=" + winpath(self.out)])
        self.assertBoxes(result, [])
        self.assertEqual(read_bytes(os.path.join(self.out, "Zebra", "a.txt")), b"new a")
        result = run(sealed)
        self.assertEqual(result.returncode, EXIT_UNZIP_FAILED)
        self.assertEqual(len(result.boxes), 1, result.stderr)
        self.assertIn("%ZEBRA_HOME%", result.boxes[0].text)
        made = [name for _, dirs, _ in os.walk(self.path()) for name in dirs if "%" in name]
        self.assertEqual(made, [], "a folder named after the variable")
    def test_a_folder_the_code_page_cannot_hold(self):
        """Under code page 1252: a Japanese default folder, one typed into the box and one a
        variable names are made under their real names, and so is a log beside them."""
        log = os.path.join(self.out, "\u30ed\u30b0.log")
        sealed = self.seal(self.archive, "--folder", winpath(self.out) + "\\\u30bc\u30d6\u30e9",
                           "--log", winpath(log))
        typed = winpath(self.out) + "\\\u65e5\u672c\\\u8a9e"
        for name, actions, folder in (("default", "click:1", "\u30bc\u30d6\u30e9"),
                                      ("typed", "text:106=%s;click:1" % typed, "\u65e5\u672c/\u8a9e")):
            with self.subTest(name):
                result = run(sealed, actions=actions, answers="ok", options=["--acp", "1252"])
                self.assertBoxes(result, [(unzipped(3), MB_OK)])
                self.assertIn(" open wide", result.stderr)
                for file, data in self.FILES:
                    self.assertEqual(read_bytes(os.path.join(self.out, folder, file)), data)
                with open(log, "rb") as f:
                    self.assertIn(b"Unzipping a.txt", f.read())
        # Over the files made: the question shows the folder legibly, '?' for what the page lacks.
        result = run(sealed, actions="click:1", answers="no,yes,no,ok", options=["--acp", "1252"])
        shown = winpath(self.out) + "\\???\\"
        self.assertBoxes(result, [(overwrite_question(shown + "a.txt"), MB_YESNOCANCEL),
                                  (overwrite_question(shown + "sub\\b.txt"), MB_YESNOCANCEL),
                                  (overwrite_question(shown + "c.txt"), MB_YESNOCANCEL),
                                  (unzipped(1), MB_OK)])
        # A variable whose value the page lacks.
        sealed = self.seal(self.archive, "--auto", "--folder", "%ZEBRA_HOME%\\Zebra")
        result = run(sealed, env=["ZEBRA_HOME=" + winpath(self.out) + "\\\u5c71\u7530"],
                     options=["--acp", "1252"])
        self.assertBoxes(result, [])
        self.assertEqual(read_bytes(os.path.join(self.out, "\u5c71\u7530", "Zebra", "a.txt")), b"new a")
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(["\u30bc\u30d6\u30e9", "\u65e5\u672c", "\u5c71\u7530", "\u30ed\u30b0.log"]))

    def test_a_folder_picked_in_the_browser_keeps_its_characters(self):
        picked = winpath(self.out) + "\\\u30d6\u30e9\u30a6\u30ba"
        for name, options, made in (("utf8", ["--folder", winpath(self.out) + "\\\u65e5"], True),
                                    ("ascii", ["--folder", winpath(self.out)], False)):
            with self.subTest(name):
                sealed = self.seal(self.archive, *options)
                result = run(sealed, actions="click:115;click:1", answers="ok",
                             options=["--acp", "1252", "--browse", picked])
                if made:
                    self.assertBoxes(result, [(unzipped(3), MB_OK)])
                    self.assertEqual(read_bytes(os.path.join(self.out, "\u30d6\u30e9\u30a6\u30ba", "a.txt")),
                                     b"new a")
                else:
                    # The browser's A call: question marks, which no folder may be named.
                    self.assertEqual(result.returncode, EXIT_UNZIP_FAILED, result.stderr)
                    self.assertIn("???", result.texts[-1])

    def test_files_without_a_folder_of_any_language_read_the_box_as_before(self):
        # The box of an ASCII folder is an ANSI one: a Japanese folder typed there reads as
        # question marks, which no folder may be named.
        sealed = self.seal(self.archive, "--folder", winpath(self.out))
        typed = winpath(self.out) + "\\\u65e5\u672c"
        result = run(sealed, actions="text:106=%s;click:1" % typed, answers="ok", options=["--acp", "1252"])
        self.assertNotIn(" open wide", result.stderr)
        self.assertEqual(result.returncode, EXIT_UNZIP_FAILED, result.stderr)
        self.assertEqual(os.listdir(self.out), [])

    def test_the_info_text_in_any_language(self):
        for info in ("Gr\u00f6\u00dfenrechner", "Gr\u00f6\u00dfenrechner \u65e5\u672c"):
            with self.subTest(info):
                sealed = self.seal(self.archive, "--info", info)
                result = run(sealed, tail=["-info"], options=["--acp", "1252"])
                # The host keeps a wide text in the ANSI page when it holds it, else in UTF-8.
                try:
                    shown = info.encode("cp1252")
                except UnicodeEncodeError:
                    shown = info.encode()
                self.assertBoxes(result, [(shown.decode("latin-1"), MB_OK)])


def not_written(path):
    return "%s was already there and was not unzipped by this run: it is not started." % path


class InstallerSetups(Unattended):
    """What real setups need of the installer mode: elevation through the shell, packages and
    scripts, hand-offs to children, only the file this run wrote, a private folder removed
    completely and never through a link, the user's arguments. The host layer's processes
    are scripted: --elevation, --child-lifetime and --plant-link (see kestro-sfx-host --help)."""

    FILES = [("data.txt", b"data"), ("bin/setup.exe", b"MZ not really"), ("app.msi", b"msi"),
             ("install.cmd", b"@exit /b 9"), ("docs/a.txt", b"a")]

    def setUp(self):
        super().setUp()
        self.temp = self.out_folder("temp")

    def starts(self, result):
        return [line for line in result.lines if line.kind == "process" and "application" in line.fields]

    def shell(self, result):
        return [line for line in result.lines if line.kind == "shell" and "file" in line.fields]

    def in_temp(self, *options, name="setup.exe"):
        return self.seal(self.archive, "--silent", "--run-in-temp", *options, name=name)

    def run_in_temp(self, sealed, *options, tail=()):
        return run(sealed, env=["TEMP=" + winpath(self.temp)], options=list(options), tail=tail)

    def test_a_file_already_there_is_never_started(self):
        program = winpath(os.path.join(self.out, "bin", "setup.exe"))
        cases = [
            # (name, seal options, answers, actions, code, boxes)
            ("silent, skipped", ["--silent"], None, None, EXIT_RUN_FAILED, []),
            ("kept by the person", [], "no,ok", "click:1", EXIT_RUN_FAILED,
             [(overwrite_question(program), MB_YESNOCANCEL), (unzipped(4), MB_OK),
              (not_written(program), MB_ICONSTOP)]),
        ]
        for name, options, answers, actions, code, boxes in cases:
            with self.subTest(case=name):
                shutil.rmtree(self.out)
                planted = b"MZ somebody else's program"
                os.makedirs(os.path.join(self.out, "bin"), exist_ok=True)
                write_bytes(os.path.join(self.out, "bin", "setup.exe"), planted)
                sealed = self.seal(self.archive, "--folder", winpath(self.out), "--run", "bin/setup.exe",
                                   *options, name="kept.exe")
                result = run(sealed, answers=answers, actions=actions, options=["--process-exit", "7"])
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual([(b.text, b.style & 0xFF) for b in result.boxes],
                                 [(t, s & 0xFF) for t, s in boxes], result.stderr)
                self.assertEqual(self.starts(result) + self.shell(result), [])
                self.assertEqual(self.content("bin/setup.exe"), planted)
        # Overwritten by this run, it is started.
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--run", "bin/setup.exe",
                           "--silent", "--overwrite", name="overwritten.exe")
        result = run(sealed, options=["--process-exit", "7"])
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertEqual(len(self.starts(result)), 1)
        self.assertEqual(self.content("bin/setup.exe"), b"MZ not really")

    def test_a_path_spelt_another_way_still_finds_the_file_written(self):
        for spelling in ("./bin/setup.exe", "BIN\\SETUP.EXE", ".\\bin/setup.exe"):
            with self.subTest(spelling=spelling):
                sealed = self.in_temp("--run", spelling, name="spelt.exe")
                result = self.run_in_temp(sealed, "--process-exit", "6")
                self.assertBoxes(result, [], code=6)
                start, = self.starts(result)
                self.assertTrue(start.application.lower().endswith("\\bin\\setup.exe"), start.application)

    def test_the_builder_warns_about_a_silent_run_that_skips_the_program(self):
        for options, warned in ((["--silent"], True), (["--silent", "--overwrite"], False),
                                (["--silent", "--run-in-temp"], False), ([], False)):
            with self.subTest(options=options):
                process = subprocess.run([SEAL, "--stub", find_stub(), "--force", "--run", "bin/setup.exe"] +
                                         options + ["-o", self.path("w.exe"), self.archive],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(process.returncode, 0, process.stderr)
                self.assertEqual(b"is skipped, and then nothing is started" in process.stderr, warned,
                                 process.stderr)

    def test_the_builder_refuses_installer_options_that_do_not_go_together(self):
        for options in (["--require-admin", "--highest-available"], ["--run-pass-args"]):
            with self.subTest(options=options):
                process = subprocess.run([SEAL, "--stub", find_stub(), *options, "-o", self.path("m.exe"),
                                          self.archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(process.returncode, 2, process.stderr)
                self.assertFalse(os.path.exists(self.path("m.exe")))
        # A level alone changes those bytes of the file and no others (the image check and the PE
        # checksum aside).
        plain = read_bytes(self.seal(self.archive, "--no-crc", name="plain.exe"))
        admin = read_bytes(self.seal(self.archive, "--no-crc", "--require-admin", name="admin.exe"))
        self.assertEqual(len(plain), len(admin))
        checksum = struct.unpack_from("<I", plain, 0x3C)[0] + 88  # the PE checksum follows the bytes
        changed = [i for i in range(len(plain)) if plain[i] != admin[i] and not checksum <= i < checksum + 4]
        self.assertEqual(admin[changed[0] - 7:changed[-1] + 3], b'level="requireAdministrator"/>')

    def test_a_program_that_needs_consent_is_started_through_the_shell(self):
        sealed = self.in_temp("--run", "bin/setup.exe", "--run-arg", "/quiet", "--run-arg", "two words")
        result = self.run_in_temp(sealed, "--elevation", "consent", "--process-exit", "7")
        self.assertBoxes(result, [], code=7)
        start, = self.starts(result)
        shell, = self.shell(result)
        self.assertEqual(shell.file, start.application)
        self.assertEqual(shell.parameters, '/quiet "two words"')
        self.assertEqual(shell.folder, start.folder)
        self.assertTrue(shell.folder.startswith(winpath(self.temp) + "\\kx"), shell.folder)
        self.assertIn("shell consent=given", result.stderr)
        self.assertEqual(os.listdir(self.temp), [])
        self.assertNotIn("leak", result.stderr)

    def test_a_refused_consent_is_a_cancel(self):
        for silent in (True, False):
            with self.subTest(silent=silent):
                options = ["--silent"] if silent else []
                sealed = self.seal(self.archive, "--run", "bin/setup.exe", "--run-in-temp", *options,
                                   name="refused.exe")
                result = run(sealed, env=["TEMP=" + winpath(self.temp)], answers="ok",
                             actions=None if silent else "click:1",
                             options=["--elevation", "refuse", "--process-exit", "7"])
                self.assertEqual(result.returncode, EXIT_CANCELLED, result.stderr)
                self.assertIn("shell consent=refused", result.stderr)
                # No box about it: the person has just said no themselves.
                self.assertEqual(result.texts, [] if silent else [unzipped(5)])
                self.assertEqual(os.listdir(self.temp), [])

    def test_packages_and_scripts_go_to_the_shell(self):
        for target in ("app.msi", "install.cmd"):
            with self.subTest(target=target):
                sealed = self.in_temp("--run", target, "--run-arg", "/qn", name="p.exe")
                result = self.run_in_temp(sealed, "--process-exit", "9")
                self.assertBoxes(result, [], code=9)
                self.assertEqual(self.starts(result), [])
                shell, = self.shell(result)
                self.assertEqual(shell.file, shell.folder + "\\" + target)
                self.assertEqual(shell.parameters, "/qn")
                self.assertEqual(shell.verb, "(null)")
                self.assertEqual(os.listdir(self.temp), [])

    def test_the_private_folder_outlives_a_hand_off(self):
        for elevation in ([], ["--elevation", "consent"]):
            with self.subTest(shell=bool(elevation)):
                sealed = self.in_temp("--run", "bin/setup.exe")
                result = self.run_in_temp(sealed, "--child-lifetime", "5000", "--process-exit", "4",
                                          *elevation)
                # The exit code is the first program's, the child's folder was there to its end.
                self.assertBoxes(result, [], code=4)
                self.assertIn("process child-start job=yes", result.stderr)
                self.assertIn("process child-exit folder=present", result.stderr)
                self.assertEqual(os.listdir(self.temp), [])
                self.assertNotIn("leak", result.stderr)

    def test_a_link_planted_in_the_private_folder_leaves_its_target_alone(self):
        outside = self.tree({"keep.txt": b"keep", "deep/keep2.txt": b"keep2"}, name="outside")
        for target in (outside, os.path.join(outside, "keep.txt")):
            with self.subTest(target=target):
                sealed = self.in_temp("--run", "bin/setup.exe")
                result = self.run_in_temp(sealed, "--plant-link", "0link=" + target)
                self.assertBoxes(result, [])
                self.assertIn("process plant link=\"0link\" made=yes", result.stderr)
                self.assertEqual(read_bytes(os.path.join(outside, "keep.txt")), b"keep")
                self.assertEqual(read_bytes(os.path.join(outside, "deep", "keep2.txt")), b"keep2")
                self.assertEqual(os.listdir(self.temp), [])

    def test_names_outside_the_code_page_are_removed_too(self):
        names = ["\u65e5\u672c\u8a9e/\u30c7\u30fc\u30bf.txt", "caf\u00e9.txt", "\u0436\u0443\u0440.txt",
                 "bin/setup.exe"]
        archive = self.python_zip([(name, b"x") for name in names], "names.zip")
        sealed = self.seal(archive, "--silent", "--run-in-temp", "--run", "bin/setup.exe")
        result = self.run_in_temp(sealed, "--child-lifetime", "1000")
        self.assertBoxes(result, [])
        self.assertIn("process child-exit folder=present", result.stderr)
        self.assertEqual(os.listdir(self.temp), [])

    def test_the_users_arguments_and_the_folder_reach_the_program(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent", "--overwrite",
                           "--run", "bin/setup.exe", "--run-arg", "/D={folder}", "--run-arg", "{folder}",
                           "--run-pass-args")
        program = winpath(os.path.join(self.out, "bin", "setup.exe"))
        folder = winpath(self.out)
        cases = [
            # (tail, arguments the program gets after the builder's)
            ([], ""),
            (["--", "/VERYSILENT", '"a b"'], ' /VERYSILENT "a b"'),
            (["/S"], ""),                       # without "--" the tail is the self-extractor's
            (["--", "-info", "x"], " -info x"),  # -info after "--" is the program's
        ]
        for tail, extra in cases:
            with self.subTest(tail=tail):
                result = run(sealed, tail=tail, options=["--process-exit", "3"])
                self.assertBoxes(result, [], code=3)
                start, = self.starts(result)
                self.assertEqual(start.command, '"%s" "/D=%s" "%s"%s' % (program, folder, folder, extra))
        # -auto with its folder before "--": the folder ends where "--" begins.
        other = self.out_folder("other")
        result = run(sealed, tail=["-auto", winpath(other), "--", "/S"], options=["--process-exit", "3"])
        start, = self.starts(result)
        self.assertEqual(start.application, winpath(os.path.join(other, "bin", "setup.exe")))
        self.assertTrue(start.command.endswith(" /S"), start.command)
        # A root folder keeps its backslash inside the quotes.
        root = self.seal(self.archive, "--silent", "--run", "bin/setup.exe", "--run-arg", "{folder}",
                         name="root.exe")
        drive = self.out_folder("drive")
        result = run(root, tail=["-auto", "Q:\\"], drives=["Q=" + drive], options=["--process-exit", "0"])
        start, = self.starts(result)
        self.assertEqual(start.command, '"Q:\\bin\\setup.exe" "Q:\\\\"')

    def test_without_the_builders_leave_the_tail_stays_the_self_extractors(self):
        sealed = self.seal(self.archive, "--folder", winpath(self.out), "--silent", "--overwrite",
                           "--run", "bin/setup.exe", "--run-arg", "{folder}x")
        result = run(sealed, tail=["--", "/S"], options=["--process-exit", "0"])
        start, = self.starts(result)
        program = winpath(os.path.join(self.out, "bin", "setup.exe"))
        self.assertEqual(start.command, '"%s" "%sx"' % (program, winpath(self.out)))

    def test_bad_targets_end_clearly_and_leave_nothing_in_temp(self):
        # A stored path changed after sealing (no image check) to a folder of the archive and to
        # a file it does not hold: nothing was written there by this run, nothing starts.
        archive = self.python_zip(self.FILES + [("setupdir/x.txt", b"x")], "bad.zip")
        sealed = self.seal(archive, "--run-in-temp", "--silent", "--no-crc", "--run", "bin/setup.exe")
        data = read_bytes(sealed)
        for changed in (b"setupdir|\0\0\0\0\0", b"setup.exe|\0\0\0\0"):
            with self.subTest(changed=changed):
                at = data.find(b"bin/setup.exe|", Record(sealed).settings_offset)
                write_bytes(sealed, data[:at] + changed + data[at + len(changed):])
                result = self.run_in_temp(sealed, "--process-exit", "7")
                self.assertBoxes(result, [], code=EXIT_RUN_FAILED)
                self.assertEqual(self.starts(result) + self.shell(result), [])
                self.assertEqual(os.listdir(self.temp), [])
        # A program that crashes: its code is passed on.
        sealed = self.in_temp("--run", "bin/setup.exe")
        result = self.run_in_temp(sealed, "--process-exit", str(0xC0000005))
        self.assertEqual(self.starts(result)[0].kind, "process")
        self.assertEqual(result.returncode, 0xC0000005 & 0xFF, result.stderr)
        self.assertEqual(os.listdir(self.temp), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
