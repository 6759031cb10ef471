"""ZIP64 under Wine: 7-Zip's archive of one file of 4 GiB + 1 MiB of zeros (deflated, with
ZIP64 fields), and the same entry stored in a split set, unzipped unattended; the bytes are
known, so they are checked as they are, and every big file is removed at once."""
import glob
import os
import subprocess
import sys

from winetest import case, check, run_unattended

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import bigzip  # noqa: E402


def unzip_zeros(s, exe, name, size):
    """EXE -auto into a folder of its own: zeros.bin must hold `size` zeros; it is removed at
    once."""
    out = s.path("out-" + name)
    extracted = os.path.join(out, "zeros.bin")
    try:
        run_unattended(s, exe, out, name, timeout=600)
        check(os.path.getsize(extracted) == size, "size %d" % os.path.getsize(extracted))
        check(bigzip.all_zeros(extracted, size), "the extracted file is not all zeros")
    finally:
        if os.path.exists(extracted):
            os.remove(extracted)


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
    unzip_zeros(s, s.seal(archive, "big.exe"), "big", size)


@case
def stored_entry_of_4_gib_and_1_mib_in_a_split_set(s):
    """The same entry stored: 4 GiB + 1 MiB of data cannot live in one program file, so it is
    sealed as a split set (--split 2g: the program and two parts beside it), read across the
    parts, checked and removed at once, with every file of the set."""
    size = (4 << 30) + (1 << 20)
    archive = s.path("stored.zip")
    bigzip.zeros_zip64(archive, size, method=0)  # sparse: the data is a hole
    made = []
    try:
        exe = s.seal(archive, "stored.exe", "--split", "2g")
        os.remove(archive)
        made = [exe] + sorted(glob.glob(exe[:-len(".exe")] + ".[0-9][0-9][0-9]"))
        check(len(made) == 3, "files of the set: %s" % made)
        check(all(os.path.getsize(p) <= 2 << 30 for p in made),
              "sizes %s" % [os.path.getsize(p) for p in made])
        unzip_zeros(s, exe, "stored", size)
    finally:
        for path in made + [archive]:
            if os.path.exists(path):
                os.remove(path)
