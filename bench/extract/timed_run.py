#!/usr/bin/env python3
"""Runs one extraction into a fresh folder and measures it.

    timed_run.py OUTDIR LOG -- COMMAND...

OUTDIR is removed (with whatever an earlier run left there) and made again, and the dirty pages
of that removal are written out before the clock starts, so that one run's clean-up does not
land in the next run's time. COMMAND's output goes to LOG. Prints one line:
"WALL USER SYS MAXRSS_KIB EXIT" (seconds, seconds, seconds, KiB, exit status), where MAXRSS is
the command's peak resident set as GNU time reports it. (The peak is read through
/usr/bin/time because a child forked from this Python process would start out with its
resident set as the peak and carry it across exec.)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    outdir, log, command = sys.argv[1], sys.argv[2], sys.argv[4:]
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    os.sync()
    with open(log, "wb") as sink, tempfile.NamedTemporaryFile("r") as peak:
        begin = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + command,
                                 stdin=subprocess.DEVNULL, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - begin
        maxrss = int(peak.read().split()[-1])
    code = os.waitstatus_to_exitcode(status)
    print("%.3f %.3f %.3f %d %d" % (wall, usage.ru_utime, usage.ru_stime, maxrss, code))


if __name__ == "__main__":
    main()
