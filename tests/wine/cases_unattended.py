"""Scripted and installer use of the real stub under Wine: the exit code the caller sees for
each way a run ends, the builder's silent mode (no window ever waits), and a program of the
archive run after unzipping (probe.exe, which records what it was given and exits with 7)."""
import ntpath
import os
import shutil
import struct
import subprocess

from winetest import (CAPTION, case, check, patch, private_folders, quote, read_probe, stub_record,
                      winpath, wrong_password_for)

MAIN = CAPTION + " - "
HUGE = 48 * 1024 * 1024  # zeros: deflated to almost nothing, about a second of output


def start(exe, tail=""):
    return "start " + quote('"%s"%s' % (winpath(exe), tail))


def wait_main():
    return "waitsub #32770 %s 20000" % quote(MAIN)


def wait_box():
    return "wait #32770 %s 60000" % quote(CAPTION)


def texts(t):
    return [w["text"] for w in t.boxes()]


def flip_entry_byte(s, exe, name):
    """Changes one data byte of the entry `name` (stored) in a sealed file."""
    data = open(exe, "rb").read()
    at = data.find(b"PK\x03\x04", stub_record(exe)["ArchiveOffset"])
    while at >= 0:
        name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
        if data[at + 30:at + 30 + name_length] == name.encode():
            offset = at + 30 + name_length + extra_length
            patch(exe, offset, bytes([data[offset] ^ 0x01]))
            return
        at = data.find(b"PK\x03\x04", at + 4)
    check(False, "no entry %s in %s" % (name, exe))


@case
def each_ending_has_its_exit_code(s):
    """-auto FOLDER as a script runs it: success 0, a CRC failure 2 (after its box), a wrong
    password 4, a user's abort 1, a damaged self-extractor 3."""
    files = {"a.txt": "first\r\n", "b.txt": "second " * 100}
    archive = s.zip("plain", files, tool="python")
    stored = s.path("stored.zip")
    subprocess.run(["zip", "-q", "-0", "-r", "-X", stored, "."], cwd=s.tree("stored-src", files),
                   check=True)
    secret = s.path("secret.zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-P", "right", secret, "."],
                   cwd=s.tree("secret-src", files), check=True)
    huge = s.zip("huge", [("zeros.bin", bytes(HUGE)), ("after.txt", "after\r\n")])

    ok = s.seal(archive, "ok.exe")
    crc = s.seal(stored, "crc.exe")
    flip_entry_byte(s, crc, "b.txt")
    password = s.seal(secret, "password.exe", "--password-prompt")
    abort = s.seal(huge, "abort.exe")
    damaged = s.seal(archive, "damaged.exe")
    record = stub_record(damaged)
    data = open(damaged, "rb").read()
    patch(damaged, record["SettingsOffset"] + 1, bytes([data[record["SettingsOffset"] + 1] ^ 0x20]))

    def tail(name):
        return ' -auto "%s"' % winpath(s.path("out-" + name))

    # (name, program, steps after the start, exit code, box texts)
    table = [
        ("success", ok, ["nowindow 30000"], 0, []),
        ("crc", crc, [wait_box(), "click 1", "nowindow 15000"], 2, ["ZIP damaged"]),
        ("password", password, ["wait #32770 %s 20000" % quote(CAPTION + " - Password"), "type 402 " + quote(wrong_password_for(secret)),
                                "click 1", wait_box(), "click 1", "nowindow 15000"], 4,
         ["Incorrect password specified"]),
        # Close clicked right behind Unzip arrives while the run writes its first blocks.
        ("abort", abort, [wait_main(), "settext 106 " + quote(winpath(s.path("out-abort"))),
                          "click 1", "mouseclick 2", wait_box(), "click 6", "nowindow 60000"], 1,
         ["Abort unzip operation?"]),
        ("damaged", damaged, [wait_box(), "click 1", "nowindow 15000"], 3,
         ["Kestro Self-Extractor header corrupt."]),
    ]
    for name, exe, steps, code, expected in table:
        t = s.drive([start(exe, "" if name == "abort" else tail(name))] + steps + ["exit 10000"],
                    name=name, timeout=180)
        check(t.ended_ok(), "%s: the run did not end:\n%s" % (name, t.text))
        check(t.exit_code() == code, "%s: exit code %s, expected %d\n%s" % (name, t.exit_code(), code, t.text))
        shown = texts(t)
        check(len(shown) == len(expected) and all(x.startswith(e) for x, e in zip(shown, expected)),
              "%s: boxes %s, expected %s" % (name, shown, expected))


@case
def silent_runs_never_wait(s):
    """--silent: an existing file is overwritten (--overwrite) or skipped as packaged, a
    damaged entry and a missing password end the run with their codes; no window ever waits
    (the run ends by itself within the time given)."""
    files = {"a.txt": "new a\r\n", "b.txt": "new b " * 200}
    src = s.tree("src", files)
    stored = s.path("stored.zip")
    subprocess.run(["zip", "-q", "-0", "-r", "-X", stored, "."], cwd=src, check=True)
    secret = s.path("secret.zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-P", "right", secret, "."], cwd=src, check=True)

    def prepared(name, old=True):
        out = s.path("out-" + name)
        os.makedirs(out, exist_ok=True)
        if old:
            for file_name in files:
                with open(os.path.join(out, file_name), "w") as f:
                    f.write("old")
        return out

    # (name, archive, options, damaged entry, existing files, exit code, expected a.txt)
    table = [
        ("overwrite", stored, ["--overwrite", "--message", "Install?"], None, True, 0, "new a\r\n"),
        ("skip", stored, [], None, True, 0, "old"),
        ("damaged", stored, ["--overwrite"], "b.txt", True, 2, None),
        ("nopassword", secret, ["--password-prompt"], None, False, 4, None),
        ("nopassword-noflag", secret, [], None, False, 4, None),
    ]
    for name, archive, options, damage, old, code, expected in table:
        out = prepared(name, old)
        # The builder refuses a silent file with a password to ask; sealed anyway, it fails
        # without asking.
        exe = s.seal(archive, name + ".exe", "--silent", "--folder", winpath(out),
                     "--allow-contradictions", *options)
        if damage:
            flip_entry_byte(s, exe, damage)
        t = s.drive([start(exe), "nowindow 30000", "exit 5000"], name=name, timeout=60)
        check(t.ended_ok(), "%s: the run did not end by itself:\n%s" % (name, t.text))
        check(t.exit_code() == code, "%s: exit code %s, expected %d\n%s" % (name, t.exit_code(), code, t.text))
        # A silent file of this builder shows no window at all (cases_face.py watches every
        # moment); the main dialog is let pass here, as files of earlier builders showed it
        # (it may be caught before its caption is set); anything else is a box or dialog that
        # would wait for a person.
        main = MAIN + name + ".exe"
        shown = t.boxes() + [w for w in t.windows() if w["caption"] not in ("", main)]
        check(not shown, "%s: windows shown: %s" % (name, shown))
        if expected is not None:
            with open(os.path.join(out, "a.txt"), newline="") as f:
                content = f.read()
            check(content == expected, "%s: a.txt holds %r" % (name, content))


def probe_archive(s, name, extra=None):
    files = {"data.txt": "data\r\n", "tools/readme.txt": "readme\r\n"}
    files.update(extra or {})
    src = s.tree(name + "-src", files)
    os.makedirs(os.path.join(src, "bin"), exist_ok=True)
    shutil.copy(os.path.join(s.bin, "probe.exe"), os.path.join(src, "bin", "probe.exe"))
    archive = s.path(name + ".zip")
    # stored, so that a byte can be changed in the cases that need a damaged entry
    subprocess.run(["zip", "-q", "-0", "-r", "-X", archive, "."], cwd=src, check=True)
    return archive


def unix_of(s, path):
    """The unix path of a C: path inside the prefix."""
    check(path[:3].upper() == "C:\\", "not a C: path: %s" % path)
    return os.path.join(s.prefix, "drive_c", *path[3:].split("\\"))


@case
def installer_runs_the_program_and_passes_its_code(s):
    """--run bin/probe.exe with arguments: started by full path in the unzip folder, that
    folder current, the arguments as given; the self-extractor exits with the probe's 7. With
    --run-in-temp the files go to a fresh private folder under TEMP, gone afterwards."""
    archive = probe_archive(s, "setup")
    args = ["--run", "bin/probe.exe", "--run-arg", "/quiet", "--run-arg", "two words",
            "--run-arg", 'q"x']
    for name, options in (("folder", []), ("temp", ["--run-in-temp"])):
        record = s.path("probe-%s.txt" % name)
        out = s.path("out-" + name)
        exe = s.seal(archive, name + ".exe", "--silent", "--folder", winpath(out), *args, *options,
                     *(["--allow-contradictions"] if options else []))
        s.env["KESTRO_PROBE_OUT"] = winpath(record)
        try:
            t = s.drive([start(exe), "nowindow 30000", "exit 10000"], name=name, timeout=60)
        finally:
            del s.env["KESTRO_PROBE_OUT"]
        check(t.ended_ok() and t.exit_code() == 7, "%s: exit code %s\n%s" % (name, t.exit_code(), t.text))
        got = read_probe(record)
        check(got is not None, "%s: the probe did not run" % name)
        folder = got["folder"].rstrip("\\")
        check(got["self"].lower() == (folder + "\\bin\\probe.exe").lower(), "%s: probe %s" % (name, got))
        check(got["line"] == '"%s" /quiet "two words" "q\\"x"' % got["self"] or
              got["line"].endswith(' /quiet "two words" "q\\"x"'), "%s: command line %r" % (name, got["line"]))
        check(got["data"] == "yes", "%s: the files were not in the probe's folder" % name)
        if name == "folder":
            check(folder.lower() == winpath(out).lower(), "folder: ran in %s" % folder)
            check(os.path.exists(os.path.join(out, "data.txt")), "folder: the files are gone")
        else:
            check(ntpath.basename(folder.lower()).startswith("kx") and "temp" in folder.lower(),
                  "temp: ran in %s" % folder)
            check(not os.path.exists(unix_of(s, folder)), "temp: %s is still there" % folder)
            check(not os.path.exists(out), "temp: the unzip-to folder was used")


@case
def installer_runs_nothing_after_a_failed_run(s):
    """A damaged entry stops the run: the probe never starts, the private folder goes, and
    the exit code is that of the failure. Interactive: the probe starts after the success box."""
    archive = probe_archive(s, "setup")
    record = s.path("probe.txt")
    exe = s.seal(archive, "damaged.exe", "--silent", "--run", "bin/probe.exe", "--run-in-temp")
    flip_entry_byte(s, exe, "tools/readme.txt")
    s.env["KESTRO_PROBE_OUT"] = winpath(record)
    try:
        temp_before = private_folders(s)
        t = s.drive([start(exe), "nowindow 30000", "exit 10000"], name="damaged", timeout=60)
        check(t.ended_ok() and t.exit_code() == 2, "damaged: exit code %s\n%s" % (t.exit_code(), t.text))
        check(read_probe(record) is None, "damaged: the probe ran after a failed run")
        temp_after = private_folders(s)
        check(temp_after == temp_before, "damaged: private folders left: %s" % (temp_after - temp_before))

        # The dialog: Unzip, the success box, then the probe; its 7 comes back.
        out = s.path("out-dialog")
        exe = s.seal(archive, "dialog.exe", "--folder", winpath(out), "--run", "bin/probe.exe")
        t = s.drive([start(exe), wait_main(), "click 1", wait_box(), "click 1", "nowindow 30000",
                     "exit 10000"], name="dialog", timeout=90)
        check(t.ended_ok() and t.exit_code() == 7, "dialog: exit code %s\n%s" % (t.exit_code(), t.text))
        check(texts(t) == ["3 file(s) unzipped successfully"], "dialog: boxes %s" % texts(t))
        check(read_probe(record) is not None, "dialog: the probe did not run")
    finally:
        del s.env["KESTRO_PROBE_OUT"]


@case
def installer_path_leaving_the_folder_is_refused(s):
    """kestro-seal refuses a --run path that leaves the folder; a sealed file whose stored
    path was changed to leave it is refused by the stub too (error box, exit code 5), and
    nothing runs."""
    archive = probe_archive(s, "setup")
    for bad in ("../bin/probe.exe", "C:\\bin\\probe.exe", "\\bin\\probe.exe", "bin/../../probe.exe"):
        result = subprocess.run([s.seal_tool, "--stub", s.stub, "--run", bad, "-o", s.path("bad.exe"),
                                 archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(result.returncode != 0, "kestro-seal took --run %s" % bad)
        check(not os.path.exists(s.path("bad.exe")), "kestro-seal wrote a file for --run %s" % bad)
    # The settings block is covered by the image check: seal without it, then change the path.
    out = s.path("out")
    exe = s.seal(archive, "changed.exe", "--no-crc", "--auto", "--folder", winpath(out),
                 "--run", "bin/probe.exe")
    data = open(exe, "rb").read()
    at = data.find(b"bin/probe.exe|", stub_record(exe)["SettingsOffset"])
    check(at > 0, "no run-after command in the settings block")
    patch(exe, at, b"../probe.exe|\x00")
    record = s.path("probe.txt")
    shutil.copy(os.path.join(s.bin, "probe.exe"), s.path("probe.exe"))  # what ../ would reach
    s.env["KESTRO_PROBE_OUT"] = winpath(record)
    try:
        t = s.drive([start(exe), wait_box(), "click 1", "nowindow 15000", "exit 10000"],
                    name="changed", timeout=60)
    finally:
        del s.env["KESTRO_PROBE_OUT"]
    check(t.ended_ok() and t.exit_code() == 5, "changed: exit code %s\n%s" % (t.exit_code(), t.text))
    check(texts(t) == ["Error 161 running command ../probe.exe"], "changed: boxes %s" % texts(t))
    check(read_probe(record) is None, "changed: a program ran")
