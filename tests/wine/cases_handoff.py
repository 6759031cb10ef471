"""Help, About and Run Kestro under Wine. Run Kestro starts the archiver that the registry
names (HKCR\\kestro\\shell\\open\\command); a small program, recorder.exe, stands in for it and
writes down the command line it was given. Every box is checked for its exact text, buttons,
icon and owner, and the program for exit code 0."""
import os
import re
import shutil
import subprocess
import time

from winetest import CAPTION, case, check, quote, winpath

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN = CAPTION + " - "
ARCHIVER_KEY = "HKEY_CLASSES_ROOT\\kestro"
HELP = ("To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
        "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
        "exist.\n\nYou can also unzip this file with a standard zip utility like Kestro or PKUNZIP.")


def catalogue_text(index):
    """Entry INDEX of the message catalogue as the source file gives it (ASCII entries)."""
    text = None
    for line in open(os.path.join(HERE, "..", "..", "resources", "catalogue.txt"), encoding="ascii"):
        found = re.match(r"(\d+)\s", line)
        if found:
            if text is not None:
                break
            if int(found.group(1)) != index:
                continue
            text = ""
        elif text is None or not line.startswith((" ", "\t")):
            continue
        for part in re.findall(r'"((?:[^"\\]|\\.)*)"', line):
            text += re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), part)
    check(text, "no catalogue entry %d" % index)
    return text


NOT_FOUND = catalogue_text(27)
ABOUT = catalogue_text(43)


def start(command):
    return "start " + quote(command)


def wait_main():
    return "waitsub #32770 %s 20000" % quote(MAIN)


def wait_box():
    return "wait #32770 %s 20000" % quote(CAPTION)


def set_archiver(s, value):
    """Writes the archiver command into the registry, or removes the key when value is None."""
    reg = s.path("archiver.reg")
    lines = ["REGEDIT4", "", "[-%s]" % ARCHIVER_KEY, ""]
    if value is not None:
        escaped = value.replace("\\", "\\\\").replace('"', '\\"')
        lines += ["[%s\\shell\\open\\command]" % ARCHIVER_KEY, '@="%s"' % escaped, ""]
    with open(reg, "w", newline="\r\n", encoding="latin-1") as out:
        out.write("\n".join(lines))
    code = s.wine_run(["regedit", "/S", winpath(reg)], s.path("regedit.log"), 60)
    check(code == 0, "regedit failed")


def recorder(s, path):
    """A copy of the recorder at PATH; returns the file it will write its command line to."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(os.path.join(s.bin, "recorder.exe"), path)
    record = path + ".cmdline"
    if os.path.exists(record):
        os.remove(record)
    return record


def recorded(record, seconds=15):
    """The command line the recorder wrote, or None when it did not run."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if os.path.exists(record):
            return open(record, "rb").read().decode("latin-1")
        time.sleep(0.1)
    return None


def xdotool(s, *arguments):
    result = subprocess.run(["xdotool", *arguments], env=s.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, "xdotool %s failed: %s" % (" ".join(arguments), result.stdout))


def check_box(t, index, text, name):
    boxes = t.boxes()
    check(len(boxes) > index, "%s: no box %d:\n%s" % (name, index, t.text))
    box = boxes[index]
    check((box["text"], box["buttons"], box["icon"], box["owner"]) == (text, "OK", "no", "yes"),
          "%s: box %s, expected %r with OK, no icon, owned" % (name, box, text))


@case
def help_and_about_texts(s):
    """Help names the file in full, also past the 24 characters the intro text allows."""
    name = "Kestro sample with a long name.exe"
    exe = s.seal(s.zip("sample", {"readme.txt": "hello\r\n"}), name)
    t = s.drive([start('"%s"' % winpath(exe)), wait_main(), "click 104", wait_box(), "click 1",
                 wait_main(), "click 112", wait_box(), "click 1", wait_main(), "controls",
                 "click 2", "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    check(len(t.boxes()) == 2, "boxes: %s" % [b["text"] for b in t.boxes()])
    check_box(t, 0, HELP % name, "help")
    check_box(t, 1, ABOUT, "about")
    intro = t.controls()[101]["text"]
    check(intro == "To unzip all files in this self-extractor file to the specified folder press the "
          "Unzip button.", "intro text %r" % intro)


@case
def run_kestro_starts_the_archiver_with_this_file(s):
    """The registry value is the archiver's command: its program path is kept, everything
    after the first blank that follows it is replaced by this file's path in quotes. The
    dialog ends once the archiver has started."""
    exe = s.seal(s.zip("sample", {"readme.txt": "hello\r\n"}), os.path.join("my downloads", "Setup Kestro.exe"))
    quoted_exe = '"%s"' % winpath(exe)
    plain = s.path("tools", "kestro.exe")
    spaced = os.path.join(s.prefix, "drive_c", "Program Files", "Kestro Archiver", "kestro.exe")
    spaced_windows = "C:\\Program Files\\Kestro Archiver\\kestro.exe"
    # (name, registry value, recorder, expected command line)
    table = [("placeholder", '%s "%%1"' % winpath(plain), plain, winpath(plain) + " " + quoted_exe),
             ("arguments", '%s /open "%%1" /x' % winpath(plain), plain, winpath(plain) + " " + quoted_exe),
             ("no arguments", winpath(plain), plain, winpath(plain) + " " + quoted_exe),
             # the longest value that the 261-byte buffer holds with its NUL
             ("longest value", winpath(plain) + " /" + "x" * (258 - len(winpath(plain))), plain,
              winpath(plain) + " " + quoted_exe),
             # a quoted program path keeps its blanks: the arguments begin after its closing quote
             ("quoted path", '"%s" "%%1"' % spaced_windows, spaced, '"%s" %s' % (spaced_windows, quoted_exe))]
    try:
        for name, value, program, expected in table:
            record = recorder(s, program)
            set_archiver(s, value)
            t = s.drive([start(quoted_exe), wait_main(), "click 113", "nowindow 15000", "exit 5000"],
                        name=name.replace(" ", "-"))
            check(t.ended_ok() and t.exit_code() == 0, "%s: the dialog did not end:\n%s" % (name, t.text))
            check(not t.boxes(), "%s: boxes shown: %s" % (name, [b["text"] for b in t.boxes()]))
            command = recorded(record)
            check(command == expected, "%s: the archiver got %r, expected %r" % (name, command, expected))
    finally:
        set_archiver(s, None)
        shutil.rmtree(os.path.dirname(spaced), ignore_errors=True)


@case
def run_kestro_for_a_spanned_set(s):
    """For a set whose last disk holds the .zip, the archiver is given that file's name; with
    .EXE parts, the program's own name."""
    archive = s.zip("sample", {"readme.txt": "hello\r\n", "data.bin": os.urandom(80_000)})
    disk_size = os.path.getsize(s.stub) // 1024 + 16
    program = s.path("tools", "kestro.exe")
    # (name, seal options, the file the archiver is given)
    table = [("zip parts", [], "A:\\SET.zip"), ("exe parts", ["--last-disk-exe"], "A:\\SET.exe")]
    try:
        for name, options, given in table:
            disks = s.path(name.replace(" ", "-"))
            s.seal(archive, "SET.EXE", "--span", "%dk" % disk_size, "--span-dir", disks, *options)
            record = recorder(s, program)
            set_archiver(s, '%s "%%1"' % winpath(program))
            s.swap_disk("a", os.path.join(disks, "disk1"))
            try:
                t = s.drive([start("A:\\SET.EXE"), wait_main(), "click 113", "nowindow 15000", "exit 5000"],
                            name=name.replace(" ", "-"))
            finally:
                s.swap_disk("a")
            check(t.ended_ok() and t.exit_code() == 0, "%s: the dialog did not end:\n%s" % (name, t.text))
            check(not t.boxes(), "%s: boxes shown: %s" % (name, [b["text"] for b in t.boxes()]))
            command = recorded(record)
            expected = '%s "%s"' % (winpath(program), given)
            check(command == expected, "%s: the archiver got %r, expected %r" % (name, command, expected))
    finally:
        set_archiver(s, None)


@case
def run_kestro_without_the_archiver(s):
    """No command in the registry, an empty one or one with no program before its first
    blank, one too long for the program to read, or Shift held while Run Kestro is clicked
    (whatever the registry holds), show the not-found notice; a command that cannot be started shows
    nothing. In each case the dialog stays open and the archiver is not run."""
    exe = s.seal(s.zip("sample", {"readme.txt": "hello\r\n"}), "sfx.exe")
    program = s.path("tools", "kestro.exe")
    missing = s.path("nowhere", "kestro.exe")
    value = '%s "%%1"' % winpath(program)
    # (name, registry value, steps that press Run Kestro, notice shown)
    answer = [wait_box(), "click 1", wait_main()]
    # Shift is held on the X server (xdotool): Wine takes the modifier keys from the X key
    # map whenever a window gets the focus, so a key pressed by SendInput alone would be
    # released again by the click's focus change.
    shift = ["hold shiftdown", "mouseclick 113", wait_box(), "hold shiftup"] + answer[1:]
    holds = {"shiftdown": lambda: xdotool(s, "keydown", "shift"), "shiftup": lambda: xdotool(s, "keyup", "shift")}
    table = [("no key", None, ["click 113"] + answer, True),
             ("shift", value, shift, True),
             # one character more than the 261-byte buffer holds with the NUL
             ("too long", value + " /" + "x" * (259 - len(value)), ["click 113"] + answer, True),
             # nothing to start: not this file again, but the notice
             ("empty value", "", ["click 113"] + answer, True),
             ("blank first", ' "%1"', ["click 113"] + answer, True),
             ("cannot start", '%s "%%1"' % winpath(missing), ["click 113"], False)]
    try:
        for name, value, press, notice in table:
            record = recorder(s, program)
            set_archiver(s, value)
            steps = [start('"%s"' % winpath(exe)), wait_main()] + press
            # the dialog stays, and nothing else shows
            steps += ["noother 1000", "controls", "click 2", "nowindow 15000", "exit 5000"]
            try:
                t = s.drive(steps, name=name.replace(" ", "-"), holds=holds)
            finally:
                xdotool(s, "keyup", "shift")
            check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
            if notice:
                check_box(t, 0, NOT_FOUND, name)
            check(len(t.boxes()) == (1 if notice else 0), "%s: boxes %s" % (name, [b["text"] for b in t.boxes()]))
            unexpected = [w for w in t.windows() if w["unexpected"]]
            check(not unexpected, "%s: windows shown: %s" % (name, unexpected))
            # a start would have come before the second of "noother": no need to wait long
            check(recorded(record, 0.2) is None, "%s: the archiver was started" % name)
    finally:
        set_archiver(s, None)
    check(NOT_FOUND.startswith("Kestro not found on your system.\n\n"), "notice %r" % NOT_FOUND)

