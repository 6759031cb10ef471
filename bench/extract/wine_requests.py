#!/usr/bin/env python3
"""Wine server requests of the real stub: what each extracted file and each 2048-byte output
block cost in round trips to the Wine server, counted from the server's own trace (wineserver
-d1), so the figures do not depend on the machine's load. Every run is unattended (-auto)
into a fresh folder, in one Wine session.

    per file:  (requests(N2 small files) - requests(N1 small files)) / (N2 - N1)
    per block: (requests(one large file) - requests(one small file)) / (large size / 2048)

Prints "figure wine-requests/file X" and "figure wine-requests/block X".

    wine_requests.py BIN_DIR WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile

SMALL_FEW, SMALL_MANY = 40, 240
LARGE_BYTES = 64 << 20
REQUEST = re.compile(r'^([0-9a-f]{4,8}): (\w+)\((.*)$')


def small_archive(path, count):
    # Files spread over nested folders, folder by folder as archivers store a tree.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            z.writestr("app/d%02d/sub/f%04d.txt" % (i // 20, i), b"small file %d\n" % i * (i % 40 + 1))


def large_archive(path):
    line = b"".join(b"%06d the quick brown fox jumps over the lazy dog %x\n" % (i, i * 7919) for i in range(4000))
    data = (line * (LARGE_BYTES // len(line) + 1))[:LARGE_BYTES]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("large.txt", data)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def requests_of(trace, unix_pid):
    """Requests made by the threads of one Unix process, from a server trace."""
    threads, count = set(), 0
    marker = "unix_pid=%d," % unix_pid
    with open(trace, errors="replace") as f:
        for line in f:
            m = REQUEST.match(line)
            if not m:
                continue
            tid, name, rest = m.groups()
            if name in ("init_first_thread", "init_thread") and marker in rest:
                threads.add(tid)
            if tid in threads and not rest.startswith(")"):
                count += 1
    return count


def main():
    bin_dir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    seal, stub = os.path.join(bin_dir, "kestro-seal"), os.path.join(bin_dir, "kestro-sfx.exe")
    sealed = {}
    for name, make in (("few", lambda p: small_archive(p, SMALL_FEW)), ("many", lambda p: small_archive(p, SMALL_MANY)),
                       ("one", lambda p: small_archive(p, 1)), ("large", large_archive)):
        zip_path, exe = os.path.join(work, name + ".zip"), os.path.join(work, name + ".exe")
        make(zip_path)
        if os.path.exists(exe):
            os.remove(exe)  # the builder replaces no file unasked
        subprocess.run([seal, "--stub", stub, "--overwrite", "-o", exe, zip_path], check=True, stdout=subprocess.DEVNULL)
        sealed[name] = exe

    env = dict(os.environ, WINEARCH="win32", WINEDEBUG="-all", TZ="UTC",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEPREFIX=os.path.join(work, "prefix"))
    if not os.path.isfile(os.path.join(env["WINEPREFIX"], "system.reg")):
        shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
        subprocess.run(["wineboot", "-i"], env=dict(env, DISPLAY=""), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reg = os.path.join(work, "managed.reg")
        with open(reg, "w") as f:
            f.write('REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n')
        subprocess.run(["wine", "regedit", "/S", reg], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)

    # One session under a traced server; each stub's requests are told apart by its Unix pid
    # (the wine loader keeps the pid it was started with).
    trace = os.path.join(work, "server-trace.txt")
    script = r'''
        wineserver -d1 -f -p 2>"$TRACE" & sleep 1
        wine cmd /c exit >/dev/null 2>&1
        for exe in "$@"; do
            rm -rf "$OUT"; mkdir -p "$OUT"
            wine "$exe" -auto "$OUT_WIN" >/dev/null 2>&1 & pid=$!
            wait $pid || { echo "failed $exe"; exit 1; }
            echo "pid $exe $pid"
        done
        wineserver -k >/dev/null 2>&1 || true
    '''
    out_dir = os.path.join(work, "out")
    env.update(TRACE=trace, OUT=out_dir, OUT_WIN=winpath(out_dir))
    order = ["one", "few", "many", "large"]
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash", "-c", script, "bash"] +
                         [sealed[n] for n in order], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, timeout=900)
    pids = {}
    for line in run.stdout.splitlines():
        if line.startswith("pid "):
            _, exe, pid = line.split()
            pids[exe] = int(pid)
    if len(pids) != len(order):
        sys.exit("wine_requests: a run failed: " + run.stdout)
    count = {n: requests_of(trace, pids[sealed[n]]) for n in order}
    if not os.path.isfile(os.path.join(out_dir, "large.txt")) or os.path.getsize(os.path.join(out_dir, "large.txt")) != LARGE_BYTES:
        sys.exit("wine_requests: the large file was not extracted in full")
    os.remove(trace)
    shutil.rmtree(out_dir, ignore_errors=True)
    per_file = (count["many"] - count["few"]) / (SMALL_MANY - SMALL_FEW)
    per_block = (count["large"] - count["one"]) / (LARGE_BYTES / 2048)
    print("requests: one %d, %d files %d, %d files %d, 64 MiB file %d" %
          (count["one"], SMALL_FEW, count["few"], SMALL_MANY, count["many"], count["large"]))
    print("figure wine-requests/file %.2f" % per_file)
    print("figure wine-requests/block %.2f" % per_block)


if __name__ == "__main__":
    main()
