#!/usr/bin/python3
"""Runs one test program so that no process it starts outlives it.

    owner.py PROGRAM ARG...

A process that leaves its parent (a tmux server, a daemon, a helper whose
parent died) is given to init, out of reach of whoever ends the test: ctest
on a time-out kills the processes below the test and no others, and ctest
itself ended leaves its tests running. Here a keeper process below this one
takes them instead (it is their subreaper): when the program ends, when
this process gets an ending signal or is killed outright (ctest's time-out),
and when ctest ends, the keeper ends every process left below it. The exit
status is the program's, or 128 + the signal's number."""

import ctypes
import os
import signal
import sys
from pathlib import Path

from processes import descendants

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
ENDING = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)


def prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f"prctl({option})")


def name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def end_all_below(me):
    """Kills every process below `me` and collects those given to it, until
    none is left: one that starts another while it is being ended leaves
    that one below `me` too."""
    while True:
        for pid in descendants(me):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            signal.sigtimedwait([signal.SIGCHLD], 0.01)


def keep(argv):
    """The keeper: runs the program, then ends what is left below it."""
    me = os.getpid()
    ended = []

    def on_signal(sig, _frame):
        end_all_below(me)
        os._exit(128 + sig)

    for sig in ENDING:
        signal.signal(sig, on_signal)
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
    try:
        program = os.fork()
        if program == 0:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGCHLD])
            for sig in ENDING:
                signal.signal(sig, signal.SIG_DFL)
            os.execvp(argv[0], argv)
        status = None
        while status is None:
            pid, st = os.waitpid(-1, 0)   # also collects the processes given to the keeper
            if pid == program:
                status = os.waitstatus_to_exitcode(st)
        ended = [f"{pid} {name(pid)}" for pid in descendants(me)]
        end_all_below(me)
    finally:
        if ended:
            print(f"owner.py: ended what the test left running: {', '.join(ended)}", file=sys.stderr)
    return status if status >= 0 else 128 - status


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 64
    # ctest itself ended (interrupted, or killed) ends the test as well.
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    parent = os.getpid()
    keeper = os.fork()
    if keeper == 0:
        prctl(PR_SET_CHILD_SUBREAPER, 1)
        # Killed outright, this process cannot end anything; its keeper is
        # told instead.
        prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent:
            os.kill(os.getpid(), signal.SIGTERM)
        os._exit(keep(argv))

    def pass_on(sig, _frame):
        os.kill(keeper, sig)

    for sig in ENDING:
        signal.signal(sig, pass_on)
    while True:
        try:
            _, st = os.waitpid(keeper, 0)
            return os.waitstatus_to_exitcode(st)
        except InterruptedError:
            continue


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
