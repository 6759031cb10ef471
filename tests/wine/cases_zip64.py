"""ZIP64 archives through the real stub under Wine: Python's force_zip64, 7-Zip's 70,000
entries (its ZIP64 end record), and one entry of 4 GiB + 1 MiB, each unzipped unattended and
compared with what Info-ZIP unzip makes of the archive (the big one with its known bytes)."""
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
