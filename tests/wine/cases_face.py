"""The packager's face under Wine: a silent run that shows nothing at any moment (the X
display is polled while it runs, besides the driver's own window list), the progress-only
window, UTF-8 texts shown exactly on a code page 1252 system (read back through the
wide-character calls) and a Japanese folder unzipped there byte for byte, the plain dialog with the packager's caption and icon, and variables
in the default folder. Screenshots land in the artifacts folder."""
import glob
import os
import subprocess
import sys
import threading
import time

from winetest import CAPTION, case, check, compare_trees, quote, stub_record, winpath

from cases_unattended import flip_entry_byte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seal"))
from pe_resources import icon_file  # noqa: E402

HUGE = 48 * 1024 * 1024  # zeros: deflated to almost nothing, about a second of output
LONG = 12 * HUGE  # a few seconds: long enough to look at the window and close it
GERMAN = "Größenrechner Setup"
JAPANESE = "ゼブラ設定ツール"


def start(exe, tail=""):
    return "start " + quote('"%s"%s' % (winpath(exe), tail))


def utf8(value):
    """A driver string (bytes printed as \\xNN, read back as latin-1) as the text it is."""
    return value.encode("latin-1").decode("utf-8")


def wtexts(t):
    return {int(f["id"]): utf8(f["value"]) for f in map(_fields, t.lines) if f.get("kind") == "wtext"}


def _fields(line):
    from winetest import fields
    found = fields(line)
    if line.startswith("wtext "):
        found["kind"] = "wtext"
    return found


class XWatch:
    """Lists the viewable windows of the X display every 50 ms while a run goes on: every
    window of the program that was ever mapped, however briefly, is caught here."""

    def __init__(self, s):
        self.env = s.env
        self.seen = set()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)

    def poll(self):
        while not self.stop.is_set():
            out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            for line in out.splitlines():
                line = line.strip()
                if not line.startswith("0x"):
                    continue
                window = line.split()[0]
                state = subprocess.run(["xwininfo", "-id", window], env=self.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True).stdout
                if "IsViewable" in state:
                    self.seen.add(line)
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)


@case
def silent_run_shows_nothing_at_any_moment(s):
    """--silent on a large archive: success, a CRC failure and a missing password end with
    their codes, and neither the window list nor the X display ever shows a window; the
    log file tells what happened."""
    files = [("zeros.bin", bytes(HUGE)), ("after.txt", "after\r\n")]
    archive = s.zip("huge", files)
    stored = s.path("stored.zip")
    subprocess.run(["zip", "-q", "-0", "-r", "-X", stored, "."], cwd=s.tree("stored-src", {
        "a.txt": "first\r\n", "b.txt": "second " * 100}), check=True)
    secret = s.path("secret.zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-P", "right", secret, "."],
                   cwd=s.tree("secret-src", {"s.txt": "secret\r\n"}), check=True)
    table = [
        ("success", archive, [], None, 0, "2 file(s) unzipped"),
        ("crc", stored, ["--overwrite"], "b.txt", 2, "ZIP damaged"),
        ("password", secret, ["--allow-contradictions"], None, 4, "Exit code 4"),
    ]
    for name, source, options, damage, code, logged in table:
        out = s.path("out-" + name)
        log = s.path("program-%s.log" % name)
        exe = s.seal(source, name + ".exe", "--silent", "--folder", winpath(out), "--log",
                     winpath(log), *options)
        if damage:
            flip_entry_byte(s, exe, damage)
        with XWatch(s) as watch:
            t = s.drive([start(exe), "nowindow 60000", "exit 5000"], name="silent-" + name, timeout=120)
            time.sleep(0.3)
        shot, colours = s.screenshot("silent-" + name)
        check(t.ended_ok() and t.exit_code() == code,
              "%s: exit code %s, expected %d\n%s" % (name, t.exit_code(), code, t.text))
        check(not t.windows(), "%s: windows in the list: %s" % (name, t.windows()))
        check(not watch.seen, "%s: X windows mapped during the run: %s" % (name, sorted(watch.seen)))
        check(colours == 1, "%s: the screen is not blank (%s)" % (name, shot))
        text = open(log, "rb").read().decode("latin-1")
        check(logged in text and ("Exit code %d" % code) in text, "%s: log:\n%s" % (name, text))
    check(os.path.getsize(os.path.join(s.path("out-success"), "zeros.bin")) == HUGE,
          "the silent run did not unzip everything")


@case
def progress_only_shows_one_window_without_buttons(s):
    """--progress-only: one small window with the title and the meter, no visible button, that
    ends by itself with 0; closing it during the run cancels it with 1, asking nothing."""
    archive = s.zip("long", [("zeros.bin", bytes(LONG)), ("after.txt", "after\r\n")])
    for name, close, code in (("done", False, 0), ("closed", True, 1)):
        out = s.path("out-" + name)
        exe = s.seal(archive, name + ".exe", "--progress-only", "--title", GERMAN,
                     "--folder", winpath(out))
        # The close comes first: the run must still be going when it arrives.
        steps = [start(exe), "waitother #32770 20000"]
        if close:
            steps += ["close", "noother 30000", "exit 10000"]
        else:
            # The window is read first, while the run surely goes on; the screenshot (a second
            # or more) after.
            steps += ["controls", "wtext -1", "wtext 101", "hold shot", "noother 60000", "exit 10000"]
        seen = {}

        def hold(name=name):
            seen["shot"] = s.screenshot("progress-only-" + name)
        t = s.drive(steps, name="progress-" + name, timeout=120, holds={"shot": hold})
        check(t.ended_ok() and t.exit_code() == code,
              "%s: exit code %s, expected %d\n%s" % (name, t.exit_code(), code, t.text))
        check(not [w for w in t.windows() if w.get("unexpected")],
              "%s: another window appeared:\n%s" % (name, t.text))
        if close:
            continue
        controls = t.controls()
        visible = sorted(i for i, c in controls.items() if c["visible"] == "1")
        check(visible == [101, 201], "%s: visible controls %s\n%s" % (name, visible, t.text))
        texts = wtexts(t)
        check(texts.get(101) == GERMAN and texts.get(-1) == GERMAN, "%s: texts %r" % (name, texts))
        check(seen["shot"][1] > 1, "%s: blank screenshot" % name)
    check(os.path.exists(os.path.join(s.path("out-done"), "after.txt")), "progress-only did not unzip")
    check(not os.path.exists(os.path.join(s.path("out-closed"), "after.txt")),
          "the closed run went on to the end")


@case
def texts_in_any_language_on_code_page_1252(s):
    """A Japanese and a German title, start-up message and folder, sealed from UTF-8, are shown
    exactly on a code page 1252 system: read back through the wide-character calls."""
    archive = s.zip("sample", {"readme.txt": "hello\r\n"})
    for name, title, message, folder in (
            ("german", GERMAN, "Grüße aus Köln: Maße 3×4", "C:\\Größen"),
            ("japanese", JAPANESE, "ようこそ。設定を始めます", "C:\\ゼブラ")):
        exe = s.seal(archive, name + ".exe", "--title", title, "--title-caption", "--message",
                     message, "--folder", folder)
        seen = {}

        def hold(name=name):
            seen["shot"] = s.screenshot("texts-" + name)
        t = s.drive([start(exe), "waitother #32770 20000", "wtext -1", "wtext 65535", "click 1",
                     "waitother #32770 20000", "wtext -1", "wtext 106", "hold shot", "click 2",
                     "noother 15000", "exit 10000"], name="texts-" + name, timeout=90,
                    holds={"shot": hold})
        check(t.ended_ok(), "%s:\n%s" % (name, t.text))
        read = [(int(f["id"]), utf8(f["value"])) for f in map(_fields, t.lines) if f.get("kind") == "wtext"]
        expected = [(-1, title), (65535, message), (-1, title), (106, folder)]
        check(read == expected, "%s: read %r, expected %r\n%s" % (name, read, expected, t.text))
        check(t.exit_code() == 0, "%s: exit %s" % (name, t.exit_code()))


@case
def a_japanese_folder_on_code_page_1252(s):
    """A Japanese default folder, and one typed into the box, on a code page 1252 system:
    every file lands byte for byte under its real name (read back from the prefix's drive_c);
    the -info text shows exactly too."""
    archive = s.zip("sample", {"readme.txt": "hello\r\n", "docs/guide.txt": "a guide\r\n" * 300,
                               "Größe.txt": "größer\r\n", "日本/語.txt": "日本語\r\n", "empty/": None})
    reference = s.unzip_reference(archive)
    drive_c = os.path.join(s.prefix, "drive_c")
    exe = s.seal(archive, "auto.exe", "--auto", "--folder", "C:\\ゼブラ\\設定")
    t = s.drive([start(exe), "noother 30000", "exit 10000"], name="japanese-auto", timeout=60)
    check(t.ended_ok() and t.exit_code() == 0, "auto run:\n" + t.text)
    check("ゼブラ" in os.listdir(drive_c), "no folder ゼブラ in drive_c: %s" % os.listdir(drive_c))
    problems = compare_trees(reference, os.path.join(drive_c, "ゼブラ", "設定"))
    check(not problems, "auto run: files differ from unzip's:\n  " + "\n  ".join(problems))

    typed = "C:\\ゼブラ\\入力"
    exe = s.seal(archive, "typed.exe", "--folder", "C:\\ゼブラ\\既定")
    t = s.drive([start(exe), "waitsub #32770 %s 20000" % quote(CAPTION + " - "), "wtext 106",
                 "wsettext 106 " + quote(typed.encode().decode("latin-1")), "wtext 106", "click 1",
                 "wait #32770 %s 60000" % quote(CAPTION), "describe", "click 1",
                 "waitsub #32770 %s 20000" % quote(CAPTION + " - "), "click 2", "exit 10000"],
                name="japanese-typed", timeout=90)
    check(t.ended_ok() and t.exit_code() == 0, "typed run:\n" + t.text)
    read = [utf8(f["value"]) for f in map(_fields, t.lines) if f.get("kind") == "wtext"]
    check(read == ["C:\\ゼブラ\\既定", typed], "the folder box read %r" % read)
    check([b["text"] for b in t.boxes()] == ["4 file(s) unzipped successfully"], "boxes %s" % t.boxes())
    problems = compare_trees(reference, os.path.join(drive_c, "ゼブラ", "入力"))
    check(not problems, "typed run: files differ from unzip's:\n  " + "\n  ".join(problems))
    check(sorted(os.listdir(os.path.join(drive_c, "ゼブラ"))) == ["入力", "設定"],
          "folders made: %s" % os.listdir(os.path.join(drive_c, "ゼブラ")))

    info = JAPANESE + " / " + GERMAN
    exe = s.seal(archive, "info.exe", "--info", info)
    t = s.drive([start(exe, " -info"), "waitother #32770 20000", "wtext 65535", "click 1", "exit 10000"],
                name="japanese-info", timeout=60)
    check(t.ended_ok() and wtexts(t).get(65535) == info, "-info:\n" + t.text)


def red_pixels(path, width=28, height=24):
    """Pure red pixels in the top-left corner of a window's screenshot: where the caption
    shows the window's small icon."""
    out = subprocess.run(["convert", path, "-crop", "%dx%d+0+0" % (width, height), "txt:-"],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return sum(1 for line in out.splitlines() if "#FF0000" in line.upper())


@case
def plain_dialog_with_the_packagers_caption_and_icon(s):
    """--plain: no Run Kestro and no About, Close and Help moved up without a gap, the
    packager's title as the caption of the dialog and of its boxes, the program's icon (a
    red one here) in the dialog's caption through WM_SETICON (with --icon alone too)."""
    archive = s.zip("sample", {"readme.txt": "hello\r\n"})
    ico = s.path("red.ico")
    with open(ico, "wb") as f:
        f.write(icon_file((255, 0, 0), sizes=(16, 32))[0])
    out = s.path("out-plain")
    exe = s.seal(archive, "plain.exe", "--plain", "--title", GERMAN, "--icon", ico,
                 "--folder", winpath(out))
    default = s.seal(archive, "default.exe", "--icon", ico, "--folder", winpath(out))
    shots = {}

    def shoot(name, caption):
        def hold():
            shots[name] = s.screenshot("plain-" + name, caption)[0]
        return hold
    t = s.drive([start(exe), "wait #32770 %s 20000" % quote(GERMAN), "move 0 0", "controls",
                 "hold shot", "click 1", "waitother #32770 20000", "describe", "click 1",
                 "waitother #32770 20000", "click 2", "noother 15000", "exit 10000"], name="plain",
                timeout=90, holds={"shot": shoot("dialog", GERMAN)})
    check(t.ended_ok() and t.exit_code() == 0, "plain run:\n" + t.text)
    controls = t.controls()
    check(113 not in controls and 112 not in controls, "Run Kestro or About still there:\n" + t.text)
    d = s.drive([start(default), "waitsub #32770 %s 20000" % quote(CAPTION + " - "), "move 0 0", "controls",
                 "hold shot", "click 2", "exit 10000"], name="default", timeout=60,
                holds={"shot": shoot("default", CAPTION + " - default.exe")})
    before = d.controls()
    check(113 in before and 112 in before, "the default dialog lost its buttons:\n" + d.text)
    boxes = t.boxes()
    check(boxes and boxes[0]["caption"] == GERMAN.encode("cp1252").decode("latin-1"),
          "box caption: %s" % boxes)
    # The icon: drawn in the caption of both (--icon alone gives it to the dialog too).
    check(red_pixels(shots["dialog"]) > 20, "no red icon in the caption: %s" % shots["dialog"])
    check(red_pixels(shots["default"]) > 20, "no red icon in the caption: %s" % shots["default"])


@case
def variables_in_the_default_folder(s):
    """%LOCALAPPDATA%\\Zebra becomes the user's folder at run time; a variable that is not set
    ends the run with a message naming it (exit code 2) and no folder is made."""
    archive = s.zip("sample", {"readme.txt": "hello\r\n"})
    exe = s.seal(archive, "vars.exe", "--auto", "--folder", "%LOCALAPPDATA%\\Zebra")
    t = s.drive([start(exe), "noother 30000", "exit 10000"], name="vars", timeout=60)
    check(t.ended_ok() and t.exit_code() == 0, "expanded run:\n" + t.text)
    # Wine's LOCALAPPDATA: the user's AppData\Local folder in the prefix.
    found = glob.glob(os.path.join(s.prefix, "drive_c", "users", "*", "AppData", "Local", "Zebra", "readme.txt"))
    check(found, "nothing under %LOCALAPPDATA%\\Zebra\n" + t.text)
    missing = s.seal(archive, "missing.exe", "--auto", "--folder", "%KESTRO_NO_SUCH_VARIABLE%\\Zebra")
    t = s.drive([start(missing), "waitother #32770 20000", "describe", "click 1", "noother 10000",
                 "exit 10000"], name="missing", timeout=60)
    check(t.ended_ok() and t.exit_code() == 2, "missing variable:\n" + t.text)
    boxes = t.boxes()
    check(boxes and "%KESTRO_NO_SUCH_VARIABLE%" in boxes[0]["text"], "the box does not name it: %s" % boxes)
    check(not [n for n in os.listdir(s.path()) if "%" in n], "a folder named after the variable was made")
