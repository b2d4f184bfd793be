"""The installer under ordinary conditions of the real world: two runs at
once, links planted at the paths it writes, a relative log path, a start
through PATH, one pipe for both output streams, and a log that tells how
each run went and ended."""

import json
import os
import pwd
import re
import subprocess
import sys
from pathlib import Path

import pytest

from kestrix import HERE, Answer, Gate, Terminal, fixture_package, program
from screens import play

PRODUCT = "Corvane Kestrix Agent"
WAIT = "Please wait while installing is in progress\n"
INSTALLED_TEXT = ("Congratulations!\n\nYou have successfully completed installing "
                  "Corvane Kestrix Agent for Linux.\n\n\n")
LOCK = "/run/lock/corvane-kestrix-install.lock"
NOBODY = pwd.getpwnam("nobody")


def calls(pkg, rel):
    return [c.argv for c in program(pkg, rel).calls()]


def helper_calls(pkg):
    return {rel: len(calls(pkg, rel)) for rel in
            ("installer/check_selinux.sh", "installer/check_disk_space.sh", "installer/pm.sh", "installer-cli")}


ONE_RUN = {"installer/check_selinux.sh": 1, "installer/check_disk_space.sh": 1, "installer/pm.sh": 1,
           "installer-cli": 1}


def blocking_probe(release: Path) -> Answer:
    """The SELinux probe's answer that waits at the gate `release`."""
    return Answer(1, "", Gate(release).shell())


def run_two(host, pkg, mode, release, *args):
    driver = [sys.executable, HERE / "concurrent_runs.py", mode, program(pkg, "installer/check_selinux.sh").rec,
              release, pkg / "bin" / "install", *args]
    r = host.run(driver, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return json.loads(r.stdout)


BUSY = re.compile(r"Another installation is in progress( \(process (\d+)\))?\.\n")


# One installer at a time on a host.

@pytest.mark.parametrize("mode", ["after", "together", "together", "together"])
def test_of_two_runs_at_once_only_one_runs_helpers(host, tmp_path, mode):
    release = tmp_path / "release"
    log = tmp_path / "install.log"
    pkg = fixture_package(tmp_path / "pkg", selinux=[blocking_probe(release)], pm=[Answer(0, "")])
    runs = run_two(host, pkg, mode, release, "-i", "--log-path", log)
    winner, loser = sorted(runs, key=lambda r: r["code"])
    assert (winner["code"], winner["stderr"]) == (0, ""), runs
    assert (loser["code"], loser["stdout"]) == (1, ""), runs
    busy = BUSY.fullmatch(loser["stderr"])
    assert busy, loser["stderr"]
    if mode == "after" or busy.group(2):
        # The holder's process id: known once it has written it.
        assert busy.group(2) == str(winner["pid"]), runs
    assert helper_calls(pkg) == ONE_RUN
    text = log.read_text()
    assert "Error: Another installation is in progress" in text
    assert text.count("Installer finished with exit code 1.\n") == 1
    assert text.count("Installer finished with exit code 0.\n") == 1


def test_a_killed_run_leaves_the_lock_free(host, tmp_path):
    """Even while the killed run's helper still runs on."""
    release = tmp_path / "release"
    pkg = fixture_package(tmp_path / "pkg", selinux=[blocking_probe(release), Answer(1)], pm=[Answer(0, "")])
    first, second = run_two(host, pkg, "killed", release, "-i", "--log-path", tmp_path / "install.log")
    assert first["code"] == -9
    assert (second["code"], second["stderr"]) == (0, "")
    assert calls(pkg, "installer-cli") and len(calls(pkg, "installer/check_selinux.sh")) == 2


@pytest.mark.parametrize("plant", [
    "ln -s \"$target\" \"$lock\" && chown -h nobody \"$lock\"",
    "echo 1 > \"$lock\" && chown nobody \"$lock\"",
])
def test_something_planted_at_the_lock_path_is_replaced_not_written_through(host, tmp_path, plant):
    target = tmp_path / "target"
    target.write_text("keep\n")
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    script = (f'target=$1 lock=$2; shift 2; {plant} && "$@"; echo "exit $?"; '
              'stat -c "%F %U %a" "$lock"; cat "$lock"')
    r = host.run(["sh", "-c", script, "sh", target, LOCK, pkg / "bin" / "install", "-i",
                  "--log-path", tmp_path / "install.log"])
    out = r.stdout.splitlines()
    assert "exit 0" in out, r.stdout + r.stderr
    assert out[-2:][0] == "regular file root 600"
    assert re.fullmatch(r"\d+", out[-1])
    assert target.read_text() == "keep\n"


# The installer's log and links planted at its path.

@pytest.fixture
def shared_dir(tmp_path):
    """A directory that another user can write (no sticky bit)."""
    d = tmp_path / "shared"
    d.mkdir()
    os.chown(d, NOBODY.pw_uid, NOBODY.pw_gid)
    return d


def link(at: Path, to: Path, owner=NOBODY):
    at.symlink_to(to)
    os.lchown(at, owner.pw_uid if owner else 0, owner.pw_gid if owner else 0)


UNSAFE = ("Warning: no installation log is written to {}: it is a symbolic link that root does not own, "
          "or one that leads nowhere.\n")


@pytest.mark.parametrize("case", ["foreign link to a file", "foreign link to nothing", "root's link to nothing"])
def test_an_unsafe_link_at_the_log_path_is_not_written_through(host, tmp_path, shared_dir, case):
    target = tmp_path / "secret"
    if case == "foreign link to a file":
        target.write_text("root only\n")
        target.chmod(0o600)
    log = shared_dir / "install.log"
    link(log, target, owner=None if case.startswith("root") else NOBODY)
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    r = host.run([pkg / "bin" / "install", "-i", "--log-path", log])
    assert (r.returncode, r.stdout) == (0, WAIT + INSTALLED_TEXT)
    assert r.stderr == UNSAFE.format(log)  # once, for all the entries
    if case == "foreign link to a file":
        assert target.read_text() == "root only\n"
    else:
        assert not target.exists()
    # The helpers get the path as given; their own writing is theirs.
    assert calls(pkg, "installer-cli")[0][1] == f"--logfile={log}"


def test_roots_link_at_the_log_path_is_followed(host, tmp_path):
    target = tmp_path / "real.log"
    target.write_text("")
    log = tmp_path / "install.log"
    link(log, target, owner=None)
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    r = host.run([pkg / "bin" / "install", "-i", "--log-path", log])
    assert (r.returncode, r.stderr) == (0, "")
    assert "Installer started." in target.read_text()


# Paths relative to the caller.

def test_relative_log_path_lands_in_the_callers_directory(host, tmp_path):
    caller = tmp_path / "caller"
    (caller / "logs").mkdir(parents=True)
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(0)])
    r = host.run([pkg / "bin" / "install", "-i", "--log-path", "logs/run.log"], cwd=caller)
    assert r.returncode == 0, r.stderr
    assert "Installer started." in (caller / "logs" / "run.log").read_text()
    assert not (pkg / "logs").exists()
    absolute = f"{caller}/logs/run.log"
    assert calls(pkg, "installer/pm.sh")[1] == ["--install", "kestrix", "--logfile", absolute]
    assert calls(pkg, "installer-cli")[0][1] == f"--logfile={absolute}"


def test_started_through_path_from_another_directory(host, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    env = dict(os.environ, PATH=f"{pkg / 'bin'}:/usr/sbin:/usr/bin:/sbin:/bin")
    r = host.run(["install", "-i", "--log-path", tmp_path / "install.log"], cwd=elsewhere, env=env)
    assert (r.returncode, r.stdout, r.stderr) == (0, WAIT + INSTALLED_TEXT, "")
    assert calls(pkg, "installer-cli")[0][-2:] == ["-i", "Manifest.kestrix"]


# Both output streams in one pipe.

def test_one_pipe_for_both_streams_keeps_the_order_written(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(3, "[ 10%] x\n")], pm=[Answer(0, "")])
    log = tmp_path / "install.log"
    r = subprocess.run(host.wrap([pkg / "bin" / "install", "-i", "--log-path", log]), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    assert r.returncode == 1
    assert r.stdout == WAIT + (f"Error during configuration {PRODUCT}. Look at {log} for more information.\n"
                               f"{PRODUCT} is not installed now.\n")


# How each run ended, in its log.

EXIT = "Installer finished with exit code {}.\n"


@pytest.mark.parametrize("helpers, args, code", [
    ({"pm": [Answer(0, "")]}, ["-i"], 0),
    ({"pm": [Answer(0, "")], "cli": [Answer(3)]}, ["-i"], 1),
    ({"disk": [Answer(2, "full\n")]}, ["-i"], 10),
    ({}, ["-r"], 1),
])
def test_every_unattended_end_logs_its_exit_code_last(host, tmp_path, helpers, args, code):
    pkg = fixture_package(tmp_path / "pkg", **helpers)
    log = tmp_path / "install.log"
    assert host.run([pkg / "bin" / "install", *args, "--log-path", log]).returncode == code
    assert log.read_text().endswith(": " + EXIT.format(code))
    assert log.read_text().count("exit code") == 1


WELCOME_TITLE = "Corvane Kestrix Agent Installer"
WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
QUESTION = "Are you sure you want to cancel?"


def answered(title, answer):
    return f'Screen "{title}": {answer}\n'


# Each case: the package, whether the product is installed, the keys
# ("?TEXT" waits for TEXT, "!TEXT" until it has gone), the exit code and
# the log's account.
INTERACTIVE = {
    "cancel, think again, remove": (
        {}, True,
        ["?" + WELCOME, "Tab", "Enter", "?" + QUESTION, "Enter", "!" + QUESTION, "BTab", "Enter",
         "?Please select action to perform", "Down", "Enter", "?Installation Completed", "Enter"],
        0,
        [answered(WELCOME_TITLE, 'button "Cancel"'), answered("Warning", 'button "No"'),
         answered(WELCOME_TITLE, 'button "Next >"'), answered("Upgrade components", "Enter on the list"),
         answered("Upgrade components", 'entry "Remove"'),
         answered(f"{PRODUCT} Installation Completed", 'button "Exit"'), EXIT.format(0)]),
    "decline the licence": (
        {}, False,
        ["?" + WELCOME, "Enter", "?License Agreement", "Enter"],
        10,
        [answered(WELCOME_TITLE, 'button "Next >"'), answered("License Agreement", 'button "Decline"'),
         EXIT.format(10)]),
    "accept, then an error": (
        {"pm": [Answer(0, "")], "cli": [Answer(3)]}, False,
        ["?" + WELCOME, "Enter", "?License Agreement", "BTab", "Enter", "?Error during configuration", "Enter"],
        1,
        [answered(WELCOME_TITLE, 'button "Next >"'), answered("License Agreement", 'button "Accept"'),
         answered("Error", 'button "Exit"'), EXIT.format(1)]),
}


@pytest.mark.parametrize("name", INTERACTIVE)
def test_the_log_tells_each_answer_and_the_end(host, tmp_path, name):
    helpers, installed, keys, code, account = INTERACTIVE[name]
    if installed:
        host.set_installed()
    pkg = fixture_package(tmp_path / "pkg", **helpers)
    log = tmp_path / "install.log"
    with Terminal(host.wrap([pkg / "bin" / "install", "--log-path", log])) as t:
        play(t, keys)
        assert t.exit_code() == code
    entries = [e for e in re.split(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: ", log.read_text())
               if e.startswith(("Screen ", "Installer finished"))]
    assert entries == account
