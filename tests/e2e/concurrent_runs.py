"""Two runs of one command inside one private host, for the tests of the
host lock; run by the test inside in_namespace.sh:

    concurrent_runs.py MODE PROBE_REC RELEASE ARGV...

The command's first helper blocks until the file RELEASE exists; PROBE_REC
is its recorder's directory, whose "count" says how many calls started.
MODE:
  together  both runs start at once
  after     the second starts once the first is inside the helper
  killed    the first is killed (SIGKILL) inside the helper, then the
            second runs while the first's helper still waits

Prints a JSON list of the runs: pid, code, stdout, stderr."""

import json
import signal
import subprocess
import sys
import time
from pathlib import Path

TIMEOUT = 60.0


def helper_calls(rec: Path) -> int:
    try:
        return int((rec / "count").read_text())
    except (FileNotFoundError, ValueError):
        return 0


def wait_until(what, done):
    end = time.monotonic() + TIMEOUT
    while not done():
        if time.monotonic() > end:
            raise SystemExit(f"concurrent_runs: timed out waiting until {what}")
        time.sleep(0.02)


def start(argv):
    return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            text=True)


def main():
    mode, rec, release, argv = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4:]
    runs = []
    try:
        if mode == "together":
            runs = [start(argv), start(argv)]
            wait_until("a run ends or both are inside the helper",
                       lambda: any(p.poll() is not None for p in runs) or helper_calls(rec) >= 2)
        elif mode == "after":
            runs.append(start(argv))
            wait_until("the first run is inside the helper", lambda: helper_calls(rec) >= 1)
            runs.append(start(argv))
            wait_until("the second run ends or is inside the helper",
                       lambda: runs[1].poll() is not None or helper_calls(rec) >= 2)
        elif mode == "killed":
            runs.append(start(argv))
            wait_until("the first run is inside the helper", lambda: helper_calls(rec) >= 1)
            runs[0].send_signal(signal.SIGKILL)
            runs[0].wait(TIMEOUT)
            runs.append(start(argv))
            wait_until("the second run ends", lambda: runs[1].poll() is not None)
        else:
            raise SystemExit(f"concurrent_runs: unknown mode {mode}")
    finally:
        release.touch()
    results = []
    for p in runs:
        out, err = p.communicate(timeout=TIMEOUT)
        results.append({"pid": p.pid, "code": p.returncode, "stdout": out, "stderr": err})
    print(json.dumps(results))


if __name__ == "__main__":
    main()
