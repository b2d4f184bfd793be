"""The command line, the run modes and the start of the log, on the real program."""

import os
import re
import shutil
import subprocess

import pytest

from kestrix import PACKAGE_DIR, STAMP, Answer, as_user, fixture_package, program

USAGE = (
    "Corvane Kestrix Agent installer 1.0.0.0\n"
    "Usage: install [OPTION]\n"
    "       -i,--install                automatic (unattended) installation or upgrade \n"
    "       -r,--remove                 automatic (unattended) removal \n"
    "       -x,--xen                    installation to Xen node to migrate virtual machines \n"
    "       --allow-downgrade           with -i, allow installing an older version\n"
    "       --keep-config               with -r: keep the configuration files \n"
    "       --dry-run                   with -i or -r: only tell what would be done \n"
    "       -h,--help                   display this help text\n"
    "       -v,--version                report version\n"
)
VERSION = "Corvane Kestrix Agent installation 1.0.0.0\n"


@pytest.fixture
def package(tmp_path):
    return fixture_package(tmp_path / "pkg")


@pytest.fixture
def world_readable_install(tmp_path):
    """A copy of the program that an unprivileged user can run."""
    if os.environ.get("KESTRIX_STATIC") == "OFF" and subprocess.run(as_user(["/bin/true"])).returncode != 0:
        # Some hosts keep their root directory closed to other users: there
        # only a statically linked program starts without root.
        pytest.skip("an unprivileged user cannot load shared libraries on this host")
    d = tmp_path / "open"
    (d / "bin").mkdir(parents=True)
    shutil.copy2(PACKAGE_DIR / "bin" / "install", d / "bin" / "install")
    for p in (tmp_path, d, d / "bin"):
        p.chmod(0o755)
    return d / "bin" / "install"


@pytest.mark.parametrize("args, message, with_usage", [
    (["--bogus"], "{p}: bad argument --bogus: unknown option\n", True),
    (["-q"], "{p}: bad argument -q: unknown option\n", True),
    (["--log-path"], "{p}: bad argument --log-path: missing argument\n", True),
    (["stray"], "{p}: bad argument stray\n", True),
    (["-i", "stray", "-x"], "{p}: bad argument stray\n", True),
    (["-i", "-r"], "{p}: unattended installing and unattended removal cannot be performed simultaneosly.\n", False),
    (["--install", "--remove", "-x"], "{p}: unattended installing and unattended removal cannot be performed simultaneosly.\n", False),
    (["--keep-config"], "{p}: --keep-config goes only with -r.\n", False),
    (["-i", "--keep-config"], "{p}: --keep-config goes only with -r.\n", False),
    (["--dry-run", "-x"], "{p}: --dry-run goes only with -i or -r.\n", False),
])
def test_bad_command_lines_exit_2_and_log_nothing(host, package, args, message, with_usage):
    prog = package / "bin" / "install"
    log = package / "run.log"
    r = host.run([prog, "--log-path", log, *args])
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr == message.format(p=prog) + (USAGE if with_usage else "")
    assert not log.exists() and not host.default_log.exists()


@pytest.mark.parametrize("args, stderr", [
    (["--version"], VERSION),
    (["-v", "-h"], VERSION),
    (["-h"], USAGE),
    (["--help", "-i"], USAGE),
])
def test_reports_need_no_root(world_readable_install, tmp_path, args, stderr):
    r = subprocess.run(as_user([world_readable_install, *args]), capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", stderr)


@pytest.mark.parametrize("args", [[], ["-i"], ["-r"]])
def test_non_root_is_refused_before_anything_is_logged(world_readable_install, tmp_path, args):
    log = tmp_path / "open" / "run.log"
    log.touch()
    log.chmod(0o666)
    r = subprocess.run(as_user([world_readable_install, "--log-path", log, *args]), capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 2
    assert r.stderr == f"{world_readable_install} can be run only as root\n"
    assert log.read_text() == ""


def test_unattended_run_logs_its_start_to_the_given_log(host, package):
    log = package / "log dir; $(touch pwned)" / "it's a log"
    log.parent.mkdir()
    r = host.run([package / "bin" / "install", "-i", f"--log-path={log}"], cwd="/")
    assert r.returncode == 0, r.stderr
    text = log.read_text()
    assert re.match(rf"{STAMP}\n\nCorvane Kestrix Agent 1\.0\.0\.0 Installer started\.\n"
                    rf"{STAMP}Unattended install mode\.\n", text), text
    assert not (package / "pwned").exists() and not os.path.exists("/pwned")
    assert not host.default_log.exists()


def test_default_log_and_appending_across_runs(host, package):
    for _ in range(2):
        assert host.run([package / "bin" / "install", "-i"]).returncode == 0
    assert host.default_log.read_text().count("Installer started.") == 2


def test_log_path_of_a_directory_is_refused(host, package):
    """A log that was asked for and cannot be written is refused at the start
    (a missing directory: test_flow_unattended.py)."""
    r = host.run([package / "bin" / "install", "-i", "--log-path", package])
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"The installation log {package} cannot be opened: Is a directory\n"
    assert not host.is_installed()


NO_SPACE = "Not enough disk space for the Corvane Kestrix Agent: /opt/corvane-kestrix-agent needs 9 KB, 1 KB free."


@pytest.mark.parametrize("helpers, code, lines", [
    ({}, 0, ["would install 1.0.0.0"]),
    ({"pm": [Answer(0, "m kmod\no lsof\n")]}, 0,
     ["The installation would install these system packages first:", "- kmod", "- lsof", "would install 1.0.0.0"]),
    ({"disk": [Answer(2, NO_SPACE + "\n")]}, 10, [f"would fail: not enough disk space: {NO_SPACE}"]),
    ({"cli": [Answer(1, "installer-cli: payload/bin/agent does not match its SHA-256\n")]}, 1,
     ["would fail: the package cannot be installed: payload/bin/agent does not match its SHA-256"]),
    ({"pm": [Answer(1)]}, 1, ["would fail: the packages the product needs cannot be identified"]),
], ids=["fresh", "packages", "no-space", "bad-package", "pm-fails"])
def test_dry_run_gives_a_verdict_and_changes_nothing(host, tmp_path, helpers, code, lines):
    package = fixture_package(tmp_path / "pkg", manifest="product corvane-kestrix-agent 1.0.0.0\nend\n", **helpers)
    r = host.run([package / "bin" / "install", "-i", "--dry-run"])
    assert (r.returncode, r.stdout.splitlines()) == (code, lines), r.stderr
    # The back end only checked the package; nothing was installed, and
    # no log was written.
    assert all("--check" in call.argv and "-i" not in call.argv for call in program(package, "installer-cli").calls())
    assert not host.default_log.exists()
    assert not list(package.glob("*.log"))


# An older package over a newer agent: the dry run foretells the refusal an
# unattended run meets, or, asked for, the downgrade; an operation a crash
# left pending is recovered first, as the run itself would.
@pytest.mark.parametrize("args, code, verdict", [
    ([], 1, "would fail: the package holds version 1.0.0.0, older than the installed 1.0.0.1; a downgrade is made "
            "only with --allow-downgrade"),
    (["--allow-downgrade"], 0, "would downgrade 1.0.0.1 to 1.0.0.0"),
], ids=["refused", "allowed"])
def test_dry_run_of_a_downgrade(host, tmp_path, args, code, verdict):
    host.set_installed("product corvane-kestrix-agent 1.0.0.1\nend\n")
    package = fixture_package(tmp_path / "pkg", manifest="product corvane-kestrix-agent 1.0.0.0\nend\n")
    r = host.run([package / "bin" / "install", "-i", "--dry-run", *args])
    assert (r.returncode, r.stdout.splitlines()[-1:]) == (code, [verdict]), r.stdout + r.stderr
    queries = (program(package, "installer-cli").rec / "queries").read_text().split()
    assert queries == ["capabilities", "recover"]
    assert host.installed_manifest.read_text() == "product corvane-kestrix-agent 1.0.0.1\nend\n"
