"""The package-manager script installer/pm.sh of the reference package,
against stand-in package managers that answer as the real ones do (see
REAL_MANAGERS): the real ones are never on its PATH. The real managers
themselves are in test_package_pm_managers.py."""

import os
import pwd
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, STAMP, standin_managers

PM = PACKAGE_DIR / "installer" / "pm.sh"
TOOLS = ["sh", "date", "mktemp", "cat", "grep", "rm", "cut", "tr", "dd", "stat", "sleep", "env"]
APT_INSTALL = "apt-get -o DPkg::Lock::Timeout=0 install -y -q --no-install-recommends"
APT_UPDATE = "apt-get -o DPkg::Lock::Timeout=0 update -q"
DNF_INSTALL = "dnf --setopt=exit_on_lock=True install -y"
YUM_INSTALL = "yum --setopt=exit_on_lock=True install -y"
ZYPPER_INSTALL = "zypper --non-interactive install"


class Machine:
    """A PATH holding stand-ins for the package managers named, their query
    tool, and the few basic tools the script uses; its own temporary
    directory, which the script must leave empty."""

    def __init__(self, root: Path, managers=("apt-get",), installed=(), unavailable=(), broken=()):
        self.root = root
        self.state = root / "state"
        self.bin = root / "bin"
        self.tools = root / "tools"
        self.tmp = root / "tmp"
        for d in (self.state, self.tools, self.tmp):
            d.mkdir(parents=True)
        standin_managers(self.bin, self.state, managers)
        for name, packages in [("installed", installed), ("unavailable", unavailable), ("broken", broken)]:
            (self.state / name).write_text("".join(p + "\n" for p in packages))
        for tool in TOOLS:
            (self.tools / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))
        self.log = root / "the log's $(path)"
        self.holder = None

    def env(self, **extra):
        return {"PATH": f"{self.bin}:{self.tools}", "LC_ALL": "C", "TMPDIR": str(self.tmp),
                **{k: str(v) for k, v in extra.items()}}

    def run(self, *args, **env):
        r = subprocess.run([str(PM), *map(str, args)], env=self.env(**env), capture_output=True, text=True,
                           timeout=120)
        assert list(self.tmp.iterdir()) == [], "pm.sh left a temporary file"
        return r

    def start(self, *args, **env):
        return subprocess.Popen([str(PM), *map(str, args)], env=self.env(**env), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def calls(self):
        return (self.state / "calls").read_text().splitlines()

    def installed(self):
        return {line.split()[0] for line in (self.state / "installed").read_text().splitlines() if line.strip()}

    def log_text(self):
        return self.log.read_text() if self.log.exists() else ""

    # Another process holding the package manager's lock.
    def hold_lock(self):
        held = self.root / "held"
        self.holder = subprocess.Popen(["sh", "-c", 'exec 9>>"$0"; flock 9; touch "$1"; exec sleep 600',
                                        str(self.state / "lock"), str(held)])
        wait_for(held.exists, "the lock holder")

    def release_lock(self):
        if self.holder and self.holder.poll() is None:
            self.holder.terminate()
            self.holder.wait(timeout=30)


@pytest.fixture
def machines(tmp_path):
    made = []

    def make(*args, **kw):
        made.append(Machine(tmp_path / f"m{len(made)}", *args, **kw))
        return made[-1]
    yield make
    for m in made:
        m.release_lock()


def wait_for(predicate, what, timeout=30.0):
    end = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < end, f"timed out waiting for {what}"
        time.sleep(0.02)


ALL = ["coreutils", "procps", "kmod", "lsof"]


@pytest.mark.parametrize("managers, installed, codename, out", [
    (["apt-get"], [], "kestrix", "m coreutils\nm procps\no kmod\no lsof\n"),
    (["apt-get"], ALL, "kestrix", ""),
    (["apt-get"], ["coreutils", "procps", "lsof"], "kestrix", "o kmod\n"),
    (["apt-get"], ["procps"], "xenkestrix", "m coreutils\no lsof\n"),
    (["dnf"], ["coreutils"], "kestrix", "m procps\no kmod\no lsof\n"),
    # Fedora's procps-ng provides procps
    (["dnf"], ["coreutils", "procps-ng procps", "kmod", "lsof"], "kestrix", ""),
    (["yum"], ALL, "kestrix", ""),
    (["zypper"], ["coreutils", "procps"], "xenkestrix", "o lsof\n"),
])
def test_check_lists_missing_packages_mandatory_first(machines, managers, installed, codename, out):
    m = machines(managers, installed)
    r = m.run("--check", codename)
    assert (r.returncode, r.stdout) == (0, out), r.stderr
    assert m.calls() == []  # a check installs nothing


def test_first_manager_on_path_is_used(machines):
    # apt-get comes first: its query tool, not rpm, answers.
    m = machines(["dnf", "apt-get"], installed=[])
    (m.bin / "rpm").write_text("#!/bin/sh\nexit 0\n")
    r = m.run("--check", "kestrix")
    assert r.stdout.startswith("m coreutils\n")


@pytest.mark.parametrize("action", [["--check", "kestrix"], ["--install", "kestrix"]])
def test_no_package_manager_gives_124_and_the_mandatory_list(machines, action):
    m = machines(managers=())
    r = m.run(*action)
    assert (r.returncode, r.stdout) == (124, "m coreutils\nm procps\n")


@pytest.mark.parametrize("managers, installed, unavailable, broken, status, out, runs", [
    # everything installs
    (["apt-get"], [], [], [], 0, "",
     [f"{APT_INSTALL} coreutils procps", f"{APT_INSTALL} kmod", f"{APT_INSTALL} lsof"]),
    # nothing missing: the manager is not run at all
    (["apt-get"], ALL, [], [], 0, "", []),
    # an optional package that cannot be had is reported, after one try
    # with fresh package lists
    (["apt-get"], ["coreutils", "procps", "kmod"], ["lsof"], [], 0, "o lsof\n",
     [f"{APT_INSTALL} lsof", APT_UPDATE, f"{APT_INSTALL} lsof"]),
    # a mandatory package that cannot be had fails the run
    (["apt-get"], ["coreutils"], ["procps"], [], 1, "m procps\n",
     [f"{APT_INSTALL} procps", APT_UPDATE, f"{APT_INSTALL} procps"]),
    (["dnf"], [], ["coreutils"], [], 1, "m coreutils\nm procps\n", [f"{DNF_INSTALL} coreutils procps"]),
    # a mandatory package whose installation fails
    (["yum"], ["coreutils"], [], ["procps"], 1, "m procps\n", [f"{YUM_INSTALL} procps"]),
    (["zypper"], ["coreutils"], [], ["procps"], 1, "m procps\n", [f"{ZYPPER_INSTALL} procps"]),
    # optional packages that fail are only listed
    (["zypper"], ["coreutils", "procps"], ["kmod"], ["lsof"], 0, "o kmod\no lsof\n",
     [f"{ZYPPER_INSTALL} kmod", f"{ZYPPER_INSTALL} lsof"]),
    (["zypper"], ["coreutils", "procps", "lsof"], [], [], 0, "", [f"{ZYPPER_INSTALL} kmod"]),
])
def test_install(machines, managers, installed, unavailable, broken, status, out, runs):
    m = machines(managers, installed, unavailable, broken)
    r = m.run("--install", "kestrix", "--logfile", m.log)
    assert (r.returncode, r.stdout, r.stderr) == (status, out, "")
    assert m.calls() == runs
    if status == 0:
        assert m.installed() | set(out.split()[1::2]) >= set(ALL)
    if runs:
        text = m.log_text()
        assert re.search(STAMP + r"pm\.sh: ", text)
        assert f"{managers[0]} exit status" in text
        # The manager's own output goes to the log, never to standard output.
        assert re.search(r"Setting up|Installing|Complete|Unable to locate|No match|No provider|scriptlet|install failed", text)


def test_a_lock_taken_for_want_of_rights_is_a_failure(machines):
    m = machines(["apt-get"], ["coreutils"])
    (m.bin / "apt-get").write_text(
        "#!/bin/sh\n"
        'echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)" >&2\n'
        'echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?" >&2\n'
        "exit 100\n")
    start = time.monotonic()
    r = m.run("--install", "kestrix", KESTRIX_PM_LOCK_WAIT=30)
    assert (r.returncode, r.stdout) == (1, "m procps\n")
    assert time.monotonic() - start < 20


LOCKED_RUN = {"apt-get": APT_INSTALL, "dnf": DNF_INSTALL, "yum": YUM_INSTALL, "zypper": ZYPPER_INSTALL}


@pytest.mark.parametrize("manager", ["apt-get", "dnf", "yum", "zypper"])
def test_lock_held_longer_than_the_wait_gives_123(machines, manager):
    m = machines([manager])
    m.hold_lock()
    start = time.monotonic()
    # A manager's own wait, set for ever, does not stretch the script's.
    r = m.run("--install", "kestrix", "--logfile", m.log, KESTRIX_PM_LOCK_WAIT=2, ZYPP_LOCK_TIMEOUT=-1)
    elapsed = time.monotonic() - start
    assert (r.returncode, r.stdout) == (123, "")
    assert 2 <= elapsed < 30
    calls = m.calls()
    assert len(calls) >= 2 and set(calls) == {f"{LOCKED_RUN[manager]} coreutils procps"}
    text = m.log_text()
    assert re.search(STAMP + r"pm\.sh: another package manager holds the lock; waiting up to 2 s\n", text)
    assert re.search(STAMP + r"pm\.sh: the lock is still held after \d+ s; giving up\n", text)
    assert text.count("already locked") + text.count("Could not get lock") + text.count("is locked by") == 1
    assert m.installed() == set()


@pytest.mark.parametrize("manager", ["apt-get", "dnf", "yum", "zypper"])
def test_lock_released_within_the_wait(machines, manager):
    m = machines([manager], installed=["coreutils", "procps", "kmod"])
    m.hold_lock()
    p = m.start("--install", "kestrix", "--logfile", m.log, KESTRIX_PM_LOCK_WAIT=60)
    wait_for(lambda: "waiting up to 60 s" in m.log_text() or p.poll() is not None, "pm.sh to wait for the lock")
    m.release_lock()
    out, err = p.communicate(timeout=60)
    assert (p.returncode, out) == (0, ""), err
    assert m.installed() == set(ALL)
    assert re.search(STAMP + r"pm\.sh: the lock was released after \d+ s\n", m.log_text())
    assert list(m.tmp.iterdir()) == []


def test_lock_held_during_optional_packages_only_lists_them(machines):
    m = machines(["apt-get"], installed=["coreutils", "procps"])
    m.hold_lock()
    r = m.run("--install", "kestrix", "--logfile", m.log, KESTRIX_PM_LOCK_WAIT=1)
    assert (r.returncode, r.stdout) == (0, "o kmod\no lsof\n")
    # The wait is spent once: lsof's turn finds the time already up.
    assert m.log_text().count("waiting up to") == 2
    assert m.log_text().count("waiting up to 1 s") == 1


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_signal_stops_the_manager_and_removes_the_temporary_file(machines, sig):
    m = machines(["dnf"])
    (m.state / "hang").touch()
    p = m.start("--install", "kestrix", "--logfile", m.log)
    wait_for((m.state / "running").exists, "the package manager to run")
    assert len(list(m.tmp.iterdir())) == 1
    p.send_signal(sig)
    p.communicate(timeout=30)
    assert p.returncode == -sig
    assert list(m.tmp.iterdir()) == []
    assert "dnf stopped by SIGTERM" in m.calls()
    assert re.search(STAMP + rf"pm\.sh: stopped by {sig.name}\n", m.log_text())


NOBODY = pwd.getpwnam("nobody").pw_uid


def link(path: Path, target: Path, owner: int):
    path.symlink_to(target)
    os.lchown(path, owner, owner)
    return path


@pytest.mark.parametrize("case, written, warned", [
    ("new file", "log", False),
    ("existing file", "log", False),
    ("root's link to a file", "target", False),
    ("another user's link to a file", None, True),
    ("root's dangling link", None, True),
    ("another user's dangling link", None, True),
    ("fifo", None, True),
])
def test_log_never_reached_through_a_planted_link(machines, tmp_path, case, written, warned):
    m = machines(["apt-get"], ALL)
    log, target = tmp_path / "shared" / "install.log", tmp_path / "root-only" / "target"
    log.parent.mkdir()
    log.parent.chmod(0o1777)
    target.parent.mkdir()
    if case == "existing file":
        log.write_text("earlier entry\n")
    elif case.endswith("link to a file"):
        target.write_text("root's file\n")
        link(log, target, 0 if case.startswith("root") else NOBODY)
    elif case.endswith("dangling link"):
        link(log, target, 0 if case.startswith("root") else NOBODY)
    elif case == "fifo":
        os.mkfifo(log)

    r = m.run("--install", "kestrix", "--logfile", log)
    assert (r.returncode, r.stdout) == (0, "")
    entries = "pm.sh: package manager: apt-get\n"
    if written == "log":
        assert not log.is_symlink() and entries in log.read_text()
        assert log.read_text().startswith("earlier entry\n" if case == "existing file" else "20")
    elif written == "target":
        assert target.read_text().startswith("root's file\n") and entries in target.read_text()
    else:
        assert not target.exists() or target.read_text() == "root's file\n"
    if warned:
        assert r.stderr.count("warning: writing no log to") == 1, r.stderr
        assert str(log) in r.stderr
    else:
        assert r.stderr == ""


def test_log_swapped_for_a_link_while_running_is_left(machines, tmp_path):
    m = machines(["zypper"], ["coreutils"])
    (m.state / "hang").touch()
    shared = tmp_path / "shared"
    shared.mkdir(mode=0o1777)
    log, target = shared / "install.log", tmp_path / "target"
    target.write_text("root's file\n")
    p = m.start("--install", "kestrix", "--logfile", log)
    wait_for((m.state / "running").exists, "the package manager to run")
    log.unlink()
    link(log, target, NOBODY)
    (m.state / "hang").unlink()
    out, err = p.communicate(timeout=60)
    assert (p.returncode, out) == (0, "")
    assert target.read_text() == "root's file\n"
    assert err.count("warning: writing no log to") == 1, err


@pytest.mark.parametrize("rows, codename, status, out", [
    ("kestrix m alpha\nkestrix o beta\nother m gamma\n", "kestrix", 0, "m alpha\no beta\n"),
    ("# a comment\n\nkestrix o beta\nkestrix m alpha\n", "kestrix", 0, "m alpha\no beta\n"),
    ("kestrix m alpha\n", "xenkestrix", 2, ""),
    ("kestrix x alpha\n", "kestrix", 2, ""),
    ("kestrix m -alpha\n", "kestrix", 2, ""),
    ("kestrix m al;pha\n", "kestrix", 2, ""),
    ("kestrix m alpha beta\n", "kestrix", 2, ""),
])
def test_package_table_from_the_environment(machines, tmp_path, rows, codename, status, out):
    m = machines(["zypper"])
    table = tmp_path / "table"
    table.write_text(rows)
    r = m.run("--check", codename, KESTRIX_PM_PACKAGES=table)
    assert (r.returncode, r.stdout) == (status, out), r.stderr


@pytest.mark.parametrize("args", [
    ["--check", "nosuch"], ["--install", "nosuch"], ["--check"], ["--bogus", "kestrix"],
    ["--install", "kestrix", "--logfile"],
])
def test_bad_arguments_fail_without_a_list(machines, args):
    m = machines()
    r = m.run(*args)
    assert r.returncode not in (0, 123, 124) and r.stdout == ""
    assert m.calls() == []
