"""An upgrade as one transaction of the real back end, driven by the real
installer in a private host: a damaged new package, a run that fails on its
target, a manifest with a NUL, kills of the installer or of the back end,
SIGTERM at seeded moments, and Ctrl-C under the progress bar. Each test looks
at the host as the installer left it, before any other back-end run could
repair it; then a separate --verify run checks it."""

import os
import random
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, Terminal, ancestor_named, path_env, process_alive, refresh_digests, \
    standin_package_managers, wait_until

INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
AGENT = "/opt/corvane-kestrix-agent/bin/kestrix-agent"
OLD, NEW = "Corvane Kestrix Agent 1.0.0.0\n", "Corvane Kestrix Agent 1.0.0.1\n"
# The old version has many files, so that the removal run of an upgrade lasts
# long enough to be caught in; it is installed by the back end alone (the
# disk-space probe, which looks at each file, would take long). The new one
# has a large file, for the same reason in its installation run.
OLD_FILES = 3000
BIG = 24 << 20
RESTORING = "Stopping: the previous state is being restored."
PRODUCT = "Corvane Kestrix Agent"


def with_bulk(dest: Path, version: str, files=20, big=0, extra=()) -> Path:
    """The reference package with `files` more small files and a large one of
    `big` bytes, its VERSION file and its product line saying `version`, and
    `extra` manifest lines at the end of its program section."""
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True)
    (dest / "payload/share/VERSION").write_text(version + "\n")
    bulk = dest / "payload/bulk"
    bulk.mkdir()
    lines = ["dir 0755 /opt/corvane-kestrix-agent/bulk"]
    if big:
        lines.append("file 0644 payload/bulk/big /opt/corvane-kestrix-agent/bulk/big")
        line = f"{version} large file\n".encode()
        (bulk / "big").write_bytes(line * (big // len(line)))
    for i in range(files):
        (bulk / f"f{i:04d}").write_text(f"{version} bulk file {i}\n")
        lines.append(f"file 0644 payload/bulk/f{i:04d} /opt/corvane-kestrix-agent/bulk/f{i:04d}")
    manifest = dest / "Manifest.kestrix"
    text = manifest.read_text().replace("\n[config]\n", "\n" + "\n".join(lines + list(extra)) + "\n\n[config]\n")
    text = re.sub(r"(?m)^product corvane-kestrix-agent .*$", f"product corvane-kestrix-agent {version}", text)
    manifest.write_text(text)
    refresh_digests(dest)
    return dest


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    root = tmp_path_factory.mktemp("packages")
    # A file system out of room during the copy: a small tmpfs without
    # enough inodes for the files it is to hold (the disk-space probe counts
    # bytes only, so it lets the run go on).
    full = [f"file 0644 payload/share/VERSION /opt/kestrix-full/v{i}" for i in range(12)]
    pkgs = {
        "old": with_bulk(root / "old", "1.0.0.0", files=OLD_FILES),
        "new": with_bulk(root / "new", "1.0.0.1", big=BIG),
        "read-only": with_bulk(root / "ro", "1.0.0.1", extra=["file 0644 payload/share/VERSION /opt/kestrix-ro/VERSION"]),
        "full": with_bulk(root / "full", "1.0.0.1", extra=full),
    }
    # One byte of a payload file changed after the digests were written.
    pkgs["damaged"] = root / "damaged"
    shutil.copytree(root / "new", pkgs["damaged"], symlinks=True)
    (pkgs["damaged"] / "payload/share/VERSION").write_text("1.0.0.2\n")
    # A name with a NUL, as zero-filled blocks leave it.
    pkgs["nul"] = root / "nul"
    shutil.copytree(root / "new", pkgs["nul"], symlinks=True)
    manifest = pkgs["nul"] / "Manifest.kestrix"
    manifest.write_bytes(manifest.read_bytes().replace(
        b"\n[config]\n", b"\nfile 0644 payload/share/VERSION /opt/corvane-kestrix-agent/nul\0/x\n\n[config]\n"))
    return pkgs


@pytest.fixture
def machine(tmp_path):
    return standin_package_managers(tmp_path / "pm")


def install(host, pkg, log, machine, *wrap):
    """The unattended installer, inside `wrap` (a shell that prepares the
    namespace and then runs it) when given."""
    return [*wrap, pkg / "bin" / "install", "-i", "--log-path", log]


def run_installer(host, pkg, log, machine, *wrap):
    return host.run(install(host, pkg, log, machine, *wrap), env=path_env(machine), timeout=300)


def start_installer(host, pkg, log, machine) -> subprocess.Popen:
    """The unattended installer started, its output read as text."""
    return subprocess.Popen(host.wrap(install(host, pkg, log, machine)), env=path_env(machine),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def installed_old(host, packages, log, machine):
    """The old version, installed by its back end alone (the installer's
    own steps before it are tested elsewhere)."""
    pkg = packages["old"]
    r = host.run([pkg / "installer-cli", f"--logfile={log}", f"--define=kversion={os.uname().release}", "-i",
                  pkg / "Manifest.kestrix"])
    assert r.returncode == 0, r.stdout + r.stderr


def arguments(pid: int) -> list:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return []


def processes_with(*args: str) -> list:
    """The live processes with each of `args` as one of their arguments."""
    return [int(d.name) for d in Path("/proc").iterdir()
            if d.name.isdigit() and all(a in arguments(int(d.name)) for a in args) and process_alive(int(d.name))]


def back_end_running(log, option):
    """The back end of this test's installer running with `option`."""
    return processes_with(f"--logfile={log}", option)


def back_end_begun(log, option):
    """The back end of this test's installer running with `option`, once
    that run has logged its start: it catches signals from then on. (The
    start of another run, its recovery, does not count.)"""
    if not log.exists():
        return []
    begun = [line for line in log.read_text().splitlines()
             if "installer-cli: started:" in line and f" {option} " in line]
    return back_end_running(log, option) if begun else []


def catch(check, what, timeout=120.0):
    """wait_until for an event that may not last long: looked for often."""
    end = time.monotonic() + timeout
    while not (found := check()):
        assert time.monotonic() < end, f"timed out waiting for {what}"
        time.sleep(0.002)
    return found


def leftovers(host):
    """The back end's state directory and its own files beside targets."""
    r = host.run(["sh", "-c", "ls -A /var/lib/corvane-kestrix-agent 2>/dev/null; echo --; "
                              "find /opt /etc/corvane-kestrix-agent /usr/share/corvane-kestrix-agent "
                              "-name '.kestrix-*' 2>/dev/null; true"])
    state, found = r.stdout.split("--\n")
    return state.split(), found.split()


def agent_version(host):
    return host.run([AGENT, "--version"]).stdout


def assert_one_whole_version(host, pkg, log, versions):
    """The next run of the back end (its recovery first), then the host."""
    r = host.run([pkg / "installer-cli", "--logfile=/var/log/next.log", "--verify", INSTALLED])
    assert r.returncode == 0, r.stdout + r.stderr
    assert agent_version(host) in versions
    assert leftovers(host) == (["lock", "record"], [])
    assert_nothing_after_finish(log)


def assert_nothing_after_finish(log):
    """No back end still running, and none that wrote after the installer
    logged its end."""
    assert processes_with(f"--logfile={log}") == []
    lines = log.read_text().splitlines()
    ends = [i for i, line in enumerate(lines) if "Installer finished" in line]
    if ends:
        assert not [line for line in lines[ends[-1] + 1:] if "installer-cli:" in line]


def now_installed(version):
    return f"{PRODUCT} {version} is installed now."


def look_then_verify(host, pkg, log, versions):
    """The host as the installer left it, then a separate --verify run."""
    assert agent_version(host) in versions
    # The back end's lock, and its record of the installed manifest.
    assert leftovers(host) == (["lock", "record"], [])
    assert_nothing_after_finish(log)
    assert_one_whole_version(host, pkg, log, versions)


def test_damaged_package_is_refused_and_the_installed_version_kept(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    r = run_installer(host, packages["damaged"], log, machine)
    assert r.returncode == 1
    assert "digest mismatch" in r.stderr and "payload/share/VERSION" in r.stderr
    assert r.stderr.endswith(now_installed("1.0.0.0") + "\n")
    # One run of the back end, the upgrade, besides its recovery runs.
    this_run = log.read_text().rsplit("Installer started.", 1)[1]
    runs = [line for line in this_run.splitlines()
            if "exec_with_progress: running exec ./installer-cli" in line and "--recover" not in line]
    assert len(runs) == 1 and " -u " in runs[0], runs
    look_then_verify(host, packages["old"], log, [OLD])


def test_damaged_package_is_refused_on_screen(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    env = ["env", f"PATH={path_env(machine)['PATH']}"]
    argv = env + host.wrap([packages["damaged"] / "bin" / "install", "--log-path", log])
    with Terminal(argv) as t:
        answers = {"Welcome to Corvane": ["Enter"], "Upgrade components": ["Enter"],
                   "License Agreement": ["BTab", "Enter"], "Component Installation": ["Enter"]}
        seen = set()
        while True:
            screen = t.wait_until(lambda s: "Error during" in s or
                                  any(k in s and k not in seen for k in answers), "the next screen", timeout=60)
            if "Error during" in screen:
                break
            key = next(k for k in answers if k in screen and k not in seen)
            seen.add(key)
            t.keys(*answers[key])
        assert "digest mismatch" in screen and "1.0.0.0 is installed now" in " ".join(screen.split())
        t.keys("Enter")
        assert t.exit_code() == 1
    look_then_verify(host, packages["old"], log, [OLD])


# The upgrade fails on its target: a read-only directory, or a file system
# that fills up during the copy.
@pytest.mark.parametrize("kind, prepare", [
    ("read-only", "mkdir -p /opt/kestrix-ro && mount --bind /opt/kestrix-ro /opt/kestrix-ro && "
                  "mount -o remount,bind,ro /opt/kestrix-ro"),
    ("full", "mkdir -p /opt/kestrix-full && mount -t tmpfs -o size=1m,nr_inodes=8,mode=0755 tmpfs /opt/kestrix-full"),
])
def test_failed_upgrade_leaves_the_old_version_and_says_so(host, packages, machine, tmp_path, kind, prepare):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    conf = host.upper("etc", "corvane-kestrix-agent/agent.conf")
    conf.write_text("server = corvane.example:7430\n")
    wrap = ["sh", "-c", prepare + ' && exec "$@"', "prepare"]
    r = run_installer(host, packages[kind], log, machine, *wrap)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "Error during configuration" in r.stderr
    assert r.stderr.endswith(now_installed("1.0.0.0") + "\n")
    assert ("Read-only file system" if kind == "read-only" else "No space left on device") in log.read_text()
    assert conf.read_text() == "server = corvane.example:7430\n"
    look_then_verify(host, packages["old"], log, [OLD])


# Kill -9 of the installer alone (the back end has a process group of its
# own), or of the back end, at a seeded moment of the upgrade's run.
@pytest.mark.parametrize("victim, seed", [("installer", 1), ("installer", 2), ("back end", 3), ("back end", 4)])
def test_killed_upgrade_leaves_one_whole_version(host, packages, machine, tmp_path, victim, seed):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    with start_installer(host, packages["new"], log, machine) as p:
        back_end = catch(lambda: back_end_running(log, "-u"), "the upgrade's run")[0]
        # The moment: a seeded share of the run's first tens of milliseconds
        # (the test holds whichever moment it lands on).
        time.sleep(random.Random(seed).uniform(0, 0.05))
        if victim == "installer":
            os.kill(ancestor_named(back_end, "install"), signal.SIGKILL)
        else:
            os.kill(back_end, signal.SIGKILL)
        out, err = p.communicate(timeout=300)
        # A back end whose installer was killed finishes or rolls back its run by itself.
        wait_until(lambda: not processes_with(f"--logfile={log}"), "the back end's end", 300)
    version = agent_version(host)
    if victim == "back end":
        # The installer had the back end recover before it reported.
        assert p.returncode == 1
        assert err.endswith(now_installed(version.split()[-1]) + "\n")
    look_then_verify(host, packages["new"], log, [OLD, NEW])


# SIGTERM to the installer at a seeded moment of the upgrade: whatever the
# back end did with it (rolled back, or completed after its commit), the
# exit code and the report match what the host holds.
@pytest.mark.parametrize("seed", [5, 6, 7])
def test_signal_during_the_upgrade_reports_what_the_host_holds(host, packages, machine, tmp_path, seed):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    with start_installer(host, packages["new"], log, machine) as p:
        back_end = catch(lambda: back_end_running(log, "-u"), "the upgrade's run")[0]
        # Found while the back end runs: the moment may fall after its end.
        installer = ancestor_named(back_end, "install")
        time.sleep(random.Random(seed).uniform(0, 0.3))
        os.kill(installer, signal.SIGTERM)
        out, err = p.communicate(timeout=300)
    version = agent_version(host)
    if p.returncode == 0:
        assert version == NEW
        # The signal came after the commit, or after the installer's last
        # word (on a loaded machine the whole run may end within the wait).
        assert out.endswith(now_installed("1.0.0.1") + "\n") or \
            out.endswith("You have successfully completed updating Corvane Kestrix Agent for Linux.\n\n"), out
    else:
        assert (p.returncode, version) == (128 + signal.SIGTERM, OLD)
        assert err.endswith(f"The operation was stopped. {now_installed('1.0.0.0')}\n")
    look_then_verify(host, packages["new"], log, [version])


def test_manifest_with_a_nul_is_refused_then_a_good_installation_works(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    r = run_installer(host, packages["nul"], log, machine)
    assert r.returncode == 1
    assert "control character (0x00)" in log.read_text()
    assert leftovers(host) == (["lock"], [])
    assert not host.is_installed()
    r = run_installer(host, packages["new"], log, machine)
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert_one_whole_version(host, packages["new"], log, [NEW])


# Ctrl-C under the progress bar of an upgrade on screen. The back end is
# held stopped while the question is asked, so that the answer surely comes
# before its commit.
@pytest.mark.parametrize("answer, code, version", [("yes", 130, OLD), ("no", 0, NEW)])
def test_ctrl_c_under_the_progress_bar(host, packages, machine, tmp_path, answer, code, version):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    env = ["env", f"PATH={path_env(machine)['PATH']}"]
    with Terminal(env + host.wrap([packages["new"] / "bin" / "install", "--log-path", log])) as t:
        for screen, keys in [("Welcome to Corvane", ["Enter"]), ("Upgrade components", ["Enter"]),
                             ("License Agreement", ["BTab", "Enter"]), ("Component Installation", ["Enter"])]:
            t.wait_for(screen)
            t.keys(*keys)
        back_end = catch(lambda: back_end_begun(log, "-u"), "the upgrade's run")[0]
        os.kill(back_end, signal.SIGSTOP)
        try:
            t.wait_for("upgrading")
            t.keys("C-c")
            t.wait_for("Do you want to stop the installation?")
            t.keys(*(["Tab", "Enter"] if answer == "yes" else ["Enter"]))
            if answer == "yes":
                wait_until(lambda: "The back end was asked to end" in log.read_text(), "the signal passed on")
        finally:
            os.kill(back_end, signal.SIGCONT)
        if answer == "no":
            t.wait_for("was successfully installed, but we", timeout=300)
            t.keys("Enter")
            t.wait_for("Updating Completed")
            t.keys("Enter")
        assert t.exit_code(timeout=300) == code
        if answer == "yes":
            assert "The operation was stopped." in t.text()
    look_then_verify(host, packages["new"], log, [version])
