"""Split sets under Wine: the program and its parts beside it (--split), unzipped unattended
and compared with what Info-ZIP unzip makes of the archive; a missing part and a part of
another set are named in the message, with the damaged-archive exit code, before anything is
written. kestro-seal.exe writes the same set as kestro-seal on Linux."""
import glob
import os
import random
import shutil
import subprocess

from winetest import case, check, compare_trees, quote, run_unattended, winpath

READ_ERROR = "Error reading %s.  Possible cause: bad disk or file transfer error."


def noisy_files(seed):
    return {"readme.txt": "a set of several files\r\n" * 50,
            "data/noise.bin": random.Random(seed).randbytes(400000),
            "data/text.txt": "lines that compress well\r\n" * 4000,
            "data/empty.txt": b""}


def parts_of(exe):
    return sorted(glob.glob(glob.escape(exe[:-len(".exe")]) + ".[0-9][0-9][0-9]"))


def sealed_set(s, name, seed):
    """An Info-ZIP archive of a tree with 400 KB of noise, sealed in files of 128 KiB."""
    archive = s.zip(name, noisy_files(seed))
    return archive, s.seal(archive, name + ".exe", "--split", "128k")


@case
def several_parts_unzip_as_unzip_does(s):
    archive, exe = sealed_set(s, "set", 1)
    parts = parts_of(exe)
    check(len(parts) >= 3, "only %d parts: %s" % (len(parts), parts))
    for path in [exe] + parts:
        check(os.path.getsize(path) <= 128 * 1024, "%s has %d bytes" % (path, os.path.getsize(path)))
    out = s.path("out")
    run_unattended(s, exe, out, "set")
    problems = compare_trees(s.unzip_reference(archive), out)
    check(not problems, "the split set extracts differently:\n  " + "\n  ".join(problems))


@case
def a_missing_or_foreign_part_is_named(s):
    _, exe = sealed_set(s, "set", 1)
    _, other = sealed_set(s, "other", 2)
    parts = parts_of(exe)
    kept = s.path("kept.bin")
    shutil.copyfile(parts[1], kept)
    os.remove(parts[1])
    for label, named in (("missing", parts[1]), ("foreign", parts[0])):
        if label == "foreign":
            # The missing part is back; another set's part 2 stands in for this one's.
            shutil.copyfile(kept, parts[1])
            shutil.copyfile(parts_of(other)[0], parts[0])
        out = s.path("out-" + label)
        t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                     "wait #32770 %s 60000" % quote("Kestro Self-Extractor"), "click 1",
                     "nowindow 15000", "exit 5000"], name=label)
        check(t.exit_code() == 2, "%s: exit code %s, not 2:\n%s" % (label, t.exit_code(), t.text))
        texts = [w["text"] for w in t.boxes()]
        check(READ_ERROR % winpath(named) in texts, "%s: boxes %s" % (label, texts))
        written = os.listdir(out) if os.path.exists(out) else []
        check(not written, "%s: files were written: %s" % (label, written))


@case
def the_same_set_from_kestro_seal_exe(s):
    """kestro-seal.exe under Wine writes the same program and parts as kestro-seal."""
    folder = s.tree("tree", noisy_files(3))
    linux = s.path("linux", "setup.exe")
    os.makedirs(os.path.dirname(linux))
    result = subprocess.run([s.seal_tool, "--stub", s.stub, "--split", "128k", "-o", linux, folder],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, TZ="UTC"))
    check(result.returncode == 0, "kestro-seal failed: " + result.stdout)
    windows = s.path("windows", "setup.exe")
    os.makedirs(os.path.dirname(windows))
    log = s.path("seal.log")
    code = s.wine_run([os.path.join(s.bin, "kestro-seal.exe"), "--stub", winpath(s.stub),
                       "--split", "128k", "-o", winpath(windows), winpath(folder)], log, 120)
    check(code == 0, "kestro-seal.exe failed (%d): %s" % (code, open(log, "rb").read()))
    ours = [os.path.basename(p) for p in [linux] + parts_of(linux)]
    theirs = [os.path.basename(p) for p in [windows] + parts_of(windows)]
    check(len(ours) >= 3 and ours == theirs, "files %s and %s" % (ours, theirs))
    for name in ours:
        check(open(os.path.join(s.path("linux"), name), "rb").read() ==
              open(os.path.join(s.path("windows"), name), "rb").read(), name + " differs")
    out = s.path("out")
    run_unattended(s, windows, out, "windows-set")
    problems = compare_trees(folder, out)
    check(not problems, "the set sealed on Windows extracts differently:\n  " + "\n  ".join(problems))
