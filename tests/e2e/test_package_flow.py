"""The installer with the real reference package: the demo agent installed,
upgraded and removed in one private host, unattended and on the screen.
The package-manager script finds stand-in package managers first on PATH,
so no real package is ever installed."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, STAMP, Terminal, path_env, refresh_digests, standin_package_managers

AGENT = "/opt/corvane-kestrix-agent/bin/kestrix-agent"
CONFIG = "corvane-kestrix-agent/agent.conf"  # under /etc
PRODUCT_DIRS = ["/opt/corvane-kestrix-agent", "/etc/corvane-kestrix-agent", "/usr/share/corvane-kestrix-agent"]
KVERSION = os.uname().release
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"

@pytest.fixture
def machine(tmp_path):
    """Stand-ins for apt-get and dpkg-query: kmod and lsof are missing, and
    lsof cannot be had."""
    return standin_package_managers(tmp_path / "pm")


@pytest.fixture
def pkg(tmp_path):
    dest = tmp_path / "pkg"
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True)
    return dest


def exists(host, path):
    return host.run(["test", "-e", path]).returncode == 0


def agent_version(host):
    return host.run([AGENT, "--version"]).stdout


def expanded_manifest(pkg):
    return (pkg / "Manifest.kestrix").read_text().replace("${kversion}", KVERSION)


def test_unattended_install_upgrade_and_removal(host, pkg, machine, tmp_path):
    log = tmp_path / "install log"
    install = [pkg / "bin" / "install", "--log-path", log]

    r = host.run([*install, "-i"], env=path_env(machine))
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert "Please wait while installing is in progress" in r.stdout
    assert "we recommend you to install the following packages as well:\n- lsof" in r.stdout
    assert "You have successfully completed installing Corvane Kestrix Agent for Linux." in r.stdout
    assert agent_version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert host.upper("opt", f"corvane-kestrix-agent/kmodules/{KVERSION}/kestrix_dummy.ko").is_file()
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)
    assert "apt-get -o DPkg::Lock::Timeout=0 install -y -q --no-install-recommends kmod" in (machine / "calls").read_text()

    host.upper("etc", CONFIG).write_text("server = corvane.example:7430\n")
    (pkg / "payload/share/VERSION").write_text("1.0.0.1\n")
    refresh_digests(pkg)
    r = host.run([*install, "-i"], env=path_env(machine))
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert "Please wait while upgrading is in progress" in r.stdout
    assert agent_version(host) == "Corvane Kestrix Agent 1.0.0.1\n"
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"
    assert host.is_installed()

    r = host.run([*install, "-r"], env=path_env(machine))
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert not host.is_installed()
    for path in PRODUCT_DIRS:
        assert not exists(host, path), path

    text = log.read_text()
    # One run of the back end each: the installation, the upgrade, the
    # removal; each installer run has the back end recover first.
    ends = [line.split(" 2>&1 ")[0].split()[-2:] + [line.split()[-1]] for line in text.splitlines()
            if ": exec_with_progress: exec ./installer-cli " in line and "--recover" not in line]
    assert ends == [["-i", "Manifest.kestrix", "0"], ["-u", "Manifest.kestrix", "0"], ["-e", INSTALLED, "0"]]
    assert text.count("--recover 2>&1 0\n") == 3


def entries(text):
    """The log's entries as (stamp, text) pairs; a line without a stamp (the
    start banner's) belongs to the entry before it."""
    found = []
    for line in text.splitlines():
        m = re.match(f"({STAMP})(.*)", line)
        if m:
            found.append([m.group(1), m.group(2)])
        else:
            found[-1][1] += "\n" + line
    return found


def test_unattended_log_holds_every_event_once_in_time_order(host, pkg, machine, tmp_path):
    log = tmp_path / "install log"
    r = host.run([pkg / "bin" / "install", "--log-path", log, "-i"], env=path_env(machine))
    assert r.returncode == 0, r.stdout + r.stderr
    found = entries(log.read_text())
    stamps = [s for s, _ in found]
    assert stamps == sorted(stamps)
    texts = [t for _, t in found]

    # The back end's own entries are there (its recovery run's, then its
    # installation's), and none of its lines again.
    own = [t[len("installer-cli: "):] for t in texts if t.startswith("installer-cli: ")]
    assert any(t.startswith("installed /opt/corvane-kestrix-agent/") for t in own), own
    runs = "\n".join(own).split("\nstarted: ")
    assert [t.split(" ")[-1] for t in own if t.startswith("started: ")] == ["--recover", "Manifest.kestrix"], own
    assert all(len(run.split("\n")) == len(set(run.split("\n"))) for run in runs), own
    repeated = [t for t in texts if t in own or t.startswith("[")]
    assert repeated == [], repeated

    # Each command line comes before what the command says and its end.
    def at(text):
        return next(i for i, t in enumerate(texts) if t.startswith(text))
    selinux = "./installer/check_selinux.sh 2>&1"
    assert at("execCmd: running " + selinux) < at("SELinux ") < at(f"execCmd: {selinux} [")
    assert at("execCmd: running ./installer/pm.sh --install") < at("pm.sh: package manager: apt-get")
    assert at("exec_with_progress: running exec ./installer-cli") < at("installer-cli: started: ")
    assert at("installer-cli: finished, exit status 0") < at("exec_with_progress: exec ./installer-cli")

    # The package manager's lines, one entry each, its counter in its last state.
    assert "apt-get: (Reading database ... 4242 files and directories currently installed.)" in texts
    assert "apt-get: Setting up kmod (1) ..." in texts
    assert not any("5%" in t for t in texts)


def test_unattended_xen_install_leaves_kernel_modules_out(host, pkg, machine, tmp_path):
    r = host.run([pkg / "bin" / "install", "-i", "-x", "--log-path", tmp_path / "log"], env=path_env(machine))
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert agent_version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert not exists(host, "/opt/corvane-kestrix-agent/kmodules")
    # The Xen node's list has no kernel-module tools.
    assert "kmod" not in (machine / "calls").read_text()


def test_xen_removal_takes_the_kernel_modules_of_a_full_installation(host, pkg, machine, tmp_path):
    install = [pkg / "bin" / "install", "--log-path", tmp_path / "log"]
    r = host.run([*install, "-i"], env=path_env(machine))
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert host.upper("opt", f"corvane-kestrix-agent/kmodules/{KVERSION}/kestrix_dummy.ko").is_file()

    # The removal on a Xen node hands the back end "--no-kmods -k kmodules".
    r = host.run([*install, "-r", "-x"], env=path_env(machine))
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert "--no-kmods -k kmodules -e" in (tmp_path / "log").read_text()
    assert not host.is_installed()
    for path in PRODUCT_DIRS:
        assert not exists(host, path), path


def test_failing_back_end_stops_the_installer(host, pkg, machine, tmp_path):
    (pkg / "payload/share/VERSION").unlink()
    log = tmp_path / "log"
    r = host.run([pkg / "bin" / "install", "-i", "--log-path", log], env=path_env(machine))
    assert r.returncode == 1
    assert r.stderr.startswith(f"Error during configuration Corvane Kestrix Agent. Look at {log} for more information.\n")
    assert "\nmissing source ./payload/share/VERSION: No such file or directory\n" in r.stderr
    assert r.stderr.endswith("\nCorvane Kestrix Agent is not installed now.\n")
    assert "installer-cli: error: missing source" in log.read_text()
    assert not host.is_installed() and not exists(host, AGENT)


# Ways through a screen (see test_flow_interactive.py).
NEXT = ["Enter"]
ACCEPT = ["BTab", "Enter"]


def terminal(host, pkg, machine, tmp_path):
    env = ["env", f"PATH={path_env(machine)['PATH']}"]
    return Terminal(env + host.wrap([pkg / "bin" / "install", "--log-path", tmp_path / "install.log"]))


def test_interactive_install_then_removal(host, pkg, machine, tmp_path):
    with terminal(host, pkg, machine, tmp_path) as t:
        t.wait_for("Welcome to Corvane Kestrix Agent Installer!")
        t.keys(*NEXT)
        t.wait_for("License Agreement", "SOFTWARE LICENCE AGREEMENT")
        t.keys(*ACCEPT)
        t.wait_for("Component Installation", "- kmod", "- lsof")
        t.keys(*NEXT)
        t.wait_for("Component Installation", "was successfully installed, but we", "- lsof")
        t.keys("Enter")
        t.wait_for("Corvane Kestrix Agent Installation Completed")
        t.keys("Enter")
        assert t.exit_code() == 0
    assert agent_version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert host.is_installed()

    with terminal(host, pkg, machine, tmp_path) as t:
        t.wait_for("Welcome to Corvane Kestrix Agent Installer!")
        t.keys(*NEXT)
        t.wait_for("Upgrade components", "Please select action to perform:")
        t.keys("Down", "Enter")
        t.wait_for("Installation Completed", "You have successfully removed Corvane Kestrix Agent")
        t.keys("Enter")
        assert t.exit_code() == 0
    assert not host.is_installed() and not exists(host, "/opt/corvane-kestrix-agent")
