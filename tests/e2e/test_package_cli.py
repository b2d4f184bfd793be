"""The back end installer-cli of the reference package: installing,
upgrading and removing the demo agent in a private host, its progress
lines, its failures and interruptions."""

import os
import re
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, STAMP

KVERSION = "6.1.0-test"
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
AGENT = "corvane-kestrix-agent/bin/kestrix-agent"          # under /opt
CONFIG = "corvane-kestrix-agent/agent.conf"                # under /etc
KMOD = f"corvane-kestrix-agent/kmodules/{KVERSION}/kestrix_dummy.ko"  # under /opt


def cli(host, pkg, *args, log, manifest="Manifest.kestrix", progress=True):
    argv = [Path(pkg) / "installer-cli", "--verbose", f"--logfile={log}"]
    argv += ["--progress"] if progress else []
    argv += [f"--define=kversion={KVERSION}", *args, manifest]
    return host.run(argv, cwd=pkg)


def exists(host, path):
    """Whether `path` exists as the host's programs see it."""
    return host.run(["test", "-e", path]).returncode == 0


def scanf_i(field):
    """The number that C's "%i" reads from `field`, or None."""
    m = re.match(r"\s*([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)", field)
    if not m:
        return None
    digits = m.group(2)
    base = 16 if digits[:2].lower() == "0x" else 8 if digits.startswith("0") else 10
    value = int(digits, base)
    return -value if m.group(1) == "-" else value


def progress_lines(stdout):
    """(percentage, message) of each line the installer takes for progress,
    read the installer's way: the three characters after "[" by "%i", the
    message from the eighth character on."""
    return [(scanf_i(line[1:4]), line[7:]) for line in stdout.splitlines() if line.startswith("[")]


@pytest.fixture
def pkg(tmp_path):
    """A copy of the real package that a test may change."""
    dest = tmp_path / "pkg"
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True)
    return dest


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install log with 'quotes' and $signs"


def expanded_manifest(pkg):
    return (Path(pkg) / "Manifest.kestrix").read_text().replace("${kversion}", KVERSION)


def assert_progress_well_formed(stdout):
    raw = [line for line in stdout.splitlines() if line.startswith("[")]
    assert raw, stdout
    for line in raw:
        # Blank padding, never zeros, so that "%i" never reads octal.
        assert re.fullmatch(r"\[( {2}\d| [1-9]\d|100)%\] \S.*", line), line
    values = [p for p, _ in progress_lines(stdout)]
    assert values == sorted(values) and values[-1] == 100 and all(0 <= v <= 100 for v in values)


def test_install_upgrade_keeping_config_then_remove(host, pkg, log):
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    assert_progress_well_formed(r.stdout)
    assert any(msg == "Installation completed" for _, msg in progress_lines(r.stdout))

    agent = host.upper("opt", AGENT)
    assert agent.read_bytes() == (pkg / "payload/bin/kestrix-agent").read_bytes()
    assert agent.stat().st_mode & 0o7777 == 0o755
    assert host.upper("etc", CONFIG).stat().st_mode & 0o7777 == 0o640
    assert host.upper("opt", KMOD).is_file()
    assert host.is_installed()
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)
    run = host.run(["/opt/" + AGENT, "--version"])
    assert (run.returncode, run.stdout) == (0, "Corvane Kestrix Agent 1.0.0.0\n")

    # The administrator edits the configuration; a new version comes out.
    host.upper("etc", CONFIG).write_text("server = corvane.example:7430\n")
    (pkg / "payload/share/VERSION").write_text("1.0.0.1\n")
    (pkg / "payload/etc/agent.conf").write_text("server = default:1\n")

    r = cli(host, pkg, "-e", "--skip-sections", "config", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert_progress_well_formed(r.stdout)
    assert not host.is_installed()
    assert not exists(host, "/opt/" + AGENT) and not exists(host, "/opt/" + KMOD)
    assert not exists(host, "/opt/corvane-kestrix-agent")
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"

    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    run = host.run(["/opt/" + AGENT, "--version"])
    assert run.stdout == "Corvane Kestrix Agent 1.0.0.1\n"
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)

    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not host.is_installed()
    for path in ["/opt/corvane-kestrix-agent", "/etc/corvane-kestrix-agent",
                 "/usr/share/corvane-kestrix-agent"]:
        assert not exists(host, path), path

    entries = log.read_text().splitlines()
    assert entries and all(re.match(STAMP + "installer-cli: ", e) for e in entries)
    assert sum("finished, exit status 0" in e for e in entries) == 4


def test_second_installation_replaces_program_files_and_keeps_the_configuration(host, pkg, log):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    host.upper("etc", CONFIG).write_text("server = corvane.example:7430\n")
    (pkg / "payload/share/VERSION").write_text("1.0.0.1\n")
    (pkg / "payload/etc/agent.conf").write_text("server = default:1\n")

    # Installed again over the first, without a removal in between.
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    assert host.run(["/opt/" + AGENT, "--version"]).stdout == "Corvane Kestrix Agent 1.0.0.1\n"
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)


def test_xen_install_leaves_kernel_modules_out_and_removal_takes_all(host, pkg, log):
    r = cli(host, pkg, "--no-kmods", "-k", "kmodules", "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    assert host.upper("opt", AGENT).is_file()
    assert not exists(host, "/opt/corvane-kestrix-agent/kmodules")
    # The record lists the whole product, so that a later plain removal
    # (or one after a non-Xen installation) finds every file.
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)

    r = cli(host, pkg, "--no-kmods", "-k", "kmodules", "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not exists(host, "/opt/corvane-kestrix-agent") and not host.is_installed()


@pytest.mark.parametrize("skip", [["--skip-sections=config,kmodules"],
                                  ["--skip-sections", "config", "--skip-sections", "kmodules"]])
def test_removal_leaves_every_skipped_section(host, pkg, log, skip):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    r = cli(host, pkg, "-e", *skip, log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not exists(host, "/opt/" + AGENT) and not host.is_installed()
    assert host.upper("etc", CONFIG).is_file() and host.upper("opt", KMOD).is_file()


def test_silent_without_progress_and_verbose(host, pkg, log):
    r = host.run([pkg / "installer-cli", f"--logfile={log}", f"--define=kversion={KVERSION}",
                  "-i", "Manifest.kestrix"], cwd=pkg)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert host.is_installed()


# Manifests that must be refused before any target is touched. The first
# entry of each would be installable.
GOOD = "[program]\nfile 0644 payload/share/VERSION /opt/kx/VERSION\n"


@pytest.mark.parametrize("manifest, args, status, reason", [
    (GOOD + "file 0644 payload/no-such-file /opt/kx/x\n", ["-i"], 1, "missing source"),
    (GOOD + "file 0644 payload/share/VERSION /opt/kx/${nosuch}/x\n", ["-i"], 1, "no value for ${nosuch}"),
    (GOOD + "file 0644 payload/share/VERSION\n", ["-i"], 1, "manifest line 3"),
    (GOOD + "file 0644 payload/share/VERSION opt/kx/x\n", ["-i"], 1, "plain absolute path"),
    (GOOD + "file 0644 payload/share/VERSION /opt/kx/../x\n", ["-i"], 1, "plain absolute path"),
    (GOOD + "file 0648 payload/share/VERSION /opt/kx/x\n", ["-i"], 1, "bad mode"),
    ("file 0644 payload/share/VERSION /opt/kx/VERSION\n", ["-i"], 1, "before the first [section]"),
    (GOOD, ["-i", "-e"], 2, "bad command line"),
    (GOOD, ["--bogus", "-i"], 2, "unknown option: --bogus"),
    (GOOD, [], 2, "one of -i"),
])
def test_refused_runs_touch_nothing(host, pkg, log, manifest, args, status, reason):
    (pkg / "Manifest.kestrix").write_text(manifest)
    r = cli(host, pkg, *args, log=log)
    assert r.returncode == status, r.stdout + r.stderr
    assert reason in log.read_text()
    assert re.search(STAMP + "installer-cli: .*" + re.escape(reason), log.read_text())
    assert not exists(host, "/opt/kx") and not host.is_installed()


def test_failure_midway_leaves_no_temporary_file(host, pkg, log):
    # The second target's parent is a file, so it fails after the first.
    (pkg / "Manifest.kestrix").write_text(
        GOOD + "file 0644 payload/share/VERSION /opt/kx/VERSION/below\n")
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 1
    assert "not a directory: /opt/kx/VERSION" in log.read_text()
    assert [p.name for p in host.upper("opt", "kx").iterdir()] == ["VERSION"]
    assert not host.is_installed()


def test_removal_failure_keeps_the_record(host, pkg, log):
    (pkg / "Manifest.kestrix").write_text(GOOD + "file 0644 payload/share/VERSION /opt/kx/other\n")
    assert cli(host, pkg, "-i", log=log).returncode == 0
    # Something put a directory where the product had a file.
    host.run(["sh", "-c", "rm /opt/kx/other && mkdir /opt/kx/other"])
    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 1
    assert "is a directory, not removed: /opt/kx/other" in log.read_text()
    assert not exists(host, "/opt/kx/VERSION")   # the rest was still removed
    assert host.is_installed()                    # so that the removal can be run again


def test_removal_of_files_already_gone_succeeds(host, pkg, log):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    host.run(["rm", "/opt/" + AGENT])
    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0
    assert not host.is_installed() and not exists(host, "/opt/corvane-kestrix-agent")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGKILL])
def test_interrupted_install_leaves_no_partial_file(host, pkg, log, sig):
    """The second file's content comes through a pipe that the test holds
    open, so the back end is caught in the middle of writing it."""
    os.mkfifo(pkg / "payload/slow")
    (pkg / "Manifest.kestrix").write_text(
        "[program]\nfile 0644 payload/share/VERSION /opt/kx/VERSION\n"
        "file 0644 payload/slow /opt/kx/big\n")
    host.upper("opt", "kx").mkdir(parents=True)
    host.upper("opt", "kx/big").write_text("old content\n")

    argv = host.wrap([pkg / "installer-cli", f"--logfile={log}", "--progress", "-i", "Manifest.kestrix"])
    proc = subprocess.Popen(argv, cwd=pkg, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        fifo = os.open(pkg / "payload/slow", os.O_WRONLY)  # waits for the back end to open it
        os.write(fifo, b"x" * 100000)
        upper = host.upper("opt", "kx")
        deadline = time.monotonic() + 20
        while not any(p.name.startswith(".big.") and p.stat().st_size > 0 for p in upper.iterdir()):
            assert time.monotonic() < deadline, "no temporary file appeared"
            time.sleep(0.02)
        proc.send_signal(sig)  # the back end itself: the wrapper execs it
        out, _ = proc.communicate(timeout=20)
        os.close(fifo)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == -sig, out
    assert host.upper("opt", "kx/big").read_text() == "old content\n"
    assert host.upper("opt", "kx/VERSION").read_text() == "1.0.0.0\n"
    assert not host.is_installed()
    def leftovers():
        return sorted(p.name for p in host.upper("opt", "kx").iterdir())

    if sig != signal.SIGKILL:
        assert leftovers() == ["VERSION", "big"]
        assert f"interrupted by signal {int(sig)}" in log.read_text()
    # A process killed outright cleans nothing up; the next run does.
    (pkg / "payload/slow").unlink()
    (pkg / "payload/slow").write_text("new content\n")
    assert cli(host, pkg, "-i", log=log).returncode == 0
    assert leftovers() == ["VERSION", "big"]
    assert host.upper("opt", "kx/big").read_text() == "new content\n"


@pytest.mark.parametrize("field, value", [
    ("  0", 0), (" 42", 42), ("100", 100), ("042", 34), ("0x1", 1), ("   ", None), ("abc", None), (" -5", -5),
])
def test_scanf_i_reads_like_c(field, value):
    """The reading rules the progress lines are checked against."""
    assert scanf_i(field) == value
