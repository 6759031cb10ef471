"""Names under the code pages of real Windows systems, through the real stub under Wine:
double-byte names whose second byte is 0x5C under 932 (made, then made again over
themselves), device-name look-alikes under 932 and 1252, names without the UTF-8 mark in the
OEM code page as the archivers of Windows write them (Python's cp437 test archive, the
shell's code page 850) and the same bytes under 932, and a program saved under a name the
ANSI code page cannot hold."""
import os
import shutil
import sys

from winetest import CAPTION, case, check, quote, winpath

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "whole"))
from kestro import handmade_zip  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON_CP437 = os.path.join(ROOT, "tests", "data", "zip_cp437_header.zip")

# Double-byte characters of 932 whose second byte is 0x5C: 表 ソ 能 十 予.
TRAIL_5C = ["表/ソ.txt", "能力/十字/予定.txt", "ソ十.txt"]
CP850_NAMES = ["Größe.txt", "Ørsted/ñandú.txt", "╔═╗ box.txt", "ı.txt"]
CP850_ALSO_932 = ["Größe.txt", "╔═╗ box.txt", "ı.txt"]
# Written by the shell under 850, the same bytes in 437: right on a 1252/437 system too.
CP850_ALSO_437 = ["Größe.txt", "Ñandú/café.txt", "╔═╗ box.txt"]


def start(exe, tail=""):
    return "start " + quote('"%s"%s' % (winpath(exe), tail))


def wait_box():
    return "wait #32770 %s 60000" % quote(CAPTION)


def files_under(out):
    return sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)


def run_auto(s, exe, out, name, env=None, answers=()):
    """-auto into OUT; each answer clicks a button of the next box. Returns the transcript."""
    steps = [start(exe, ' -auto "%s"' % winpath(out))]
    for button in answers:
        steps += [wait_box(), "click %d" % button]
    t = s.drive(steps + ["nowindow 60000", "exit 5000"], name=name, env=env)
    check(t.ended_ok(), "%s: run failed:\n%s" % (name, t.text))
    return t


def check_files(label, out, expected):
    """expected: {relative name: bytes}; the folder holds exactly these."""
    found = files_under(out)
    check(found == sorted(expected), "%s: files %s, expected %s" % (label, found, sorted(expected)))
    for name, data in expected.items():
        with open(os.path.join(out, name), "rb") as f:
            check(f.read() == data, "%s: %s holds the wrong bytes" % (label, name))


@case
def names_ending_in_5c_under_932(s):
    """Unmarked (932 bytes) and UTF-8 names with 0x5C trail bytes, in folders and files: made,
    then made again over themselves with the question asked for each, Yes overwriting."""
    env = s.locale_env("ja_JP.UTF-8")
    for label, flags, encode in (("unmarked", 0, lambda n: n.encode("cp932")),
                                 ("utf8", 0x800, lambda n: n.encode())):
        archive = handmade_zip(s.path("5c-%s.zip" % label), [
            dict(name=encode(n), data=b"new " + n.encode(), flags=flags) for n in TRAIL_5C])
        exe = s.seal(archive, "5c-%s.exe" % label)
        out = s.path("out-5c-" + label)
        t = run_auto(s, exe, out, "5c-" + label, env=env)
        check(t.exit_code() == 0 and not t.boxes(), "%s: first run: %s\n%s" % (label, t.exit_code(), t.text))
        check_files(label, out, {n: b"new " + n.encode() for n in TRAIL_5C})
        for n in TRAIL_5C:
            with open(os.path.join(out, n), "wb") as f:
                f.write(b"old")
        # Again: Yes, Yes, No.
        t = run_auto(s, exe, out, "5c-again-" + label, env=env, answers=(6, 6, 7))
        texts = [b["text"] for b in t.boxes()]
        # (The driver reads the boxes in the ANSI page: 932 bytes, shown one byte a character.)
        expected = [("File %s\\%s already exists.  Overwrite file?" % (winpath(out), n.replace("/", "\\")))
                    .encode("cp932").decode("latin-1") for n in TRAIL_5C]
        check(texts == expected and t.exit_code() == 0, "%s: second run: %s %s\n%s" % (
            label, t.exit_code(), texts, t.text))
        check_files(label + " again", out, {TRAIL_5C[0]: b"new " + TRAIL_5C[0].encode(),
                                            TRAIL_5C[1]: b"new " + TRAIL_5C[1].encode(),
                                            TRAIL_5C[2]: b"old"})


@case
def device_look_alikes_by_code_page(s):
    """COM with byte 0xB9 is COMｹ under 932, a file; COM with C2 B9 and no mark is an OEM
    name (COM┬╣) under 1252, a file; COM¹ marked UTF-8 is the port under 1252, refused."""
    cases = [
        ("932", s.locale_env("ja_JP.UTF-8"), b"COM\xb9.txt", 0, "COMｹ.txt"),
        ("1252", None, b"COM\xc2\xb9.txt", 0, "COM┬╣.txt"),
        ("1252-utf8", None, "COM¹.txt".encode(), 0x800, None),
    ]
    for label, env, name, flags, made in cases:
        archive = handmade_zip(s.path("dev-%s.zip" % label), [
            dict(name=b"before.txt", data=b"fine"), dict(name=name, data=b"data", flags=flags)])
        exe = s.seal(archive, "dev-%s.exe" % label)
        out = s.path("out-dev-" + label)
        t = run_auto(s, exe, out, "dev-" + label, env=env, answers=(1,) if made is None else ())
        texts = [b["text"] for b in t.boxes()]
        if made is None:
            check(t.exit_code() == 2 and len(texts) == 1 and
                  "would be written outside the unzip folder" in texts[0],
                  "%s: not refused: %s %s" % (label, t.exit_code(), texts))
            check_files(label, out, {"before.txt": b"fine"})
        else:
            check(t.exit_code() == 0 and not texts, "%s: %s %s\n%s" % (label, t.exit_code(), texts, t.text))
            check_files(label, out, {"before.txt": b"fine", made: b"data"})


@case
def names_as_windows_archivers_write_them(s):
    """Python's cp437 test archive under 1252/437 and the shell's code page 850 under a German
    locale (1252/850) come out under their real names, as do 850 names that 437 shares under
    1252/437; the 850 bytes under 932 stay what 932 makes of them, as before."""
    exe = s.seal(PYTHON_CP437, "cp437.exe")
    out = s.path("out-cp437")
    t = run_auto(s, exe, out, "cp437")
    check(t.exit_code() == 0 and not t.boxes(), "cp437: %s\n%s" % (t.exit_code(), t.text))
    found = files_under(out)
    check(found == ["filename_with_æoå.txt", "filename_without.txt"], "cp437: files %s" % found)

    # Each name comes out as the system's page reads its cp850 bytes.
    for label, stem, names, locale, page in (
            ("cp850", "cp850", CP850_NAMES, "de_DE.UTF-8", "cp850"),
            ("cp850 under 437", "cp850-437", CP850_ALSO_437, None, "cp850"),
            ("cp850 under 932", "cp850-932", CP850_ALSO_932, "ja_JP.UTF-8", "cp932")):
        archive = handmade_zip(s.path(stem + ".zip"), [
            dict(name=n.encode("cp850"), data=n.encode()) for n in names])
        exe = s.seal(archive, stem + ".exe")
        out = s.path("out-" + stem)
        t = run_auto(s, exe, out, stem, env=s.locale_env(locale) if locale else None)
        check(t.exit_code() == 0 and not t.boxes(), "%s: %s\n%s" % (label, t.exit_code(), t.text))
        check_files(label, out, {n.encode("cp850").decode(page): n.encode() for n in names})


@case
def program_named_beyond_the_ansi_page(s):
    """A sealed file saved as setup-日本.exe on a 1252 system opens itself and unzips. Wine
    starts it by its wide name (the driver's ANSI command line could not hold the name); the
    file is silent, so a failure would end it with its exit code instead of a box."""
    archive = s.zip("named", {"a.txt": "alpha\r\n", "docs/b.txt": "beta\r\n"}, tool="python")
    exe = s.seal(archive, "plain.exe", "--silent")
    named = s.path("setup-日本.exe")
    shutil.copyfile(exe, named)
    out = s.path("out-named")
    code = s.wine_run([named, "-auto", winpath(out)], s.path("named.log"), 120)
    check(code == 0, "named: exit code %s" % code)
    with open(os.path.join(out, "a.txt"), "rb") as f:
        check(f.read() == b"alpha\r\n", "named: a.txt holds the wrong bytes")
    with open(os.path.join(out, "docs", "b.txt"), "rb") as f:
        check(f.read() == b"beta\r\n", "named: docs/b.txt holds the wrong bytes")
