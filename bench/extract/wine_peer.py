#!/usr/bin/env python3
"""The real stub against the peer self-extractor (../shared/peers/unzipsfx-6.0) under Wine:
the same archive bytes behind each program, run unattended into a fresh folder, in one Wine
session. The figure is processor time (user + system) of the program's Wine process and of
the wineserver during its run: wall time on a shared machine swings too much. The two
programs take turns (which one goes first changes every repetition); a shape's ratio is the
median of the repetitions' ratios, ours over the peer's (lower is faster).

Both overwrite what is there (a tree may hold names that differ only in case).

Shapes: many small files in nested folders, a real tree of this machine's files, one large
file Deflated, the same file stored, and a one-file archive (the whole run: start-up).

Prints a table and "ratio wine-cpu-SHAPE/unzipsfx X" and "ratio wine-start/unzipsfx X".

    wine_peer.py BIN_DIR PEER_EXE WORK_DIR [REPS]
Environment: KESTRO_BENCH_PEER_MB (size of the large file, 100 MiB by default),
KESTRO_BENCH_PEER_TREE (the folder of the real tree, /usr/include by default),
KESTRO_BENCH_PEER_SHAPES (the shapes to run, all by default: "small tree deflate stored start").
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import zipfile

LARGE_MB = int(os.environ.get("KESTRO_BENCH_PEER_MB", "100"))
TREE = os.environ.get("KESTRO_BENCH_PEER_TREE", "/usr/include")
START_RUNS = 10
SHAPES = os.environ.get("KESTRO_BENCH_PEER_SHAPES", "small tree deflate stored start").split()


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sample_bytes(size):
    """Real data of this machine (the programs under /usr/bin and /usr/lib), as a file to
    unzip would hold, repeated if the machine has too little."""
    data = bytearray()
    for folder in ("/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc"):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                try:
                    with open(path, "rb") as f:
                        data += f.read()
                except OSError:
                    continue
            if len(data) >= size:
                return bytes(data[:size])
    return bytes((data * (size // max(len(data), 1) + 1))[:size])


def make_archives(work):
    archives = {}
    if "small" in SHAPES:
        # Small files in nested folders: 2,000 of 1-40 KB, folder by folder.
        rng = random.Random(20)
        text = sample_bytes(8 << 20)
        path = os.path.join(work, "small.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
            for i in range(2000):
                size = rng.randrange(1024, 40960)
                at = rng.randrange(0, len(text) - size)
                z.writestr("app/d%02d/s%d/f%04d.dat" % (i // 100, (i // 10) % 10, i), text[at:at + size])
        archives["small"] = path
    if "tree" in SHAPES:
        # A real tree, zipped by Info-ZIP zip.
        path = os.path.join(work, "tree.zip")
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["zip", "-q", "-r", "-y", path, os.path.basename(TREE)], cwd=os.path.dirname(TREE) or "/",
                       check=True)
        archives["tree"] = path
    if "deflate" in SHAPES or "stored" in SHAPES:
        large = sample_bytes(LARGE_MB << 20)
        for shape, method in (("deflate", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED)):
            if shape not in SHAPES:
                continue
            path = os.path.join(work, shape + ".zip")
            with zipfile.ZipFile(path, "w", method, compresslevel=6 if method else None) as z:
                z.writestr("large.bin", large)
            archives[shape] = path
    if "start" in SHAPES:
        path = os.path.join(work, "start.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("readme.txt", b"one small file\n" * 40)
        archives["start"] = path
    return archives


def main():
    bin_dir, peer, work = (os.path.abspath(a) for a in sys.argv[1:4])
    reps = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    seal, stub = os.path.join(bin_dir, "kestro-seal"), os.path.join(bin_dir, "kestro-sfx.exe")
    os.makedirs(work, exist_ok=True)
    archives = make_archives(work)
    programs = {}
    for shape, archive in archives.items():
        ours, theirs = os.path.join(work, shape + ".exe"), os.path.join(work, shape + "-peer.exe")
        for old in (ours, theirs):
            if os.path.exists(old):
                os.remove(old)
        subprocess.run([seal, "--stub", stub, "--overwrite", "-o", ours, archive], check=True, stdout=subprocess.DEVNULL)
        with open(theirs, "wb") as f:
            for part in (peer, archive):
                with open(part, "rb") as src:
                    shutil.copyfileobj(src, f)
        subprocess.run(["zip", "-q", "-A", theirs], check=True)
        programs[shape] = (ours, theirs)

    env = dict(os.environ, WINEARCH="win32", WINEDEBUG="-all", TZ="UTC",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEPREFIX=os.path.join(work, "prefix"))
    if not os.path.isfile(os.path.join(env["WINEPREFIX"], "system.reg")):
        shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
        subprocess.run(["wineboot", "-i"], env=dict(env, DISPLAY=""), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        reg = os.path.join(work, "managed.reg")
        with open(reg, "w") as f:
            f.write('REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n')
        subprocess.run(["wine", "regedit", "/S", reg], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)

    # One session; each run's processor time is the program's (from time(1), its waited
    # children included) plus what the wineserver used meanwhile (from /proc).
    script = r'''
        wineserver -f -p >/dev/null 2>&1 & server=$!
        sleep 1
        wine cmd /c exit >/dev/null 2>&1
        ticks() { awk '{ print $14 + $15 }' /proc/$server/stat; }
        while read -r shape who exe count; do
            if [ "$who" = ours ]; then set -- "$exe" -auto "$OUT_WIN"; else set -- "$exe" -o -qq -d "$OUT_WIN"; fi
            : > "$TIMES"
            server=0
            for i in $(seq "$count"); do
                rm -rf "$OUT"; mkdir -p "$OUT"
                before=$(ticks)
                /usr/bin/time -a -f '%U %S' -o "$TIMES" wine "$@" >/dev/null 2>&1 || { echo "failed $shape $who"; }
                after=$(ticks)
                server=$((server + after - before))
            done
            files=$(find "$OUT" -type f | wc -l); bytes=$(du -sb "$OUT" | cut -f1)
            echo "run $shape $who $(awk '{ u += $1; s += $2 } END { print u, s }' "$TIMES") $server $files $bytes"
        done < "$PLAN"
        rm -rf "$OUT"
        wineserver -k >/dev/null 2>&1 || true
    '''
    plan = os.path.join(work, "plan.txt")
    with open(plan, "w") as f:
        for rep in range(reps):
            for shape, (ours, theirs) in programs.items():
                order = [("ours", ours), ("peer", theirs)]
                if rep % 2:
                    order.reverse()
                for who, exe in order:
                    # A one-file run takes a few hundredths of a second: time(1) and /proc
                    # count in hundredths, so it is timed over several runs in a row.
                    f.write("%s %s %s %d\n" % (shape, who, exe, START_RUNS if shape == "start" else 1))
    env.update(OUT=os.path.join(work, "out"), OUT_WIN=winpath(os.path.join(work, "out")), PLAN=plan,
               TIMES=os.path.join(work, "times.txt"))
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash", "-c", script], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=3600)
    hz = os.sysconf("SC_CLK_TCK")
    seconds = {}  # (shape, who) -> [processor seconds per repetition]
    made = {}
    for line in run.stdout.splitlines():
        if line.startswith("failed "):
            sys.exit("wine_peer: " + line)
        if not line.startswith("run "):
            continue
        _, shape, who, user, system, server, files, size = line.split()
        runs = START_RUNS if shape == "start" else 1
        seconds.setdefault((shape, who), []).append((float(user) + float(system) + int(server) / hz) / runs)
        made.setdefault(shape, set()).add((who, int(files), int(size)))
    print("== extract: the real stub against the peer self-extractor under Wine "
          "(processor seconds a run, median of %d) ==" % reps)
    print("%-8s %7s %12s %10s %10s %11s" % ("shape", "files", "MB out", "ours s", "peer s", "ours/peer"))
    ratios = []
    for shape in programs:
        runs = {(who, files, size) for who, files, size in made.get(shape, ())}
        if len({(files, size) for _, files, size in runs}) != 1:
            sys.exit("wine_peer: %s: the two programs left different output: %s" % (shape, sorted(runs)))
        _, files, size = next(iter(runs))
        ours, theirs = seconds[(shape, "ours")], seconds[(shape, "peer")]
        ratio = statistics.median(a / b for a, b in zip(ours, theirs))
        print("%-8s %7d %12.1f %10.3f %10.3f %11.2f" % (shape, files, size / 1e6, statistics.median(ours),
                                                      statistics.median(theirs), ratio))
        name = "wine-start" if shape == "start" else "wine-cpu-" + shape
        ratios.append("ratio %s/unzipsfx %.2f" % (name, ratio))
    for line in ratios:
        print(line)


if __name__ == "__main__":
    main()
