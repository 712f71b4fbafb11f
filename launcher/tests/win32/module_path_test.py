#!/usr/bin/env python3
"""GetModulePath of a process whose executable path is 259, 260, 261, 520 and
700 characters long (Windows form, Z:\\...). Wine's CreateProcessW cannot
start an executable by a path of 260 characters or more, so the probe is
started from the host, in its own folder, by a relative name.

Usage: module_path_test.py WINE_RUN PROBE_EXE WORK_DIR
"""

import os
import shutil
import subprocess
import sys


def windows_path(host_path):
    return "Z:" + host_path.replace("/", "\\")


def folder_for(base, length, name):
    """A folder under base such that folder/name is `length` characters long
    in Windows form; folder names stay under 200 characters."""
    folder = os.path.join(base, str(length))
    while True:
        missing = length - len(windows_path(os.path.join(folder, name)))
        if missing == 0:
            return folder
        if missing < 2:
            raise SystemExit("base folder too long for length %d" % length)
        # Leave room for at least one more folder if this one cannot close the gap.
        part = min(missing - 1, 200)
        if 0 < missing - 1 - part < 2:
            part -= 2
        folder = os.path.join(folder, "d" * part)


def main():
    wine_run, probe, work = sys.argv[1:4]
    name = "process_probe.exe"
    base = os.path.join(os.path.abspath(work), "module-path")
    shutil.rmtree(base, ignore_errors=True)
    failures = 0
    for length in (259, 260, 261, 520, 700):
        folder = folder_for(base, length, name)
        os.makedirs(folder)
        exe = os.path.join(folder, name)
        shutil.copy(probe, exe)
        answer = os.path.join(base, "answer-%d.bin" % length)
        env = dict(os.environ, KORVANE_PROBE="path", KORVANE_PROBE_OUTPUT=windows_path(answer))
        run = subprocess.run([wine_run, "./" + name], cwd=folder, env=env, timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        got = open(answer, "rb").read().decode("utf-16-le") if os.path.exists(answer) else None
        expected = windows_path(exe)
        ok = run.returncode == 0 and got is not None and got.lower() == expected.lower()
        print("%s length %d: exit %d, got %s characters" %
              ("ok  " if ok else "FAIL", length, run.returncode, "no" if got is None else len(got)))
        if not ok:
            failures += 1
            print("  expected %s\n  got      %s" % (expected, got))
    shutil.rmtree(base, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
