"""Big-payload features through the real stub under Wine: Python's force_zip64 archives
unzipped unattended and compared with what Info-ZIP unzip makes of them, and the payload
check finding a changed byte before anything is written."""
import os
import zipfile

from winetest import case, check, compare_trees, quote, winpath


def run_auto(s, exe, out, name, timeout=120):
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "nowindow %d" % (timeout * 1000), "exit 5000"], name=name, timeout=timeout + 30)
    check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
    check(not t.boxes(), "%s: boxes shown in unattended mode" % name)


@case
def python_force_zip64_matches_unzip(s):
    """Every entry with ZIP64 fields (Python's force_zip64), stored and deflated."""
    folder = s.tree("force64.d", {"readme.txt": "ZIP64 fields everywhere.\r\n" * 40,
                                  "docs/pattern.bin": bytes(range(256)) * 400,
                                  "docs/empty.txt": b""})
    for compression in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
        archive = s.path("force64-%d.zip" % compression)
        with zipfile.ZipFile(archive, "w", compression) as z:
            for relative in ("readme.txt", "docs/pattern.bin", "docs/empty.txt"):
                info = zipfile.ZipInfo.from_file(os.path.join(folder, relative), relative)
                info.compress_type = compression
                with open(os.path.join(folder, relative), "rb") as src, \
                        z.open(info, "w", force_zip64=True) as dst:
                    dst.write(src.read())
        exe = s.seal(archive, "force64-%d.exe" % compression)
        out = s.path("out-%d" % compression)
        run_auto(s, exe, out, "force64-%d" % compression)
        problems = compare_trees(s.unzip_reference(archive, "reference-%d" % compression), out)
        check(not problems, "force_zip64: files differ from unzip's:\n  " + "\n  ".join(problems))


@case
def payload_check_finds_a_changed_byte_before_writing(s):
    """--check-payload: the sealed file unzips as usual; with one archive byte changed it
    shows the damaged-file text, makes nothing and ends with exit code 3."""
    archive = s.zip("payload", {"first.txt": "first file\r\n" * 100, "second.txt": "second\r\n"})
    exe = s.seal(archive, "payload.exe", "--check-payload")
    run_auto(s, exe, s.path("out-intact"), "intact")
    with open(exe, "rb") as f:
        data = bytearray(f.read())
    at = data.rindex(b"second\r\n")
    data[at] ^= 0x20
    with open(exe, "wb") as f:
        f.write(data)
    out = s.path("out-changed")
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "wait #32770 %s 60000" % quote("Kestro Self-Extractor"), "click 1",
                 "nowindow 15000", "exit 5000"], name="changed")
    check(t.exit_code() == 3, "exit code %s, not 3:\n%s" % (t.exit_code(), t.text))
    texts = [w["text"] for w in t.boxes()]
    check(any(text.startswith("Zip file is damaged") for text in texts), "boxes: %s" % texts)
    written = os.listdir(out) if os.path.exists(out) else []
    check(not written, "files were written: %s" % written)
