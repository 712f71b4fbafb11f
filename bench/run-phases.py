#!/usr/bin/env python3
"""Runs one patch run (the window or a headless queue) and splits its wall time
into phases by the lines the program already prints on its standard output:
"Downloading <url>..." as each transfer starts and "Succeeded." as each ends.

usage: run-phases.py [--window] FOLDER TIME_FILE ERR_FILE LISTS FILES -- COMMAND...

COMMAND runs in FOLDER under /usr/bin/time -v (its report into TIME_FILE, its
standard error into ERR_FILE). The first LISTS transfers are the patch lists,
the next one the big file, the rest the small files; FILES counts the game
files. A window waits for its start button after the last "Succeeded.": with
--window the run ends there and the program is stopped. Prints one line of
seconds: total start lists check big small end, where
  start  from the program's start to its first transfer
  lists  the patch lists' transfers
  check  from the last list to the first game file's transfer
  big    the first game file's transfer
  small  from the end of the big file to the last "Succeeded."
  end    from the last "Succeeded." to the program's exit (headless only)
"""
import os
import signal
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    window = args[:1] == ["--window"]
    if window:
        args = args[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    folder, time_file, err_file, lists, files = args[:split]
    command = args[split + 1:]
    lists, files = int(lists), int(files)
    expected = lists + files

    start = time.monotonic()
    with open(err_file, "wb") as err:
        run = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_file] + command, cwd=folder,
                               stdout=subprocess.PIPE, stderr=err)
    first_transfer = None
    succeeded = []  # when each "Succeeded." arrived
    starts = []     # when each "Downloading" arrived
    for line in run.stdout:
        now = time.monotonic()
        if line.startswith(b"Downloading "):
            starts.append(now)
            if first_transfer is None:
                first_transfer = now
        elif line.rstrip(b"\r\n") == b"Succeeded.":
            succeeded.append(now)
            if window and len(succeeded) == expected:
                break
    last = time.monotonic() if not succeeded else succeeded[-1]
    if window:
        # /usr/bin/time's child is the program (or the wine loader).
        with open(f"/proc/{run.pid}/task/{run.pid}/children") as children:
            for pid in children.read().split():
                os.kill(int(pid), signal.SIGTERM)
    run.wait()
    end = time.monotonic()
    if len(succeeded) != expected:
        sys.exit(f"the run ended after {len(succeeded)} of {expected} successful transfers")
    if not window and run.returncode != 0:
        sys.exit(f"the run ended with exit code {run.returncode}")

    total = (last if window else end) - start
    lists_end = succeeded[lists - 1] if lists else first_transfer
    big_start = starts[lists]
    big_end = succeeded[lists]
    phases = [total, first_transfer - start, lists_end - first_transfer, big_start - lists_end,
              big_end - big_start, last - big_end, 0.0 if window else end - last]
    print(" ".join(f"{value:.3f}" for value in phases))


main()
