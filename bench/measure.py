#!/usr/bin/env python3
"""measure.py [--in DIR] [--out FILE] [--ok CODE,...] CMD...

Runs CMD (in DIR; its standard output to FILE, else discarded) and prints
"wall-seconds cpu-seconds peak-resident-MiB" of CMD and every process below it that it waited
for. Fails unless CMD exits with one of the CODEs (default 0)."""
import os
import sys
import time


def main(args):
    cwd, out, ok = None, os.devnull, {0}
    while args and args[0] in ("--in", "--out", "--ok"):
        flag, value, args = args[0], args[1], args[2:]
        if flag == "--in":
            cwd = value
        elif flag == "--out":
            out = value
        else:
            ok = {int(code) for code in value.split(",")}
    if not args:
        sys.exit(__doc__)
    t0 = time.monotonic()
    pid = os.fork()
    if pid == 0:
        if cwd:
            os.chdir(cwd)
        os.dup2(os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
        os.execvp(args[0], args)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) not in ok:
        sys.exit("failed: " + " ".join(args))
    print("%.3f %.3f %.1f" % (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024))


main(sys.argv[1:])
