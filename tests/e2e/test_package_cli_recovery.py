"""Recovery of the back end's upgrade in a private host: the back end killed
by SIGKILL at random points of an upgrade, then --recover or another mode,
leaves exactly the old or the new version; a --verify started by hand in a
loop never splits an upgrade; --recover alone; a damaged installed manifest
repaired from the record, or with neither usable, its way forward; a
recovery that cannot finish and the command it names; what an earlier
release of the back end left (a held removal) put back.

The kill trials and the loop run inside one private host: this file, run as
a program there, plays them and reports what it found."""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from package_cli import INSTALLED, PRODUCT_CONFIG, PRODUCT_DIR, VERSIONS, cli, expected_files, host_files, \
    in_host, state_files
from test_package_cli_upgrade import log, old_installed, versions  # noqa: F401 (the shared fixtures)

OLD, NEW = VERSIONS
TRIALS = 6
SEED = int(os.environ.get("KESTRIX_TRIAL_SEED", "20261217"))
NEXT_MODES = [["--recover"], ["--verify", INSTALLED], ["--check", "{new}"], ["-u", "{new}"], ["-e", INSTALLED]]


def assert_exactly(host, version):
    """Exactly `version`, with the configuration of the old one, which an
    upgrade keeps."""
    files, own = host_files(host)
    assert own == [] and files == expected_files(version, config=f"setting = {OLD}\n")


def play(host, versions, what, tmp_path):
    r = host.run(["/usr/bin/python3", __file__, what, versions[OLD], versions[NEW], tmp_path / "work"], timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    return json.loads(r.stdout)


def test_back_end_killed_at_random_points_of_an_upgrade(host, versions, tmp_path, capsys):
    found = play(host, versions, "kills", tmp_path)
    with capsys.disabled():
        print(f"\nkilled upgrades (seed {SEED}): {found['outcomes']}")
    assert found["faults"] == []
    assert len(found["outcomes"]) == TRIALS


def test_a_verify_started_by_hand_in_a_loop_never_splits_an_upgrade(host, versions, tmp_path):
    found = play(host, versions, "verify-loop", tmp_path)
    assert found["faults"] == []
    assert found["verifies"] >= 1


def test_recover_alone(old_installed, versions, log):
    host = old_installed
    r = host.run([versions[NEW] / "installer-cli", f"--logfile={log}", "--recover"])
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert "recovery: no operation was pending" in log.read_text()
    r = host.run([versions[NEW] / "installer-cli", "--recover", INSTALLED])
    assert r.returncode == 2 and "--recover and --capabilities take no manifest" in r.stderr


def zero_tail(host, path):
    in_host(host, f"size=$(stat -c %s {path}); dd if=/dev/zero of={path} bs=1 seek=$((size / 2)) "
                  "count=$((size - size / 2)) conv=notrunc 2>/dev/null")


def test_a_damaged_installed_manifest_is_repaired_from_the_record(old_installed, versions, log):
    host = old_installed
    zero_tail(host, INSTALLED)
    r = cli(host, versions[NEW], "-u", log=log)
    assert r.returncode == 0, r.stderr
    assert "repaired the damaged installed manifest" in log.read_text()
    assert_exactly(host, NEW)


def test_with_neither_manifest_nor_record_usable_the_way_forward_works(old_installed, versions, log):
    host = old_installed
    zero_tail(host, INSTALLED)
    zero_tail(host, "/var/lib/corvane-kestrix-agent/record")
    r = cli(host, versions[NEW], "-u", log=log)
    assert r.returncode == 1
    assert "is damaged" in r.stderr
    assert f"installer-cli --restore-record MANIFEST with the manifest of the package of the installed version {OLD}" \
        in r.stderr
    assert_exactly(host, OLD)
    # Only the package manifest of that version whose files match the host.
    r = cli(host, versions[NEW], "--restore-record", log=log)
    assert r.returncode == 1 and f"the installed version is {OLD}, the manifest is of {NEW}; refused" in r.stderr
    in_host(host, f"echo changed > {PRODUCT_DIR}/a/f00064")
    r = cli(host, versions[OLD], "--restore-record", log=log)
    assert r.returncode == 1 and f"does not match the manifest at {PRODUCT_DIR}/a/f00064" in r.stderr
    in_host(host, f"echo 'file 64 of both' > {PRODUCT_DIR}/a/f00064")
    assert cli(host, versions[OLD], "--restore-record", log=log).returncode == 0
    assert cli(host, versions[NEW], "-u", log=log).returncode == 0
    assert_exactly(host, NEW)


def test_a_stuck_recovery_names_a_command_that_works(old_installed, versions, log):
    host = old_installed
    # Killed after its first file rename, then its directory read-only for
    # the recovery; the command is then run as given, once the cause is gone.
    kill = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:signal=KILL:when=3"]
    assert cli(host, versions[NEW], "-u", log=log, wrap=kill).returncode != 0
    cli_path = versions[NEW] / "installer-cli"
    script = (f"mount --bind {PRODUCT_DIR} {PRODUCT_DIR} && mount -o remount,bind,ro {PRODUCT_DIR} && "
              f"{cli_path} --recover; echo \"status $?\"; umount {PRODUCT_DIR}")
    r = in_host(host, script)
    assert "status 1" in r.stdout
    stuck = r.stderr.strip().splitlines()[-1]
    assert "could not restore " in stuck and "(its old content is " in stuck and "Read-only file system" in stuck
    command = stuck.split("finish by hand with: ", 1)[1]
    assert command.endswith(f" && {cli_path} --recover")
    assert in_host(host, command).returncode == 0
    assert_exactly(host, OLD)
    assert state_files(host) == ["lock", "record"]


def test_a_held_removal_of_an_earlier_release_is_put_back(old_installed, versions, log):
    host = old_installed
    # What the earlier back end's removal run with held backups left: every
    # file of the removal beside its target as .kestrix-N.held, and its journal.
    script = (f"cd /; n=0; lines=; for t in $(awk '$1 == \"file\" && $4 != \"{PRODUCT_CONFIG}\" {{print $4}}' "
              f"{INSTALLED}) {INSTALLED}; do b=\"${{t%/*}}/.kestrix-$n.held\"; mv \"$t\" \"$b\"; "
              "lines=\"$lines\nfile 1 $t - $b\"; n=$((n + 1)); done; "
              "printf 'kestrix-journal 1 remove%b\\nend\\n' \"$lines\" > /var/lib/corvane-kestrix-agent/held")
    assert in_host(host, script).returncode == 0
    assert not host.is_installed()
    assert host.run([versions[NEW] / "installer-cli", f"--logfile={log}", "--recover"]).returncode == 0
    assert "restoring the version that an unfinished upgrade had taken away" in log.read_text()
    assert_exactly(host, OLD)
    assert state_files(host) == ["lock", "record"]


# Inside the private host.

def run_cli(cli_path, args, log, **kw):
    return subprocess.run([cli_path, f"--logfile={log}", *args], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, **kw).returncode


def log_lines(log):
    try:
        with open(log, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def kill_trials(old, new, work):
    import test_package_cli_crash as crash
    cli_path = Path(new) / "installer-cli"
    log = work / "cli.log"
    assert run_cli(cli_path, ["-i", f"{old}/Manifest.kestrix"], log) == 0
    saved = work / "old"
    crash.save(saved)
    before = crash.snapshot()
    # A whole upgrade, to know how many log entries it makes.
    log.unlink()
    assert run_cli(cli_path, ["--verbose", "-u", f"{new}/Manifest.kestrix"], log) == 0
    after, total = crash.snapshot(), log_lines(log)
    rng = random.Random(SEED)
    faults, outcomes = [], []
    for trial in range(TRIALS):
        crash.restore(saved)
        log.unlink()
        at = rng.randint(1, total - 1)
        with subprocess.Popen([cli_path, f"--logfile={log}", "--verbose", "-u", f"{new}/Manifest.kestrix"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as p:
            while log_lines(log) < at and p.poll() is None:
                os.sched_yield()
            p.send_signal(signal.SIGKILL)
        mode = NEXT_MODES[trial % len(NEXT_MODES)]
        run_cli(cli_path, [a.format(new=f"{new}/Manifest.kestrix") for a in mode], log)
        tree, state = crash.snapshot()
        gone = mode[0] == "-e" and all(kind != "f" for kind, _, _ in tree.values())
        outcome = "gone" if gone else "old" if tree == before[0] else "new" if tree == after[0] else None
        if mode[0] == "-u" and outcome != "new":
            outcome = None
        where = f"trial {trial}: killed at log entry {at} of {total}, then {mode[0]}"
        outcomes.append(outcome)
        if outcome is None:
            faults.append(f"{where}: neither old nor new; differs from old at {crash.differences(tree, before[0])}, "
                          f"from new at {crash.differences(tree, after[0])}")
        if [s for s in state if s not in ("lock", "record")]:
            faults.append(f"{where}: left {state} in the state directory")
        if mode[0] != "-e" and run_cli(cli_path, ["-u", f"{new}/Manifest.kestrix"], log) != 0:
            faults.append(f"{where}: the next upgrade failed")
        elif mode[0] != "-e" and crash.snapshot()[0] != after[0]:
            faults.append(f"{where}: the next upgrade did not leave the new version")
    return {"faults": faults, "outcomes": outcomes}


def verify_loop(old, new, work):
    import test_package_cli_crash as crash
    cli_path = Path(new) / "installer-cli"
    log = work / "cli.log"
    assert run_cli(cli_path, ["-i", f"{old}/Manifest.kestrix"], log) == 0
    crash.save(work / "old")
    faults, verifies = [], 0
    with subprocess.Popen([cli_path, f"--logfile={log}", "--progress", "-u", f"{new}/Manifest.kestrix"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
        p.stdout.readline()  # under way, holding the lock
        while p.poll() is None:
            run_cli(cli_path, ["--verify", INSTALLED], log)
            verifies += 1
        p.stdout.read()
        if p.wait() != 0:
            faults.append(f"the upgrade failed ({p.returncode})")
    tree, state = crash.snapshot()
    text = log.read_text()
    for wrong in ("rolling back", "restoring the version"):
        if wrong in text:
            faults.append(f"a verify run found something to recover: {wrong}")
    crash.restore(work / "old")
    assert run_cli(cli_path, ["-u", f"{new}/Manifest.kestrix"], log) == 0
    if tree != crash.snapshot()[0]:
        faults.append("the upgrade during the verify loop left something else than a plain upgrade")
    return {"faults": faults, "verifies": verifies}


if __name__ == "__main__":
    what, old, new, work = sys.argv[1:5]
    work = Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    play_it = {"kills": kill_trials, "verify-loop": verify_loop}[what]
    print(json.dumps(play_it(old, new, work)))
