"""Unattended runs of the whole flow (-i, -r) against fixture packages:
what reaches the helper programs, what is printed and the exit codes."""

import math
import os
import re
import shlex
import signal
import subprocess
import time
from datetime import datetime, timedelta

import pytest

from kestrix import STAMP, Answer, Gate, fixture_package, program

PRODUCT = "Corvane Kestrix Agent"
KVERSION = os.uname().release
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
XEN = ["--no-kmods", "-k", "kmodules"]

WAIT = "Please wait while {} is in progress\n"
INSTALLED_TEXT = ("Congratulations!\n\nYou have successfully completed installing "
                  "Corvane Kestrix Agent for Linux.\n\n\n")
UPDATED_TEXT = ("Congratulations!\n\nYou have successfully completed updating "
                "Corvane Kestrix Agent for Linux.\n\n")
REMOVED_TEXT = "Congratulations!\n\nYou have successfully removed Corvane Kestrix Agent for Linux.\n\n\n"
RECOMMEND = ("Corvane Kestrix Agent was successfully installed, but we recommend you to install "
             "the following packages as well:\n{}\n")
UNKNOWN_PM_ERROR = "An unknown error occurred while installing the required packages.\n"
PROGRESS = "[  0%] start\nnoise\n[ 50%] half\n[100%] done\n"


def cli_argv(log, options, manifest, xen=False):
    return ["--verbose", f"--logfile={log}", "--progress", f"--define=kversion={KVERSION}",
            *(XEN if xen else []), *options, manifest]


def calls(pkg, rel):
    return [c.argv for c in program(pkg, rel).calls()]


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install.log"


def run(host, pkg, log, *args, env=None):
    return host.run([pkg / "bin" / "install", "--log-path", log, *args], env=env)


def test_installation_prints_wait_recommendation_and_completion(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, PROGRESS)],
                          pm=[Answer(0, "m libfoo\nm libbar\n"), Answer(0, "o libopt\n")])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == WAIT.format("installing") + RECOMMEND.format("- libopt\n") + INSTALLED_TEXT
    assert calls(pkg, "installer/pm.sh") == [["--check", "kestrix"],
                                             ["--install", "kestrix", "--logfile", str(log)]]
    assert calls(pkg, "installer-cli") == [cli_argv(log, ["-i"], "Manifest.kestrix")]
    assert len(calls(pkg, "installer/check_selinux.sh")) == 1
    assert len(calls(pkg, "installer/check_disk_space.sh")) == 1
    text = log.read_text()
    assert "Corvane Kestrix Agent 1.0.0.0 Installer started.\n" in text
    assert "Unattended install mode.\n" in text
    assert "exec_with_progress: exec ./installer-cli --verbose" in text
    assert ": noise\n" in text  # what the back end says besides its progress is logged


def test_nothing_missing_and_nothing_left_out_gives_no_recommendation(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stdout) == (0, WAIT.format("installing") + INSTALLED_TEXT)
    assert calls(pkg, "installer/pm.sh") == [["--check", "kestrix"]]


@pytest.mark.parametrize("inherited", [None, "/some/repo"])
def test_helpers_get_the_library_repository_variable_set_and_empty(host, tmp_path, log, inherited):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(0)])
    env = dict(os.environ)
    env.pop("CVN_WRAPPER_LIBREPO", None)
    if inherited is not None:
        env["CVN_WRAPPER_LIBREPO"] = inherited
    assert run(host, pkg, log, "-i", env=env).returncode == 0
    helpers = ["installer-cli", "installer/pm.sh", "installer/check_selinux.sh", "installer/check_disk_space.sh"]
    envs = [c.env for rel in helpers for c in program(pkg, rel).calls()]
    assert len(envs) == 5
    assert all(e.get("CVN_WRAPPER_LIBREPO") == "" for e in envs)


def test_upgrade_runs_the_back_end_once_and_recommends_once(host, tmp_path, log):
    host.set_installed("product corvane-kestrix-agent 1.0.0.0\n")
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, PROGRESS)],
                          pm=[Answer(0, "m libfoo\n"), Answer(0, "o libopt\no other\n")],
                          manifest="product corvane-kestrix-agent 1.0.0.1\n")
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == (f"Upgrading {PRODUCT} from 1.0.0.0 to 1.0.0.1\n" + WAIT.format("upgrading") +
                        RECOMMEND.format("- libopt\n- other\n") + UPDATED_TEXT)
    assert calls(pkg, "installer-cli") == [cli_argv(log, ["-u"], "Manifest.kestrix")]
    assert calls(pkg, "installer/pm.sh")[0] == ["--check", "kestrix"]
    assert f"Upgrading {PRODUCT} from 1.0.0.0 to 1.0.0.1\n" in log.read_text()


def test_removal_runs_the_back_end_once_without_package_step(host, tmp_path, log):
    host.set_installed()
    pkg = fixture_package(tmp_path / "pkg", licence=None, disk=[Answer(2, "full\n")], selinux=[Answer(0)])
    r = run(host, pkg, log, "-r")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == WAIT.format("removing") + REMOVED_TEXT
    assert calls(pkg, "installer-cli") == [cli_argv(log, ["-e"], INSTALLED)]
    # No licence, SELinux, disk-space or package step for a removal.
    for rel in ("installer/pm.sh", "installer/check_selinux.sh", "installer/check_disk_space.sh"):
        assert calls(pkg, rel) == []


def test_removal_without_installed_product_is_an_error(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg")
    r = run(host, pkg, log, "-r")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"{PRODUCT} is not installed\n")
    assert calls(pkg, "installer-cli") == []
    assert f"Error: {PRODUCT} is not installed\n" in log.read_text()


@pytest.mark.parametrize("args, installed, runs", [
    (["-i", "-x"], False, [(["-i"], "Manifest.kestrix")]),
    (["-i", "-x"], True, [(["-u"], "Manifest.kestrix")]),
    (["-r", "-x"], True, [(["-e"], INSTALLED)]),
])
def test_xen_option_reaches_every_back_end_run(host, tmp_path, log, args, installed, runs):
    if installed:
        host.set_installed()
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(0)])
    assert run(host, pkg, log, *args).returncode == 0
    assert calls(pkg, "installer-cli") == [cli_argv(log, o, m, xen=True) for o, m in runs]
    if "-i" in args:
        assert calls(pkg, "installer/pm.sh") == [["--check", "xenkestrix"],
                                                 ["--install", "xenkestrix", "--logfile", str(log)]]


def test_log_path_with_blanks_and_shell_characters_is_one_literal_argument(host, tmp_path):
    odd = tmp_path / "a dir" / "it's $(touch pwned) `x` ; & | \"q\" *.log"
    odd.parent.mkdir()
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(0)])
    r = run(host, pkg, odd, "-i")
    assert r.returncode == 0, r.stderr
    assert calls(pkg, "installer/pm.sh")[1] == ["--install", "kestrix", "--logfile", str(odd)]
    assert calls(pkg, "installer-cli") == [cli_argv(odd, ["-i"], "Manifest.kestrix")]
    assert not (pkg / "pwned").exists()
    assert "Installer started" in odd.read_text()


@pytest.mark.parametrize("answer, logged", [
    (Answer(3, PROGRESS), "exec_with_progress: exec ./installer-cli"),
    # No shell stands between: the back end's own death is logged, by name.
    (Answer(0, "[ 10%] x\n", "kill -9 $$"), "got signal 9\n"),
    (Answer(0, "[ 10%] x\n", "kill -15 $$"), "The back end was ended by SIGTERM.\n"),
])
def test_failing_back_end_names_the_log(host, tmp_path, log, answer, logged):
    pkg = fixture_package(tmp_path / "pkg", cli=[answer], pm=[Answer(0, "")])
    r = run(host, pkg, log, "-i")
    assert r.returncode == 1
    assert r.stdout == WAIT.format("installing")
    assert r.stderr == (f"Error during configuration {PRODUCT}. Look at {log} for more information.\n"
                        f"{PRODUCT} is not installed now.\n")
    assert logged in log.read_text()


def test_failed_removal_run_of_an_upgrade_stops_before_the_installation_run(host, tmp_path, log):
    host.set_installed()
    # A back end that cannot upgrade in one run: its removal run fails.
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(1)], pm=[Answer(0, "m a\n"), Answer(0, "o opt\n")],
                          capabilities=None)
    r = run(host, pkg, log, "-i")
    assert r.returncode == 1
    assert calls(pkg, "installer-cli") == [cli_argv(log, ["-e", "--skip-sections", "config"], INSTALLED)]
    assert "recommend" not in r.stdout
    assert f"{PRODUCT} of an unknown version is installed now." in r.stderr


def test_missing_back_end_stops_before_the_licence(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", cli=False, licence=None)
    r = run(host, pkg, log, "-i")
    assert r.returncode == 1
    assert r.stderr == ("An error occurred when checking archives: \n"
                        "file 'installer-cli': No such file or directory\n")
    assert calls(pkg, "installer/pm.sh") == []


@pytest.mark.parametrize("make_licence", [
    lambda pkg: None,
    lambda pkg: (pkg / "LICENSE").mkdir(),
    lambda pkg: (pkg / "LICENSE").symlink_to(pkg / "nowhere"),
])
def test_missing_licence_stops_even_unattended(host, tmp_path, log, make_licence):
    pkg = fixture_package(tmp_path / "pkg", licence=None)
    make_licence(pkg)
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "License agreement file 'LICENSE' cannot be found\n")
    assert calls(pkg, "installer/check_selinux.sh") == []


def test_licence_linked_to_a_file_is_accepted(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", licence=None)
    (tmp_path / "real-licence").write_text("text\n")
    (pkg / "LICENSE").symlink_to(tmp_path / "real-licence")
    assert run(host, pkg, log, "-i").returncode == 0


@pytest.mark.parametrize("disk, code, out", [
    ([Answer(2, "Only 3 MB free on /opt; 100% used\n")], 10, "Only 3 MB free on /opt; 100% used\n\n"),
    ([Answer(2, "")], 10, "There is not enough space on the disk.\n"),
    ([Answer(2, "0123456789" * 500)], 10, "0123456789" * 409 + "01234\n"),    # cut at 4095 characters
    ([Answer(1, "strange\n")], 0, None),
    ([Answer(0, "fine\n")], 0, None),
    (False, 0, None),  # a missing probe gives no verdict
])
def test_disk_space_verdicts(host, tmp_path, log, disk, code, out):
    pkg = fixture_package(tmp_path / "pkg", disk=disk, pm=[Answer(0, "")])
    r = run(host, pkg, log, "-i")
    assert r.returncode == code
    if out is not None:
        assert (r.stdout, r.stderr) == (out, "")
        assert calls(pkg, "installer/pm.sh") == [] and calls(pkg, "installer-cli") == []
    else:
        assert r.stdout.endswith(INSTALLED_TEXT)


def test_selinux_probe_runs_before_the_disk_space_check(host, tmp_path, log):
    order = tmp_path / "order"
    pkg = fixture_package(tmp_path / "pkg", selinux=[Answer(0, "", f"echo selinux >> {shlex.quote(str(order))}; ")],
                          disk=[Answer(2, "Only 1 MB left\n", f"echo disk >> {shlex.quote(str(order))}; ")])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stdout, r.stderr) == (10, "Only 1 MB left\n\n", "")
    assert order.read_text() == "selinux\ndisk\n"


def test_selinux_warning_goes_on_silently(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", selinux=[Answer(0, "SELinux is enforcing\n")], pm=[Answer(0, "")])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stdout) == (0, WAIT.format("installing") + INSTALLED_TEXT)
    assert "SELinux is enforcing" in log.read_text()


CANNOT_DETECT = ("Installer cannot detect package manager on your system. Install the following packages "
                 "and rerun Corvane Kestrix Agent installation:\n{}\n")
UNIDENTIFIED = ("Unable to identify the missing components. Please contact the Corvane support team "
                "for assistance.\n")


@pytest.mark.parametrize("check, code, stderr, installs", [
    (Answer(124, "m lib%sfoo\nm bar\n"), 1, CANNOT_DETECT.format("- lib%sfoo\n- bar\n"), False),
    (Answer(124, ""), 0, "", False),
    (Answer(124, "o optional\nm late\n"), 0, "", False),
    (Answer(0, "\n  \n\n"), 0, "", False),
    (Answer(0, "m libfoo\n"), 0, "", True),
    (Answer(1, "m libfoo\n"), 1, UNIDENTIFIED, False),
    (Answer(127, ""), 1, UNIDENTIFIED, False),
])
def test_package_check_statuses(host, tmp_path, log, check, code, stderr, installs):
    pkg = fixture_package(tmp_path / "pkg", pm=[check, Answer(0)])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stderr) == (code, stderr)
    assert len(calls(pkg, "installer/pm.sh")) == (2 if installs else 1)
    assert len(calls(pkg, "installer-cli")) == (1 if code == 0 else 0)


def test_missing_package_script_fails_the_check(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", pm=False)
    r = run(host, pkg, log, "-i")
    # The script's error output is not redirected: the shell's complaint comes first.
    assert r.returncode == 1 and r.stderr.endswith("not found\n" + UNIDENTIFIED)


FAILED_PACKAGES = ("An error occurred while installing the following packages:\n{}\n"
                   "Install these packages manually and start the Corvane Kestrix Agent installation again.\n")
# What follows every message of a failed package installation.
PM_LOG = "The package manager's messages are in {}.\n"


@pytest.mark.parametrize("installs, stderr, runs", [
    ([Answer(123)] * 5, UNKNOWN_PM_ERROR, 5),
    ([Answer(123, "m held\n")] * 5, FAILED_PACKAGES.format("- held\n"), 5),
    ([Answer(1, "m libfoo 100%\no x\n")], FAILED_PACKAGES.format("- libfoo 100%\n- x\n"), 1),
    ([Answer(1, "o libfoo\n")], UNKNOWN_PM_ERROR, 1),
    ([Answer(123), Answer(2)], UNKNOWN_PM_ERROR, 2),
])
def test_package_installation_failures(host, tmp_path, log, installs, stderr, runs):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), *installs])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stdout, r.stderr) == (1, WAIT.format("installing"), stderr + PM_LOG.format(log))
    assert calls(pkg, "installer/pm.sh")[1:] == [["--install", "kestrix", "--logfile", str(log)]] * runs
    assert calls(pkg, "installer-cli") == []


def test_upgrade_whose_package_step_fails_leaves_the_installed_product(host, tmp_path, log):
    host.set_installed()
    # A back end that does remove the installed product when asked to.
    removing = Answer(0, "[100%] done\n", f'case " $* " in *" -e "*) rm -f {INSTALLED} ;; esac; ')
    pkg = fixture_package(tmp_path / "pkg", cli=[removing], pm=[Answer(0, "m libfoo\n"), Answer(1, "m libfoo\n")])
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stdout, r.stderr) == (1, f"Upgrading {PRODUCT} from unknown to unknown\n" +
                                                  WAIT.format("upgrading"),
                                                  FAILED_PACKAGES.format("- libfoo\n") + PM_LOG.format(log))
    assert host.is_installed()
    assert calls(pkg, "installer-cli") == []


@pytest.mark.parametrize("installs, recommended", [
    ([Answer(123, "o from a failed attempt\n"), Answer(0, "")], None),
    ([Answer(123), Answer(123), Answer(123), Answer(123), Answer(0, "o late\n")], "- late\n"),
])
def test_busy_package_manager_is_retried_at_once(host, tmp_path, log, installs, recommended):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), *installs])
    r = run(host, pkg, log, "-i")
    assert r.returncode == 0
    assert len(calls(pkg, "installer/pm.sh")) == 1 + len(installs)
    expected = WAIT.format("installing") + (RECOMMEND.format(recommended) if recommended else "") + INSTALLED_TEXT
    assert r.stdout == expected


def test_log_stamps_are_the_local_date_and_time_of_the_run(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    before = math.floor(time.time())       # a stamp holds whole seconds
    r = run(host, pkg, log, "-i", env=dict(os.environ, TZ="XST-5:30"))
    after = time.time()
    assert r.returncode == 0, r.stderr
    stamps = re.findall(f"^({STAMP[:-2]}): ", log.read_text(), re.MULTILINE)
    assert len(stamps) >= 3, log.read_text()
    for text in stamps:
        try:
            stamp = datetime.strptime(text, "%Y-%m-%dT%H:%M:%S%z")
        except ValueError:
            pytest.fail(f"{text} is no year-month-day stamp")
        assert stamp.utcoffset() == timedelta(hours=5, minutes=30), text
        assert before <= stamp.timestamp() <= after, (text, before, after)


SIGPIPE_BIT = 1 << (signal.SIGPIPE - 1)


@pytest.mark.parametrize("args, installed", [(["-i"], False), (["-r"], True)])
def test_closed_output_changes_neither_the_exit_code_nor_the_log(host, tmp_path, log, args, installed):
    """`install -r </dev/null | head -c 5`: the reader is gone before the
    back end ends, and the installer still has its completion to print."""
    if installed:
        host.set_installed()
    gate = Gate(tmp_path / "gate")
    mask = tmp_path / "sigign"
    cli = Answer(0, "[100%] done\n", f"sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > {mask}; {gate.shell()}")
    pkg = fixture_package(tmp_path / "pkg", cli=[cli], pm=[Answer(0, "")])
    with subprocess.Popen(["head", "-c", "5"], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as head:
        with subprocess.Popen(host.wrap([pkg / "bin" / "install", "--log-path", log, *args]),
                              stdin=subprocess.DEVNULL, stdout=head.stdin, stderr=head.stdin) as p:
            head.stdin.close()
            assert head.stdout.read() == b"Pleas"
            assert head.wait(timeout=60) == 0
            gate.open()
            assert p.wait(timeout=60) == 0
    assert re.split(STAMP, log.read_text())[-1] == "Installer finished with exit code 0.\n"
    # The back end gets SIGPIPE as the installer found it: not ignored.
    assert int(mask.read_text(), 16) & SIGPIPE_BIT == 0
    assert len(calls(pkg, "installer-cli")) == 1


@pytest.mark.parametrize("args", [["-i"], ["-r"], []])
def test_log_path_that_cannot_be_opened_is_refused_before_anything_changes(host, tmp_path, args):
    host.set_installed()
    pkg = fixture_package(tmp_path / "pkg")
    missing = tmp_path / "nonexistent" / "k.log"
    r = run(host, pkg, missing, *args)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"The installation log {missing} cannot be opened: No such file or directory\n"
    assert not missing.parent.exists()
    for rel in ("installer-cli", "installer/pm.sh", "installer/check_selinux.sh", "installer/check_disk_space.sh"):
        assert calls(pkg, rel) == [], rel
    assert host.is_installed()
    assert not host.default_log.exists()
