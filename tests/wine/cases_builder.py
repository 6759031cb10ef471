"""The builder as a Windows program: kestro-seal.exe, built from the same sources, seals a
folder and an archive under Wine. The folder gives the same archive bytes as kestro-seal on
Linux, and both extract to the folder's own tree; the refusals keep their exit codes."""
import os
import random
import shutil
import subprocess
import tempfile
import zipfile

from winetest import case, check, compare_trees, quote, winpath

FILES = [
    ("readme.txt", "read me\r\n" * 200),
    ("docs/guide.txt", "a guide that compresses well " * 2000),
    ("docs/deep/data.bin", bytes(range(256)) * 300),
    ("docs/deep/empty.txt", b""),
    ("empty-folder/", None),
    ("caf\u00e9 cr\u00e8me/men\u00fc.txt", "non-ASCII names, UTF-8 in the archive\r\n"),
]


def linux_seal(s, *arguments):
    """The Linux builder, in the time zone Wine runs in (DOS times are local times)."""
    result = subprocess.run([s.seal_tool, *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=dict(os.environ, TZ="UTC"))
    check(result.returncode == 0, "kestro-seal failed: %s" % result.stdout)


def windows_seal(s, name, *arguments):
    tool = os.path.join(s.bin, "kestro-seal.exe")
    check(os.path.exists(tool), "kestro-seal.exe is not built (make stub)")
    log = s.path(name + ".log")
    code = s.wine_run([tool, *arguments], log, 120)
    return code, open(log, "rb").read().decode("utf-8", "replace")


def extract_with_python(archive, out):
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, "%s: a damaged entry" % archive)
        z.extractall(out)
        return sorted(i.filename for i in z.infolist())


@case
def folder_and_archive_sealed_on_windows(s):
    folder = s.tree("folder", FILES)
    stub = winpath(s.stub)
    linux = s.path("linux.exe")
    linux_seal(s, "--stub", s.stub, "-o", linux, folder)
    code, output = windows_seal(s, "seal-folder", "--stub", stub, "-o", winpath(s.path("windows.exe")),
                                winpath(folder))
    check(code == 0, "kestro-seal.exe failed on the folder (%d):\n%s" % (code, output))
    windows = s.path("windows.exe")
    check(open(windows, "rb").read() == open(linux, "rb").read(),
          "the folder sealed on Windows differs from the one sealed on Linux")

    # Every folder (the empty one too) and file, names as UTF-8 with bit 11.
    names = extract_with_python(windows, s.path("by-python"))
    check(names == ["caf\u00e9 cr\u00e8me/", "caf\u00e9 cr\u00e8me/men\u00fc.txt", "docs/", "docs/deep/",
                    "docs/deep/data.bin", "docs/deep/empty.txt", "docs/guide.txt", "empty-folder/",
                    "readme.txt"], "entries %s" % names)
    with zipfile.ZipFile(windows) as z:
        for info in z.infolist():
            check(bool(info.flag_bits & 0x800) == (not info.filename.isascii()), "bit 11 of %s" % info.filename)
            check(info.date_time == (2021, 6, 15, 12, 34, 56), "time of %s: %s" % (info.filename, info.date_time))
    problems = compare_trees(folder, s.path("by-python"), times=False)
    check(not problems, "unzipped tree differs:\n  " + "\n  ".join(problems))

    # The sealed program unzips what kestro-seal.exe zipped (ASCII names: the stub takes names
    # as ANSI bytes), times included.
    ascii_folder = s.tree("ascii", [f for f in FILES if f[0].isascii()])
    code, output = windows_seal(s, "seal-ascii", "--stub", stub, "-o", winpath(s.path("ascii.exe")),
                                winpath(ascii_folder))
    check(code == 0, "kestro-seal.exe failed (%d):\n%s" % (code, output))
    out = s.path("out")
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(s.path("ascii.exe")), winpath(out))),
                 "nowindow 60000", "exit 5000"], name="run")
    check(t.ended_ok() and t.exit_code() == 0 and not t.boxes(), "the sealed folder did not run:\n" + t.text)
    problems = compare_trees(ascii_folder, out)
    check(not problems, "the sealed folder extracts differently:\n  " + "\n  ".join(problems))

    # An archive made by Info-ZIP: the same bytes from both builders.
    archive = s.zip("zipped", FILES[:5])
    linux_seal(s, "--stub", s.stub, "-o", s.path("linux-zip.exe"), archive)
    code, output = windows_seal(s, "seal-archive", "--stub", stub, "-o", winpath(s.path("windows-zip.exe")),
                                winpath(archive))
    check(code == 0, "kestro-seal.exe failed on the archive (%d):\n%s" % (code, output))
    check(open(s.path("windows-zip.exe"), "rb").read() == open(s.path("linux-zip.exe"), "rb").read(),
          "the archive sealed on Windows differs from the one sealed on Linux")


@case
def large_files_sealed_on_windows(s):
    """Files above the whole-file limit (32 MiB) go through zlib's deflate, or the LZMA
    encoder's stream form, in pieces: the same bytes from kestro-seal.exe as on Linux, one
    stored again when Deflate did not make it smaller."""
    noise = random.Random(17).randbytes(34 << 20)
    text = "".join("line %d of a long text file\r\n" % i for i in range(1400000))
    records = b"start\n" + bytes(33 << 20) + b"end\n"  # zeros: LZMA is slow on anything else
    folder = s.tree("large", [("log.txt", text), ("noise.bin", noise), ("small.txt", "after them\r\n")])
    lzma_folder = s.tree("large-lzma", [("records.txt", records), ("small.txt", "after them\r\n")])
    stub = winpath(s.stub)
    for label, source, options in (("deflate", folder, []), ("lzma", lzma_folder, ["--method", "lzma"])):
        linux = s.path("linux-%s.exe" % label)
        linux_seal(s, "--stub", s.stub, *options, "-o", linux, source)
        code, output = windows_seal(s, "seal-" + label, "--stub", stub, *options,
                                    "-o", winpath(s.path("windows-%s.exe" % label)), winpath(source))
        check(code == 0, "kestro-seal.exe failed on the %s folder (%d):\n%s" % (label, code, output))
        windows = s.path("windows-%s.exe" % label)
        check(open(windows, "rb").read() == open(linux, "rb").read(),
              "the %s folder sealed on Windows differs from the one sealed on Linux" % label)
        with zipfile.ZipFile(windows) as z:
            methods = {i.filename: i.compress_type for i in z.infolist()}
            if label == "deflate":
                check(methods == {"log.txt": 8, "noise.bin": 0, "small.txt": 0}, "methods %s" % methods)
                check(z.read("noise.bin") == noise and z.read("log.txt") == text.encode(), "data differs")
            else:
                check(methods["records.txt"] == 14, "methods %s" % methods)
                check(z.read("records.txt") == records, "data differs")


@case
def a_file_past_4_gib_sealed_on_windows(s):
    """A folder holding a sparse file of 4 GiB + 1 MiB of zeros: the 32-bit builder reads it
    in pieces with 64-bit positions and gives the Linux builder's bytes (ZIP64 on that entry)."""
    # Holes read back from tmpfs as the zero page; from a disk they cost seconds per GiB.
    scratch = tempfile.mkdtemp(prefix="kestro-wine-big.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        folder = os.path.join(scratch, "big")
        os.makedirs(folder)
        with open(os.path.join(folder, "zeros.bin"), "wb") as f:
            f.truncate((4 << 30) + (1 << 20))
        with open(os.path.join(folder, "readme.txt"), "wb") as f:
            f.write(b"beside a big one\r\n")
        os.utime(os.path.join(folder, "zeros.bin"), (1623760496, 1623760496))
        os.utime(os.path.join(folder, "readme.txt"), (1623760496, 1623760496))
        linux = s.path("linux-big.exe")
        linux_seal(s, "--stub", s.stub, "-o", linux, folder)
        windows = s.path("windows-big.exe")
        code, output = windows_seal(s, "seal-big", "--stub", winpath(s.stub), "-o", winpath(windows),
                                    winpath(folder))
        check(code == 0, "kestro-seal.exe failed on the big folder (%d):\n%s" % (code, output))
        check(open(windows, "rb").read() == open(linux, "rb").read(),
              "the big folder sealed on Windows differs from the one sealed on Linux")
        with zipfile.ZipFile(windows) as z:
            info = z.getinfo("zeros.bin")
            check(info.file_size == (4 << 30) + (1 << 20) and info.compress_type == 8,
                  "zeros.bin: %d bytes, method %d" % (info.file_size, info.compress_type))
    finally:
        shutil.rmtree(scratch, True)


@case
def refusals_on_windows(s):
    archive = s.zip("small", FILES[:1])
    stub = winpath(s.stub)
    with open(s.path("existing.exe"), "wb") as out:
        out.write(b"keep me")
    table = [
        ("the input itself", ["-o", winpath(archive), winpath(archive)], 1, "never writes over"),
        ("existing output", ["-o", winpath(s.path("existing.exe")), winpath(archive)], 1, "--force"),
        ("not a ZIP", ["-o", winpath(s.path("x.exe")), winpath(s.stub)], 1, "not a ZIP"),
        ("missing", ["-o", winpath(s.path("y.exe")), winpath(s.path("missing.zip"))], 1, "missing.zip"),
        ("usage", ["-o", winpath(s.path("z.exe")), "--frobnicate", winpath(archive)], 2, "--frobnicate"),
    ]
    before = sorted(os.listdir(s.case_dir))
    for number, (label, arguments, code, words) in enumerate(table):
        got, output = windows_seal(s, "refusal%d" % number, "--stub", stub, *arguments)
        check(got == code, "%s: exit code %d, expected %d:\n%s" % (label, got, code, output))
        check(words in output, "%s: %r not in %r" % (label, words, output))
    after = sorted(n for n in os.listdir(s.case_dir) if not n.startswith("refusal"))
    check(after == before, "files left behind: %s" % sorted(set(after) - set(before)))
    check(open(s.path("existing.exe"), "rb").read() == b"keep me", "the existing output was changed")
    code, output = windows_seal(s, "forced", "--stub", stub, "--force", "--output=" + winpath(s.path("existing.exe")),
                                winpath(archive))
    check(code == 0, "--force failed:\n" + output)
    check(zipfile.is_zipfile(s.path("existing.exe")), "--force did not write the sealed file")
