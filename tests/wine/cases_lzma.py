"""LZMA entries (ZIP method 14) extracted by the real stub under Wine: archives from 7-Zip
(with and without its end marker option), from Python's zipfile (end marker) and folders
sealed with kestro-seal --method lzma (no end marker), with names in several scripts, come
out byte for byte as 7-Zip extracts them; a damaged LZMA entry gives the bad-CRC message and
exit code 2; an encrypted LZMA entry opens with its password."""
import os
import random
import struct
import subprocess
import zipfile
import zlib

from winetest import CAPTION, case, check, compare_trees, quote, winpath

PASSWORD_CAPTION = CAPTION + " - Password"


def text_lines(count, seed):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "kestrel", "falcon", "zip", "folder", "wine"]
    return "".join(" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\r\n"
                   for _ in range(count))


# Latin, Cyrillic, Greek and CJK names; text, program-like and random data; an empty file.
TREE = {
    "Größe.txt": text_lines(300, 1),
    "Привет/мир.txt": "Cyrillic\r\n" * 200,
    "Ελληνικά/άλφα/β.txt": "Greek, two levels down\r\n" * 100,
    "日本/語/テスト.txt": "CJK\r\n" * 3000,
    "bin/program.bin": b"".join(struct.pack("<IIHH", i, i * 7, i & 0xFF, 0x90C3) for i in range(30000)),
    "bin/random.bin": random.Random(5).randbytes(40_000),
    "docs/guide.txt": text_lines(8000, 2),
    "empty.txt": b"",
}


def run_auto(s, exe, out, name, box_answers=0):
    steps = ["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out)))]
    steps += ["wait #32770 %s 60000" % quote(CAPTION), "click 1"] * box_answers
    steps += ["nowindow 120000", "exit 5000"]
    return s.drive(steps, name=name)


def seven_zip_extraction(s, archive, name, password=None):
    out = s.path(name)
    command = ["7z", "x", "-tzip", "-bd", "-y", "-o" + out, archive]
    if password:
        command.insert(2, "-p" + password)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))
    return out


def lzma_entries(archive):
    with zipfile.ZipFile(archive) as z:
        return [i for i in z.infolist() if i.compress_type == 14]


@case
def lzma_archives_from_every_writer(s):
    source = s.tree("source", TREE)
    utf8 = dict(os.environ, LC_ALL="C.UTF-8")
    archives = []
    for label, method in (("7z", "LZMA"), ("7z-eos", "LZMA:eos")):
        path = s.path(label + ".zip")
        subprocess.run(["7z", "a", "-tzip", "-bd", "-y", "-mx=9", "-mm=" + method, path, "."],
                       cwd=source, env=utf8, check=True, stdout=subprocess.DEVNULL)
        archives.append((label, path))
    python = s.path("python.zip")
    with zipfile.ZipFile(python, "w", zipfile.ZIP_LZMA) as z:
        for relative in sorted(TREE):
            z.write(os.path.join(source, relative), relative)
    archives.append(("python", python))
    archives.append(("folder", source))
    for label, archive in archives:
        exe = s.seal(archive, "sfx-%s.exe" % label, *(["--method", "lzma"] if label == "folder" else []))
        entries = lzma_entries(exe)
        check(len(entries) >= 5, "%s: only %d LZMA entries" % (label, len(entries)))
        marked = {bool(i.flag_bits & 2) for i in entries}
        check(marked == ({False} if label == "folder" else {True}),
              "%s: end marker flags %s" % (label, marked))
        out = s.path("out-" + label)
        t = run_auto(s, exe, out, "run-" + label)
        check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (label, t.text))
        check(not t.boxes(), "%s: boxes shown: %s" % (label, [w["text"] for w in t.boxes()]))
        problems = compare_trees(seven_zip_extraction(s, exe, "7z-" + label), out, times=False)
        check(not problems, "%s: differs from 7-Zip's extraction:\n  %s" % (label, "\n  ".join(problems)))
        problems = compare_trees(source, out)
        check(not problems, "%s: names, bytes or times differ from the originals:\n  %s" %
              (label, "\n  ".join(problems)))


@case
def damaged_lzma_entry_is_a_bad_crc(s):
    text = text_lines(3000, 9).encode()
    archive = s.path("damaged.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_LZMA) as z:
        z.writestr("good.txt", b"good\r\n" * 100)
        z.writestr("bad.txt", text)
    exe = s.seal(archive, "sfx.exe")
    data = open(exe, "rb").read()
    at = data.find(b"PK\x03\x04", data.find(b"bad.txt") - 40)
    name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
    check(data[at + 30:at + 30 + name_length] == b"bad.txt", "bad.txt not found")
    at += 30 + name_length + extra_length + 300
    with open(exe, "r+b") as f:
        f.seek(at)
        f.write(bytes([data[at] ^ 0x04]))
    out = s.path("out")
    t = run_auto(s, exe, out, "damaged", box_answers=1)
    boxes = t.boxes()
    check(t.ended_ok() and len(boxes) == 1, "no single report of the damage:\n" + t.text)
    prefix = "ZIP damaged: file %s: Bad CRC " % winpath(os.path.join(out, "bad.txt"))
    suffix = "(should be %08x).  Possible cause: file transfer error." % zlib.crc32(text)
    check(boxes[0]["text"].startswith(prefix) and boxes[0]["text"].endswith(suffix),
          "report %r" % boxes[0]["text"])
    check(t.exit_code() == 2, "exit code %s, expected 2" % t.exit_code())
    check(open(os.path.join(out, "good.txt"), "rb").read() == b"good\r\n" * 100, "good.txt")


@case
def encrypted_lzma_entry(s):
    source = s.tree("source", {"secret.txt": text_lines(2000, 3), "plain/": None})
    archive = s.path("secret.zip")
    subprocess.run(["7z", "a", "-tzip", "-bd", "-y", "-mm=LZMA", "-pright", "-mem=ZipCrypto",
                    archive, "."], cwd=source, check=True, stdout=subprocess.DEVNULL)
    check(len(lzma_entries(archive)) == 1, "the entry is not LZMA")
    exe = s.seal(archive, "sfx.exe", "--password-prompt")
    out = s.path("out")
    main = CAPTION + " - " + os.path.basename(exe)
    t = s.drive(["start " + quote('"%s"' % winpath(exe)), "wait #32770 %s 20000" % quote(main),
                 "settext 106 " + quote(winpath(out)), "click 1",
                 "wait #32770 %s 20000" % quote(PASSWORD_CAPTION), "type 402 \"right\"", "click 1",
                 "wait #32770 %s 60000" % quote(CAPTION), "click 1",
                 "wait #32770 %s 20000" % quote(main), "click 2", "nowindow 15000", "exit 5000"])
    check(t.ended_ok() and t.exit_code() == 0, "run failed:\n" + t.text)
    check([b["text"] for b in t.boxes()] == ["1 file(s) unzipped successfully"],
          "boxes %s" % [b["text"] for b in t.boxes()])
    problems = compare_trees(seven_zip_extraction(s, archive, "reference", "right"), out, times=False)
    check(not problems, "differs from 7-Zip's extraction:\n  " + "\n  ".join(problems))


@case
def lzma_folder_sealed_on_windows_is_the_same(s):
    """kestro-seal.exe --method lzma gives the same bytes as the Linux builder."""
    folder = s.tree("folder", TREE)
    linux = s.path("linux.exe")
    result = subprocess.run([s.seal_tool, "--method", "lzma", "--stub", s.stub, "-o", linux, folder],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, TZ="UTC"))
    check(result.returncode == 0, "kestro-seal failed: %s" % result.stdout)
    tool = os.path.join(s.bin, "kestro-seal.exe")
    check(os.path.exists(tool), "kestro-seal.exe is not built (make stub)")
    windows = s.path("windows.exe")
    log = s.path("seal-windows.log")
    code = s.wine_run([tool, "--method", "lzma", "--stub", winpath(s.stub), "-o", winpath(windows),
                       winpath(folder)], log, 300)
    check(code == 0, "kestro-seal.exe failed (%d):\n%s" % (code, open(log, "rb").read().decode("utf-8", "replace")))
    check(open(windows, "rb").read() == open(linux, "rb").read(),
          "the folder sealed with LZMA on Windows differs from the one sealed on Linux")
    check(len(lzma_entries(windows)) >= 5, "too few LZMA entries")
