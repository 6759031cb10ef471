"""ZIP64 under Wine: 7-Zip's archive of one file of 4 GiB + 1 MiB of zeros (deflated, with
ZIP64 fields), unzipped unattended; its bytes are known, so they are checked as they are, and
the file is removed at once."""
import os
import subprocess
import sys

from winetest import case, check, quote, winpath

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import bigzip  # noqa: E402


def run_auto(s, exe, out, name, timeout=120):
    t = s.drive(["start " + quote('"%s" -auto "%s"' % (winpath(exe), winpath(out))),
                 "nowindow %d" % (timeout * 1000), "exit 5000"], name=name, timeout=timeout + 30)
    check(t.ended_ok() and t.exit_code() == 0, "%s: run failed:\n%s" % (name, t.text))
    check(not t.boxes(), "%s: boxes shown in unattended mode" % name)


@case
def entry_of_4_gib_and_1_mib(s):
    """One deflated entry of 4 GiB + 1 MiB of zeros: written, checked (CRC and 64-bit size)
    and stamped; the extracted file is removed at once."""
    size = (4 << 30) + (1 << 20)
    source = s.path("big.d")
    os.makedirs(source)
    with open(os.path.join(source, "zeros.bin"), "wb") as f:
        f.truncate(size)  # a hole: nothing is written to make it
    archive = s.path("big.zip")
    try:
        result = subprocess.run(["7z", "a", "-tzip", "-mx1", "-bd", "-bso0", "-bsp0", archive,
                                 "zeros.bin"], cwd=source, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
    finally:
        os.remove(os.path.join(source, "zeros.bin"))
    check(result.returncode == 0, "7z failed: " + result.stdout)
    listing = subprocess.run(["unzip", "-l", archive], stdout=subprocess.PIPE, text=True).stdout
    check(str(size) in listing, "unzip lists another size:\n" + listing)
    exe = s.seal(archive, "big.exe")
    out = s.path("out")
    extracted = os.path.join(out, "zeros.bin")
    try:
        run_auto(s, exe, out, "big", timeout=400)
        check(os.path.getsize(extracted) == size, "size %d" % os.path.getsize(extracted))
        check(bigzip.all_zeros(extracted, size), "the extracted file is not all zeros")
    finally:
        if os.path.exists(extracted):
            os.remove(extracted)
