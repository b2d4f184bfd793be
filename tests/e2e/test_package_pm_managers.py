"""The package-manager script installer/pm.sh against the real apt-get, dnf,
yum (a name for dnf, as RHEL 8 and later ship it) and zypper, each alone on
PATH in its own private host, installing from a local repository that the
test builds. No network: the hosts have none."""

import re
import subprocess
import time

import pytest

from kestrix import PACKAGE_DIR, REAL_MANAGERS, STAMP
from package_managers import FAMILY, MANAGERS, ManagerHost, build_deb_repo, build_rpm_repo, table, wait_until

PM = PACKAGE_DIR / "installer" / "pm.sh"

TABLE = """\
# the test repository's packages
kestrix  m ktest-core
kestrix  o ktest-extra
kestrix  o ktest-absent
broken   m ktest-broken
broken   o ktest-extra
"""


@pytest.fixture(scope="module")
def repos(tmp_path_factory):
    built = {}

    def repo(family):
        if family not in built:
            work = tmp_path_factory.mktemp(family)
            built[family] = (build_deb_repo if family == "deb" else build_rpm_repo)(work)
        return built[family]
    return repo


@pytest.fixture(params=MANAGERS)
def host(request, tmp_path, repos):
    h = ManagerHost(tmp_path / "host", request.param, repos(FAMILY[request.param]))
    yield h
    h.close()


class Script:
    """pm.sh run in a host, with the test's package table, its own log and
    temporary directory."""

    def __init__(self, host, tmp_path):
        self.host = host
        self.log = tmp_path / "install log"
        self.tmpdir = tmp_path / "pm-tmp"
        self.tmpdir.mkdir()
        self.env = {"KESTRIX_PM_PACKAGES": table(tmp_path / "packages", TABLE), "TMPDIR": self.tmpdir}

    def argv(self, action, codename):
        return [PM, action, codename, "--logfile", self.log]

    def run(self, action, codename, wait=120):
        r = self.host.run(self.argv(action, codename), env={**self.env, "KESTRIX_PM_LOCK_WAIT": wait})
        assert not list(self.tmpdir.glob("tmp.*")), "pm.sh left its temporary file"
        return r

    def start(self, action, codename, wait=120):
        return self.host.popen(self.argv(action, codename), env={**self.env, "KESTRIX_PM_LOCK_WAIT": wait},
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def log_text(self):
        return self.log.read_text() if self.log.exists() else ""


@pytest.fixture
def script(host, tmp_path):
    return Script(host, tmp_path)


def said(log, manager, case, package=""):
    """The real manager said and returned what its stand-in's table has."""
    status, text = REAL_MANAGERS[manager][case]
    for line in text.format(p=package).splitlines():
        # stdout and stderr may meet within a line
        assert re.search(re.escape(line).replace("4242", r"\d+") + "$", log, re.M), line
    assert f"pm.sh: {manager} exit status {status}\n" in log


def test_check_install_and_a_failing_mandatory_package(host, script):
    r = script.run("--check", "kestrix")
    assert (r.returncode, r.stdout) == (0, "m ktest-core\no ktest-extra\no ktest-absent\n"), r.stderr

    # The optional package that the repository lacks is listed, not a failure.
    r = script.run("--install", "kestrix")
    assert (r.returncode, r.stdout, r.stderr) == (0, "o ktest-absent\n", "")
    r = script.run("--check", "kestrix")
    assert (r.returncode, r.stdout) == (0, "o ktest-absent\n")

    r = script.run("--install", "broken")
    assert (r.returncode, r.stdout) == (1, "m ktest-broken\n")

    log = script.log_text()
    assert re.search(STAMP + rf"pm\.sh: package manager: {re.escape(host.manager)}\n", log)
    assert f"{host.manager} exit status 0" in log
    # The manager's own words go to the log, never to standard output.
    assert "ktest-broken refuses to install" in log
    said(log, host.manager, "absent", "ktest-absent")
    said(log, host.manager, "broken", "ktest-broken")


def test_lock_held_by_another_installation(host, script):
    if host.manager == "apt-get":
        assert host.run(["apt-get", "update", "-q"]).returncode == 0
    holder = host.start_holder()

    # Held for longer than the wait: 123 once the wait is over.
    start = time.monotonic()
    r = script.run("--install", "kestrix", wait=2)
    assert (r.returncode, r.stdout) == (123, ""), r.stderr
    assert time.monotonic() - start >= 2
    log = script.log_text()
    assert "another package manager holds the lock; waiting up to 2 s\n" in log
    assert "the lock is still held after" in log
    said(log, host.manager, "locked")
    assert script.run("--check", "kestrix").stdout.startswith("m ktest-core\n")

    # Released within the wait: the installation goes through.
    p = script.start("--install", "kestrix")
    wait_until(lambda: script.log_text().count("holds the lock; waiting up to") == 2 or p.poll() is not None,
               120, "pm.sh to wait for the lock")
    assert p.poll() is None, p.communicate()
    host.release_holder(holder)
    out, err = p.communicate(timeout=300)
    assert (p.returncode, out) == (0, "o ktest-absent\n"), err
    assert "the lock was released after" in script.log_text()
    assert script.run("--check", "kestrix").stdout == "o ktest-absent\n"
