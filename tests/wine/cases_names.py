"""Entry names written as UTF-8, extracted by the real stub under Wine: archives from 7-Zip,
Python zipfile and Info-ZIP zip, a hand-made archive with the Unicode Path extra field and
the builder's folder mode land under exactly their original names, bytes and DOS times; the
overwrite question and the status line show names legibly (with a screenshot); hostile
UTF-8 names are refused; unmarked names are read in the OEM code page (437 beside 1252,
932 itself under 932)."""
import os
import subprocess
import sys
import zipfile

from winetest import CAPTION, FIXED_TIME, case, check, compare_trees, quote, winpath

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "whole"))
from kestro import handmade_zip, unicode_path_field  # noqa: E402

MAIN = CAPTION + " - "

# Latin, Cyrillic, Greek, CJK and emoji, in nested folders.
TREE = {
    "Größe.txt": "Latin, in code page 1252\r\n",
    "Привет/мир.txt": "Cyrillic\r\n",
    "Ελληνικά/άλφα/β.txt": "Greek, two levels down\r\n",
    "日本/語/テスト.txt": "CJK\r\n" * 3000,
    "😀/🎉 party.txt": "emoji\r\n",
    "Größe/日本/😀.txt": "each level on another side of the code page\r\n",
    "plain.txt": "ASCII\r\n",
}


def start(exe, tail=""):
    return "start " + quote('"%s"%s' % (winpath(exe), tail))


def wait_main():
    return "waitsub #32770 %s 20000" % quote(MAIN)


def wait_box():
    return "wait #32770 %s 60000" % quote(CAPTION)


def dos_date_time(seconds):
    import time
    t = time.gmtime(seconds)
    return (((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday,
            (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2))


def field_archive(s, source):
    """Header names in code page 437 with a Unicode Path field each (one of them longer than a
    header name may be, so the builder leaves that field to the stub)."""
    date, time_ = dos_date_time(FIXED_TIME)
    entries = []
    for name in sorted(TREE):
        header = name.encode("cp437", "replace").replace(b"?", b"_")
        with open(os.path.join(source, name), "rb") as f:
            data = f.read()
        entries.append(dict(name=header, data=data, date_time=(time_, date),
                            extra=unicode_path_field(header, name.encode())))
    return handmade_zip(s.path("field.zip"), entries)


def python_extraction(s, archive, name):
    out = s.path(name)
    with zipfile.ZipFile(archive) as z:
        z.extractall(out)
    return out


def ansi_text(raw, page):
    """What Windows makes of a name's bytes in PAGE; the few bytes 1252 leaves undefined stay U+0080+."""
    if page in ("cp932", "cp437"):
        return raw.decode(page)
    return "".join(bytes([b]).decode(page, "replace").replace("\ufffd", chr(b)) for b in raw)


def run_auto(s, exe, out, name):
    t = s.drive([start(exe, ' -auto "%s"' % winpath(out)), "nowindow 120000", "exit 5000"], name=name)
    check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
    check(not t.boxes(), "%s: boxes shown: %s" % (name, [w["text"] for w in t.boxes()]))


@case
def names_from_every_writer(s):
    """Every kind of archive comes out under exactly the original names, with their bytes
    and DOS times; the bit-11 archives also equal Python's own extraction."""
    source = s.tree("source", TREE)
    long_name = "長" * 70 + ".txt"  # 214 bytes of UTF-8: only the field can carry it
    long_source = s.tree("long-source", {long_name: "the field names me\r\n"})
    utf8 = dict(os.environ, LC_ALL="C.UTF-8")
    subprocess.run(["7z", "a", "-tzip", "-bd", "-y", s.path("7z.zip"), "."], cwd=source, env=utf8,
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["zip", "-q", "-r", "-X", s.path("izip.zip"), "."], cwd=source, env=utf8,
                   check=True)
    # (no "-info" in any name: the stub takes it for its option anywhere in the command line)
    archives = [("7z", s.path("7z.zip"), True), ("python", s.zip("python", TREE, tool="python"), True),
                ("izip", s.path("izip.zip"), False), ("field", field_archive(s, source), False),
                ("folder", source, False)]
    for label, archive, by_python in archives:
        exe = s.seal(archive, "sfx-%s.exe" % label)
        out = s.path("out-" + label)
        run_auto(s, exe, out, "run-" + label)
        problems = compare_trees(source, out)
        check(not problems, "%s: names, bytes or times differ from the originals:\n  %s" %
              (label, "\n  ".join(problems)))
        if by_python:
            problems = compare_trees(python_extraction(s, archive, "python-" + label), out, times=False)
            check(not problems, "%s: differs from Python's extraction:\n  %s" % (label, "\n  ".join(problems)))

    # The Unicode Path field read by the stub itself.
    date, time_ = dos_date_time(FIXED_TIME)
    archive = handmade_zip(s.path("long.zip"), [dict(
        name=b"long.txt", data=b"the field names me\r\n", date_time=(time_, date),
        extra=unicode_path_field(b"long.txt", long_name.encode()))])
    exe = s.seal(archive, "sfx-long.exe")
    out = s.path("out-long")
    run_auto(s, exe, out, "run-long")
    problems = compare_trees(long_source, out)
    check(not problems, "long field name:\n  " + "\n  ".join(problems))


@case
def overwrite_question_and_status_line_show_names_legibly(s):
    """An existing file named in CJK is asked about with '?' for what code page 1252 lacks;
    the status line meanwhile names the Latin file before it in its real characters."""
    files = [("Größe.txt", "new latin\r\n"), ("日本.txt", "new cjk\r\n")]
    archive = s.zip("again", files, tool="python")
    exe = s.seal(archive, "sfx.exe")
    out = s.path("out")
    os.makedirs(out)
    with open(os.path.join(out, "日本.txt"), "w") as f:
        f.write("old\r\n")
    shots = {}
    caption = MAIN + "sfx.exe"
    steps = [start(exe), wait_main(), "settext 106 " + quote(winpath(out)), "click 1", wait_box(),
             wait_main(), "controls", "hold question", wait_box(), "click 6", wait_box(), "click 1",
             wait_main(), "click 2", "nowindow 30000", "exit 5000"]
    t = s.drive(steps, holds={"question": lambda: shots.update(question=s.screenshot("utf8-names-question"))})
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    boxes = [(b["text"], b["buttons"]) for b in t.boxes()]
    expected = [("File %s\\??.txt already exists.  Overwrite file?" % winpath(out), "Yes,No,Cancel"),
                ("2 file(s) unzipped successfully", "OK")]
    check(boxes == expected, "boxes: %s" % boxes)
    status = t.controls()[109]["text"]
    check(status == "Unzipping Gr\xf6\xdfe.txt", "status line during the question: %r" % status)
    for name, content in files:
        with open(os.path.join(out, name), newline="") as f:
            check(f.read() == content, "%s holds the wrong content" % name)
    path, colours = shots["question"]
    check(colours > 8, "the screenshot %s has only %d colours" % (path, colours))


@case
def hostile_utf8_names_are_refused(s):
    """Overlong forms, encoded separators, invalid bytes, a colon, a parent folder: the run
    stops with the unsafe-name message and nothing is written outside the folder."""
    cases = [(b"\xc0\xae\xc0\xae/evil.txt", "????/evil.txt"),
             (b"..\xc0\xafevil.txt", "..??evil.txt"),
             (b"ok\xff.txt", "ok?.txt"),
             ("日本:stream".encode(), "??:stream"),
             ("日本/../../evil.txt".encode(), "??/../../evil.txt")]
    for i, (name, shown) in enumerate(cases):
        base = s.path("case-%d" % i)
        out = os.path.join(base, "out")
        os.makedirs(out)
        archive = handmade_zip(s.path("hostile-%d.zip" % i), [
            dict(name=b"before.txt", data=b"fine"), dict(name=name, data=b"evil", flags=0x800)])
        exe = s.seal(archive, "hostile-%d.exe" % i)
        t = s.drive([start(exe, ' -auto "%s"' % winpath(out)), wait_box(), "click 1",
                     "nowindow 30000", "exit 5000"], name="hostile-%d" % i)
        check(t.ended_ok(), "%s: run failed:\n%s" % (shown, t.text))
        texts = [b["text"] for b in t.boxes()]
        expected = "File %s would be written outside the unzip folder.  Unzip operation cancelled." % shown
        check(texts == [expected], "%s: boxes %s" % (shown, texts))
        check(sorted(os.listdir(base)) == ["out"], "%s: written beside the folder: %s" % (shown, os.listdir(base)))
        check(sorted(os.listdir(out)) == ["before.txt"], "%s: folder holds %s" % (shown, os.listdir(out)))


@case
def oem_names_under_1252_and_932(s):
    """Names without either mark are in the OEM code page: under 1252 (OEM 437) caf\\x82 is
    café; under 932 the OEM page is the ANSI page and the bytes stand. Under 932 a UTF-8
    name that the page holds goes through the A calls, one it lacks through the wide ones."""
    table = [
        ("1252", {}, [b"caf\x82.txt", b"\x8e\x99/\x81.txt"], "cp437"),
        ("932", s.locale_env("ja_JP.UTF-8"), [b"\x93\xfa\x96\x7b.txt", b"\x83\x65\x83\x58\x83\x67/\x82\xa0.txt"],
         "cp932"),
    ]
    for label, env, names, page in table:
        utf8_names = ["日本語.txt", "Größe/ü.txt"]
        entries = [dict(name=n, data=n) for n in names]
        entries += [dict(name=n.encode(), data=n.encode(), flags=0x800) for n in utf8_names]
        archive = handmade_zip(s.path("oem-%s.zip" % label), entries)
        exe = s.seal(archive, "oem-%s.exe" % label)
        out = s.path("out-" + label)
        t = s.drive([start(exe, ' -auto "%s"' % winpath(out)), "nowindow 60000", "exit 5000"],
                    name="oem-" + label, env=env)
        check(t.ended_ok() and t.exit_code() == 0 and not t.boxes(), "%s: run failed:\n%s" % (label, t.text))
        for raw in names:
            text = ansi_text(raw, page)
            path = os.path.join(out, text)
            check(os.path.isfile(path), "%s: %r is not at %r (found %s)" % (label, raw, text, sorted(
                os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)))
            with open(path, "rb") as f:
                check(f.read() == raw, "%s: %r holds the wrong bytes" % (label, raw))
        for name in utf8_names:
            path = os.path.join(out, name)
            check(os.path.isfile(path), "%s: UTF-8 name %s missing" % (label, name))
