"""The password dialog and encrypted entries under Wine: what OK and Cancel do in the real
dialog, how much of a long password is taken, and what a missing, wrong or unneeded password
does to the files on disk. Archives are encrypted by Info-ZIP zip and 7-Zip."""
import os
import random
import struct
import subprocess
import zlib

from winetest import CAPTION, case, check, check_byte_passes, compare_trees, quote, winpath

PASSWORD_CAPTION = CAPTION + " - Password"
PROMPT = "This self-extracting Zip file is password protected.\n\nPlease type the &password:"
NO_PASSWORD = "No password specified"
WRONG_PASSWORD = "Incorrect password specified"
OLD_TIME = 1500000000  # 2017-07-14, for files that must stay as they were


def start(exe):
    return "start " + quote('"%s"' % winpath(exe))


def wait_main(exe):
    # exact caption: "waitsub" on the prefix would also find the password dialog
    return "wait #32770 %s 20000" % quote(CAPTION + " - " + os.path.basename(exe))


def wait_password(ms=20000):
    return "wait #32770 %s %d" % (quote(PASSWORD_CAPTION), ms)


def wait_box():
    return "wait #32770 %s 60000" % quote(CAPTION)


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(result.returncode == 0, "%s failed: %s" % (command[0], result.stdout.decode("latin-1")))


def build_archive(s, name, steps, files):
    """An archive built by Info-ZIP zip in several calls, so that encrypted and plain entries
    follow each other in the given order: steps is a list of (password or None, [names])."""
    folder = s.tree(name + ".d", files)
    archive = s.path(name + ".zip")
    for password, names in steps:
        run(["zip", "-q", "-X"] + (["-P", password] if password else []) + [archive] + names, folder)
    return archive


def unzip_reference(s, archive, password, name="reference"):
    out = s.path(name)
    run(["unzip", "-q", "-P", password, archive, "-d", out], s.case_dir)
    return out


def old_file(path, content):
    """A file already in the target folder, with a time the run must not change."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)
    os.utime(path, (OLD_TIME, OLD_TIME))


def untouched(path, content):
    return (os.path.exists(path) and open(path, "rb").read() == content and
            int(os.path.getmtime(path)) == OLD_TIME)


def boxes_of(t):
    return [(b["text"], b["buttons"]) for b in t.boxes()]


@case
def empty_ok_and_cancel_start_no_run(s):
    """OK on the empty edit leaves the dialog where it is; Cancel returns to the main dialog
    with Unzip enabled and nothing written; Close is the default button from then on, so
    Enter closes the dialog."""
    archive = build_archive(s, "sample", [("k3str#l", ["secret.txt"])], {"secret.txt": "secret\r\n"})
    exe = s.seal(archive, "sfx.exe", "--password-prompt")
    out = s.path("out")
    t = s.drive([start(exe), wait_main(exe), "settext 106 " + quote(winpath(out)), "click 1",
                 wait_password(), "controls", "click 1", "sleep 300", wait_password(1000), "controls",
                 "click 2", wait_main(exe), "controls", "key 0x0D", "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    dialogs = [w for w in t.windows() if w["caption"] == PASSWORD_CAPTION]
    check(len(dialogs) == 1, "OK on the empty edit closed the dialog or another opened: %s" % dialogs)
    before, after_ok, main = t.control_listings()
    check(before[401]["text"] == PROMPT, "prompt %r" % before[401]["text"])
    check((before[402]["text"], before[402]["class"]) == ("", "Edit"), "password edit at start %s" % before[402])
    check(after_ok[402]["visible"] == "1", "the dialog is gone after OK on the empty edit")
    check(main[1]["enabled"] == "1", "Unzip stays disabled after Cancel")
    check(main[109]["text"] == "", "status line after Cancel %r" % main[109]["text"])
    check(not t.boxes(), "boxes shown: %s" % boxes_of(t))
    check(not os.path.exists(out), "Cancel still ran the extraction")


@case
def long_and_non_ascii_passwords(s):
    """A typed password is taken as its first 254 characters: 300 typed characters open an
    archive encrypted with their first 254. Characters above 0x7F count as their ANSI bytes."""
    rng = random.Random(21)
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&()*+,-./:;<=>?@[]^_{|}~"
    long_password = "".join(rng.choice(alphabet) for _ in range(300))
    # (name, password of the archive, what is typed)
    table = [("long", long_password[:254], long_password),
             ("ansi", "gr\xfc\xdfe \x80 caf\xe9", "gr\xfc\xdfe \x80 caf\xe9")]
    files = {"readme.txt": "plain\r\n", "data/random.bin": random.Random(22).randbytes(40_000),
             "data/notes.txt": "notes\r\n" * 500}
    for name, password, typed in table:
        folder = s.tree(name + ".d", files)
        archive = s.path(name + ".zip")
        result = subprocess.run([b"zip", b"-q", b"-r", b"-X", b"-P", password.encode("latin-1"),
                                 archive.encode(), b"."], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(result.returncode == 0, "zip failed: %s" % result.stdout)
        reference = s.path("reference-" + name)
        result = subprocess.run([b"unzip", b"-q", b"-P", password.encode("latin-1"), archive.encode(),
                                 b"-d", reference.encode()], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(result.returncode == 0, "unzip failed: %s" % result.stdout)
        exe = s.seal(archive, name + ".exe", "--password-prompt")
        out = s.path("out-" + name)
        t = s.drive([start(exe), wait_main(exe), "settext 106 " + quote(winpath(out)), "click 1",
                     wait_password(), "type 402 " + quote(typed), "click 1", wait_box(), "click 1",
                     wait_main(exe), "click 2", "nowindow 15000", "exit 5000"], name=name)
        check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
        check(boxes_of(t) == [("3 file(s) unzipped successfully", "OK")], "%s: boxes %s" % (name, boxes_of(t)))
        problems = compare_trees(reference, out)
        check(not problems, "%s: files differ from unzip's:\n  %s" % (name, "\n  ".join(problems)))


@case
def missing_or_wrong_password_leaves_the_file_alone(s):
    """The password is checked before the entry's file is created: no file is made, and an
    existing file of that name stays as it was (content and time), also with "Overwrite
    files without prompting";
    entries before it stay extracted and the run ends there."""
    files = {"first.txt": "first\r\n", "secret.txt": "new secret\r\n", "last.txt": "last\r\n"}
    archive = build_archive(s, "sample", [(None, ["first.txt"]), ("k3str#l", ["secret.txt"]),
                                          (None, ["last.txt"])], files)
    wrong = next(p for p in ("wrong", "wrong2", "wrong3") if not check_byte_passes(archive, "secret.txt", p))
    # (name, sealed with the password flag, typed password, message, secret.txt there before)
    table = [("missing", False, None, NO_PASSWORD, False), ("wrong", True, wrong, WRONG_PASSWORD, True),
             ("missing-existing", False, None, NO_PASSWORD, True)]
    for name, flag, typed, message, existing in table:
        exe = s.seal(archive, name + ".exe", "--overwrite", *(["--password-prompt"] if flag else []))
        out = s.path("out-" + name)
        os.makedirs(out)
        if existing:
            old_file(os.path.join(out, "secret.txt"), b"old secret\r\n")
        steps = [start(exe), wait_main(exe), "settext 106 " + quote(winpath(out)), "click 1"]
        if typed:
            steps += [wait_password(), "type 402 " + quote(typed), "click 1"]
        # the run ends with the message, and the program with the run
        steps += [wait_box(), "click 1", "nowindow 15000", "exit 5000"]
        t = s.drive(steps, name=name)
        check(t.ended_ok() and t.exit_code() == 4, "%s: run failed:\n%s" % (name, t.text))
        check(len(t.boxes()) == 1, "%s: boxes %s" % (name, boxes_of(t)))
        box = t.boxes()[0]
        check((box["text"], box["buttons"], box["icon"], box["owner"]) == (message, "OK", "yes", "yes"),
              "%s: box %s" % (name, box))
        shown = [w["caption"] for w in t.windows() if w["caption"] == PASSWORD_CAPTION]
        check(len(shown) == (1 if flag else 0), "%s: password dialogs shown: %d" % (name, len(shown)))
        check(open(os.path.join(out, "first.txt"), "rb").read() == b"first\r\n", "%s: first.txt not extracted" % name)
        if existing:
            check(untouched(os.path.join(out, "secret.txt"), b"old secret\r\n"), "%s: secret.txt was changed" % name)
        else:
            check(not os.path.exists(os.path.join(out, "secret.txt")), "%s: secret.txt was created" % name)
        check(not os.path.exists(os.path.join(out, "last.txt")), "%s: the run went on after the message" % name)


@case
def mixed_entries_and_password_kept_for_next_run(s):
    """Plain entries around an encrypted one extract as they are. A second Unzip after a run
    whose last entry was plain asks no password and uses the one confirmed before."""
    files = {"a.txt": "plain before\r\n" * 100, "secret.bin": random.Random(31).randbytes(30_000),
             "z.txt": "plain after\r\n" * 100}
    archive = build_archive(s, "mixed", [(None, ["a.txt"]), ("k3str#l", ["secret.bin"]), (None, ["z.txt"])], files)
    reference = unzip_reference(s, archive, "k3str#l")
    exe = s.seal(archive, "sfx.exe", "--password-prompt")
    out1, out2 = s.path("out1"), s.path("out2")
    t = s.drive([start(exe), wait_main(exe), "settext 106 " + quote(winpath(out1)), "click 1",
                 wait_password(), "type 402 \"k3str#l\"", "click 1", wait_box(), "click 1",
                 wait_main(exe), "settext 106 " + quote(winpath(out2)), "click 1", wait_box(), "click 1",
                 wait_main(exe), "click 2", "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    check(boxes_of(t) == [("3 file(s) unzipped successfully", "OK")] * 2, "boxes %s" % boxes_of(t))
    shown = [w for w in t.windows() if w["caption"] == PASSWORD_CAPTION]
    check(len(shown) == 1, "password dialogs shown: %d" % len(shown))
    for out in (out1, out2):
        problems = compare_trees(reference, out)
        check(not problems, "%s differs from unzip's:\n  %s" % (os.path.basename(out), "\n  ".join(problems)))


@case
def skipped_encrypted_entry_needs_no_password(s):
    """No password was ever given (the password flag is off); the one encrypted entry is
    skipped at the overwrite prompt, so its password is never needed."""
    files = {"secret.txt": "new secret\r\n", "plain.txt": "plain\r\n"}
    archive = build_archive(s, "sample", [("k3str#l", ["secret.txt"]), (None, ["plain.txt"])], files)
    exe = s.seal(archive, "sfx.exe")
    out = s.path("out")
    old_file(os.path.join(out, "secret.txt"), b"old secret\r\n")
    t = s.drive([start(exe), wait_main(exe), "settext 106 " + quote(winpath(out)), "click 1",
                 wait_box(), "click 7", wait_box(), "click 1", wait_main(exe), "click 2",
                 "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    expected = [("File %s\\secret.txt already exists.  Overwrite file?" % winpath(out), "Yes,No,Cancel"),
                ("1 file(s) unzipped successfully", "OK")]
    check(boxes_of(t) == expected, "boxes %s" % boxes_of(t))
    check(untouched(os.path.join(out, "secret.txt"), b"old secret\r\n"), "the skipped secret.txt was changed")
    check(open(os.path.join(out, "plain.txt"), "rb").read() == b"plain\r\n", "plain.txt not extracted")


@case
def encrypted_empty_file(s):
    """An encrypted empty file is its 12-byte encryption header alone; the right password
    makes an empty file with the entry's time. Info-ZIP checks against the time (data
    descriptor), 7-Zip against the CRC."""
    folder = s.tree("files", {"empty.txt": b"", "after.txt": "after\r\n"})
    for tool, command in [("zip", ["zip", "-q", "-X", "-P", "k3str#l", "../zip.zip", "empty.txt", "after.txt"]),
                          ("7z", ["7z", "a", "-tzip", "-bd", "-y", "-pk3str#l", "-mem=ZipCrypto", "../7z.zip",
                                  "empty.txt", "after.txt"])]:
        run(command, folder)
        archive = s.path(tool + ".zip")
        data = open(archive, "rb").read()
        at = data.find(b"PK\1\2")
        while data[at + 46:at + 46 + 9] != b"empty.txt":
            at = data.find(b"PK\1\2", at + 4)
        flags, = struct.unpack_from("<H", data, at + 8)
        packed, size = struct.unpack_from("<II", data, at + 20)
        check(flags & 1 and (packed, size) == (12, 0), "%s: empty.txt stored as flags %x, %d/%d" % (tool, flags, packed, size))
        reference = unzip_reference(s, archive, "k3str#l", "reference-" + tool)
        exe = s.seal(archive, tool + ".exe", "--password-prompt")
        out = s.path("out-" + tool)
        t = s.drive([start(exe), wait_main(exe), "settext 106 " + quote(winpath(out)), "click 1",
                     wait_password(), "type 402 \"k3str#l\"", "click 1", wait_box(), "click 1",
                     wait_main(exe), "click 2", "nowindow 15000", "exit 5000"], name=tool)
        check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (tool, t.text))
        check(boxes_of(t) == [("2 file(s) unzipped successfully", "OK")], "%s: boxes %s" % (tool, boxes_of(t)))
        problems = compare_trees(reference, out)
        check(not problems, "%s: files differ from unzip's:\n  %s" % (tool, "\n  ".join(problems)))


@case
def encrypted_last_entry_asks_again(s):
    """After a run whose last entry was encrypted, every Unzip asks again. Cancel there
    starts no run; a new password replaces the one confirmed before, so a wrong one now
    stops the run at the encrypted entry."""
    files = {"a.txt": "plain\r\n", "secret.txt": "secret\r\n"}
    archive = build_archive(s, "sample", [(None, ["a.txt"]), ("k3str#l", ["secret.txt"])], files)
    wrong = next(p for p in ("wrong", "wrong2", "wrong3") if not check_byte_passes(archive, "secret.txt", p))
    exe = s.seal(archive, "sfx.exe", "--password-prompt")
    out1, out2, out3 = s.path("out1"), s.path("out2"), s.path("out3")
    t = s.drive([start(exe), wait_main(exe), "settext 106 " + quote(winpath(out1)), "click 1",
                 wait_password(), "type 402 \"k3str#l\"", "click 1", wait_box(), "click 1",
                 wait_main(exe), "settext 106 " + quote(winpath(out2)), "click 1",
                 wait_password(), "controls", "click 2",
                 wait_main(exe), "controls", "settext 106 " + quote(winpath(out3)), "click 1",
                 wait_password(), "type 402 " + quote(wrong), "click 1", wait_box(), "click 1",
                 "nowindow 15000", "exit 5000"])
    # The last run's wrong password is what the caller learns.
    check(t.ended_ok() and t.exit_code() == 4, "run failed:\n" + t.text)
    check(boxes_of(t) == [("2 file(s) unzipped successfully", "OK"), (WRONG_PASSWORD, "OK")],
          "boxes %s" % boxes_of(t))
    shown = [w for w in t.windows() if w["caption"] == PASSWORD_CAPTION]
    check(len(shown) == 3, "password dialogs shown: %d" % len(shown))
    second, main = t.control_listings()
    check(second[402]["text"] == "", "the second dialog starts with %r" % second[402]["text"])
    check(main[1]["enabled"] == "1", "Unzip disabled after Cancel")
    check(open(os.path.join(out1, "secret.txt"), "rb").read() == b"secret\r\n", "first run: secret.txt")
    check(not os.path.exists(out2), "Cancel on the second dialog still ran")
    check(os.path.exists(os.path.join(out3, "a.txt")) and not os.path.exists(os.path.join(out3, "secret.txt")),
          "third run: %s" % sorted(os.listdir(out3)))
