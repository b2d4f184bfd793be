"""The back end installer-cli: runs that fail or are interrupted part way
leave every target as it was, or as the next run makes it."""

import os
import re
import shlex
import signal
import subprocess
import time
from pathlib import Path

import pytest

from kestrix import refresh_digests
from package_cli import INSTALLED, KVERSION, cli, in_host, manifest, state_files
from package_cli import log, pkg  # noqa: F401  (fixtures)


@pytest.mark.parametrize("mount", ["ro,mode=0755", "size=64k,mode=0755"], ids=["read-only", "full"])
def test_failed_run_leaves_every_earlier_target_as_it_was(host, pkg, log, mount):
    """The last file cannot be written: the replaced and the new files before
    it are back as they were, and nothing of the run is left."""
    (pkg / "payload/big").write_bytes(b"b" * (1 << 20))
    (pkg / "Manifest.kestrix").write_text(manifest(
        "[program]\nfile 0644 payload/share/VERSION /opt/kx/old.txt takeover\n"
        "file 0644 payload/share/VERSION /opt/kx/new.txt\n"
        "dir 0750 /opt/kx/made\n"
        "file 0644 payload/big /opt/kx/mnt/big\n"))
    host.upper("opt", "kx/mnt").mkdir(parents=True)
    host.upper("opt", "kx/old.txt").write_text("old content\n")
    pkgq = shlex.quote(str(pkg))
    r = in_host(host, f"mount -t tmpfs -o {mount} tmpfs /opt/kx/mnt && cd {pkgq} && "
                      f"./installer-cli --logfile={shlex.quote(str(log))} -i Manifest.kestrix; "
                      "echo status=$?; ls -A /opt/kx/mnt")
    assert r.stdout.startswith("status=1\n"), r.stdout + r.stderr
    assert r.stdout == "status=1\n", "the run left files on the failing file system"
    assert host.upper("opt", "kx/old.txt").read_text() == "old content\n"
    assert sorted(p.name for p in host.upper("opt", "kx").iterdir()) == ["mnt", "old.txt"]
    assert not host.is_installed() and state_files(host) == ["lock"]
    assert "rolled back: every target is as it was before the run" in log.read_text()


def test_interrupted_install_leaves_old_or_new_never_a_mix(host, pkg, log):
    """Runs are stopped in the middle: the back end blocks on a full pipe of
    output lines that the test does not read, then gets the signal."""
    # Enough "installed ..." lines to fill the pipe before the run commits.
    names = [f"file-with-a-rather-long-name-{i:04d}" for i in range(2500)]
    (pkg / "payload/many").mkdir()
    for n in names:
        (pkg / "payload/many" / n).write_text(f"new {n}\n")
    (pkg / "Manifest.kestrix").write_text(manifest(
        "[program]\n" + "".join(f"file 0644 payload/many/{n} /opt/kx/{n} takeover\n" for n in names)))
    refresh_digests(pkg)
    upper = host.upper("opt", "kx")
    upper.mkdir(parents=True)
    for n in names[::2]:
        (upper / n).write_text(f"old {n}\n")
    before = {n: f"old {n}\n" for n in names[::2]}
    after = {n: f"new {n}\n" for n in names}

    def contents():
        return {p.name: p.read_text() for p in upper.iterdir()}

    def interrupt(sig):
        argv = host.wrap([pkg / "installer-cli", f"--logfile={log}", "--verbose", "--progress",
                          "-i", "Manifest.kestrix"])
        proc = subprocess.Popen(argv, cwd=pkg, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            wchan = Path(f"/proc/{proc.pid}/wchan")
            deadline = time.monotonic() + 30
            while not wchan.read_text().endswith("pipe_write"):
                assert proc.poll() is None, "the run ended before its output filled the pipe"
                assert time.monotonic() < deadline, "the run never blocked on its output"
                time.sleep(0.01)
            proc.send_signal(sig)  # the back end itself: the wrapper execs it
            proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode

    for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL]:
        assert interrupt(sig) == -sig
        now = contents()
        # A file that was there is the old one or the new one, never a mix.
        # A killed run leaves its other work (new files, new contents beside
        # their targets) to the next run.
        for name in before:
            assert now[name] in (before[name], after[name]), name
        if sig != signal.SIGKILL:
            assert now == before
            assert state_files(host) == ["lock"]
            assert f"interrupted by signal {int(sig)}" in log.read_text()
    # A process killed outright cleans nothing up; the next run does.
    assert cli(host, pkg, "-i", log=log).returncode == 0
    assert contents() == after and state_files(host) == ["lock", "record"]
    assert "rolled back the interrupted install run" in log.read_text()


def traced(host, pkg, log, tmp_path, *args, manifest="Manifest.kestrix"):
    """A run's renames and file-system syncs, in the order it made them."""
    trace = tmp_path / "trace"
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"  # LeakSanitizer cannot work in a traced process
    r = host.run(["strace", "-f", "-qq", "-o", trace, "--seccomp-bpf", "-e", "trace=syncfs,rename,renameat,renameat2",
                  pkg / "installer-cli", f"--logfile={log}", f"--define=kversion={KVERSION}", *args, manifest],
                 cwd=pkg, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    return [re.sub(r"^\d+ +", "", line) for line in trace.read_text().splitlines()]  # without the process id


@pytest.mark.parametrize("args, manifest", [(["-i"], "Manifest.kestrix"), (["-u"], "Manifest.kestrix"),
                                            (["-e"], INSTALLED)],
                         ids=["installation over an installation", "upgrade", "removal"])
def test_every_target_is_synced_before_the_run_commits(host, pkg, log, tmp_path, args, manifest):
    """A crash right after the commit must find the files the commit speaks
    of on the disk: the last change to a target comes before a sync, and
    the sync before the commit."""
    assert cli(host, pkg, "-i", log=log).returncode == 0
    calls = traced(host, pkg, log, tmp_path, *args, manifest=manifest)
    commits = [i for i, c in enumerate(calls) if re.search(r'"journal", .*"committed"', c)]
    assert len(commits) == 1, calls
    changes = [i for i, c in enumerate(calls[:commits[0]]) if c.startswith("rename") and '"/' in c]
    assert changes, "the run changed no target"
    assert any(c.startswith("syncfs(") for c in calls[changes[-1]:commits[0]]), \
        "\n".join(calls[changes[-1]:commits[0] + 2])
