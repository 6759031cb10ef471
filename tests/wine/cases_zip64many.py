"""ZIP64 under Wine: an archive of 70,000 entries (Python writes a ZIP64 end record for them),
unzipped unattended and compared with what Info-ZIP unzip makes of it."""
import warnings
import zipfile

from winetest import case, check, compare_trees, quote, winpath


def run_auto(s, exe, out, name, timeout=120):
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "nowindow %d" % (timeout * 1000), "exit 5000"], name=name, timeout=timeout + 30)
    check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
    check(not t.boxes(), "%s: boxes shown in unattended mode" % name)


@case
def seventy_thousand_entries(s):
    """70,000 entries by Python's zipfile, which writes a ZIP64 end record for them: the stub
    walks every local header and past the ZIP64 records. Most entries name the same few
    folders again (Python writes them as asked), so that the run costs the walk rather than
    70,000 file creations under Wine."""
    entries = [("f%d/" % (i % 5), b"") for i in range(69990)]
    entries += [("f%d/e%d.txt" % (i % 5, i), b"entry %d\r\n" % i * i) for i in range(10)]
    archive = s.path("many.zip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "Duplicate name"
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in entries:
                z.writestr(zipfile.ZipInfo(name, (2025, 1, 2, 3, 4, 6)), data)
    with open(archive, "rb") as f:
        check(b"PK\x06\x06" in f.read()[-200:], "Python wrote no ZIP64 end record")
    exe = s.seal(archive, "many.exe")
    out = s.path("out")
    run_auto(s, exe, out, "many", timeout=300)
    problems = compare_trees(s.unzip_reference(archive), out)
    check(not problems, "70,000 entries differ from unzip's:\n  " + "\n  ".join(problems[:20]))
