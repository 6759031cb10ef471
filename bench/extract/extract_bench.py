#!/usr/bin/env python3
"""Whole-program extraction timings: a sealed archive run unattended through kestro-sfx-host
against Info-ZIP unzip on the same archive, best of N runs each. Prints one line per archive
kind and "ratio" lines (our wall time over unzip's, as the other extraction ratios).

    extract_bench.py BIN_DIR [REPS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def best_of(reps, prepare, command, env=None):
    best = None
    for _ in range(reps):
        prepare()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def make_archives(work):
    archives = {}
    # Many small files: the cost of each entry (headers, folders, create, stamp, close).
    small = os.path.join(work, "small.zip")
    with zipfile.ZipFile(small, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(5000):
            z.writestr("d%02d/f%05d.txt" % (i % 50, i), b"small file %d\n" % i * (i % 40 + 1))
    archives["5000-small"] = small
    # One large file of text-like data: the cost per byte (inflate, CRC, writes, polling).
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    line = b"".join(b"%06d the quick brown fox jumps over the lazy dog %x\n" % (i, i * 7919)
                    for i in range(20000))
    with open(os.path.join(tree, "large.txt"), "wb") as f:
        for i in range(64 * 1024 * 1024 // len(line) + 1):
            f.write(line)
    for level in ("0", "6"):
        name = os.path.join(work, "large-%s.zip" % level)
        subprocess.run(["zip", "-q", "-%s" % level, name, "large.txt"], cwd=tree, check=True)
        archives["64MiB-L" + level] = name
    return archives


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    host = os.path.join(bin_dir, "kestro-sfx-host")
    seal = os.path.join(bin_dir, "kestro-seal")
    stub = os.path.join(bin_dir, "kestro-sfx.exe")
    work = tempfile.mkdtemp(prefix="kestro-bench-")
    try:
        archives = make_archives(work)
        out = os.path.join(work, "out")
        ref = os.path.join(work, "ref")
        winout = "Z:" + out.replace("/", "\\")

        def fresh(folder):
            def prepare():
                shutil.rmtree(folder, True)
                os.makedirs(folder)
            return prepare

        print("== extract: whole program, unattended, best of %d ==" % reps)
        print("%-12s %10s %10s %10s %10s %10s" % ("archive", "MB out", "ours s", "unzip s",
                                                 "ours MB/s", "ours/unzip"))
        ratios = []
        for kind, archive in archives.items():
            sealed = os.path.join(work, kind + ".exe")
            subprocess.run([seal, "--force", "--stub", stub, "--auto", "--folder", winout, "-o", sealed,
                            archive], check=True, stdout=subprocess.DEVNULL)
            with zipfile.ZipFile(archive) as z:
                size = sum(info.file_size for info in z.infolist())
            ours = best_of(reps, fresh(out), [host, sealed])
            written = sum(os.path.getsize(os.path.join(folder, name))
                          for folder, _, names in os.walk(out) for name in names)
            if written != size:
                raise SystemExit("%s: %d bytes extracted, %d expected" % (kind, written, size))
            theirs = best_of(reps, fresh(ref), ["unzip", "-q", "-o", archive, "-d", ref])
            mb = size / 1e6
            print("%-12s %10.1f %10.3f %10.3f %10.1f %10.2f" % (kind, mb, ours, theirs, mb / ours,
                                                                ours / theirs))
            ratios.append("ratio extract-%s/unzip %.2f" % (kind, ours / theirs))
        print()
        for line in ratios:
            print(line)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
