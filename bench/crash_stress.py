"""Crash stress of the upgrade: for a product of FILES data files whose two
versions differ in their file sets (a tenth only in the old one, a tenth
only in the new one, a tenth changed), each trial installs the old version
in a fresh private host (the tests' `in_namespace.sh`, its layers in
memory), starts the upgrade (`bin/install -i` of the new package), stops
and then kills every process of it (installer, back end, helpers) at a
random moment within the time an uninterrupted upgrade takes, and runs the
next command: `-i`, `-r` or an interactive start in a terminal, in turn.
Every trial must end with exactly one version (the new one after `-i`,
nothing after `-r`, the old or the new one after a cancelled interactive
start), no file of the other, no file of the back end's own, the
configuration as the administrator left it, and the next command
succeeding.

    /usr/bin/python3 bench/crash_stress.py build [--trials N] [--seed S] [--files N]
    /usr/bin/python3 bench/crash_stress.py build --trial SEED:COMMAND   (one trial again)

(as root, with tmux). Prints a line per trial, a table of outcomes and the
seed of every broken trial; exit status 1 when any trial broke. The logs of
broken trials are kept in build/crash-stress-logs."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

HERE = Path(__file__).resolve().parent


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", type=Path)
    p.add_argument("--trials", type=int, default=100)
    p.add_argument("--seed", type=int, default=None, help="random by default; printed")
    p.add_argument("--files", type=int, default=20000)
    p.add_argument("--trial", default=None, help="SEED:COMMAND of one trial to run again")
    p.add_argument("--inner", default=None, help=argparse.SUPPRESS)
    return p.parse_args(argv)


def main():
    args = parse(sys.argv[1:])
    build = args.build.resolve()
    if args.inner is None:
        if args.seed is None:
            args.seed = random.SystemRandom().randrange(1 << 31)
        scratch = build / "bench-crash"
        shutil.rmtree(scratch, ignore_errors=True)
        scratch.mkdir()
        # Each trial's host in memory, in a mount namespace of this run, so
        # that nothing of the many hosts reaches the disk and all of it goes
        # with the run.
        argv = [*sys.argv, "--seed", str(args.seed), "--inner", str(scratch)]
        status = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                 'mount -t tmpfs -o mode=0755 tmpfs "$1" && shift && exec "$@"', "sh",
                                 str(scratch), "/usr/bin/python3", *argv]).returncode
        shutil.rmtree(scratch, ignore_errors=True)
        sys.exit(status)
    package = next(build.glob("corvane-kestrix-agent-*[0-9]"))
    os.environ["KESTRIX_PACKAGE_DIR"] = str(package)
    sys.path.insert(0, str(HERE.parent / "tests/e2e"))
    import upgrade_crash as uc
    from kestrix import Host

    scratch = Path(args.inner)
    logs = build / "crash-stress-logs"
    print(f"seed {args.seed}, {args.files} files, {args.trials} trials; load "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
    setup = uc.Setup(scratch / "packages", args.files)
    setup.root.mkdir()
    setup.make()
    span = max(uc.timed_upgrade(setup, Host(scratch / f"timing{i}"), scratch / f"timing{i}.log") for i in range(2))
    print(f"an uninterrupted upgrade: {span:.2f} s; kills within that", flush=True)
    rng = random.Random(args.seed)
    if args.trial:
        seed, command = args.trial.split(":", 1)
        trials = [uc.Trial(int(seed), command)]
    else:
        trials = [uc.Trial(rng.randrange(1 << 32), uc.COMMANDS[i % len(uc.COMMANDS)]) for i in range(args.trials)]
    print(f"{'trial':>5} {'seed':>10} {'next':>11} {'killed at':>18} {'after the kill':>14} {'exit':>7}  outcome",
          flush=True)
    started = time.monotonic()
    for n, trial in enumerate(trials, 1):
        host_dir = scratch / f"trial{n}"
        log = host_dir.parent / f"trial{n}.log"
        uc.run_trial(setup, Host(host_dir), log, trial,
                     uc.after_seconds(random.Random(trial.seed).uniform(0, span)))
        after = trial.after_kill if len(trial.after_kill) < 15 else "mixed"
        print(f"{n:>5} {trial.seed:>10} {trial.command:>11} {trial.when:>18} {after:>14} {trial.status:>7}  "
              f"{trial.outcome[:160]}", flush=True)
        if uc.broken(trial):
            logs.mkdir(exist_ok=True)
            shutil.copyfile(log, logs / f"trial-{trial.seed}.log")
        shutil.rmtree(host_dir)
        log.unlink()
    report(trials, uc, time.monotonic() - started, args.seed)
    sys.exit(1 if any(uc.broken(t) for t in trials) else 0)


def report(trials, uc, elapsed, seed):
    print(f"\n{len(trials)} trials in {elapsed:.0f} s, seed {seed}\n")
    print("| next command | trials | killed before its end | pending after the kill | old | new | nothing | broken |")
    print("|---|---|---|---|---|---|---|---|")
    for command in uc.COMMANDS:
        mine = [t for t in trials if t.command == command]
        if not mine:
            continue
        count = Counter(t.outcome if not uc.broken(t) else "broken" for t in mine)
        killed = sum(t.when.endswith(" s") for t in mine)
        pending = sum(t.after_kill == "pending" for t in mine)
        print(f"| {command} | {len(mine)} | {killed} | {pending} | {count['old']} | {count['new']} | "
              f"{count['none']} | {count['broken']} |")
    bad = [t for t in trials if uc.broken(t)]
    print(f"\nbroken: {len(bad)} of {len(trials)}")
    for t in bad:
        print(f"  --trial {t.seed}:{t.command}  ({t.when}): {t.outcome}")


if __name__ == "__main__":
    main()
