"""The terminal and the console level around the installer's screen: runs
without a usable terminal, terminals that do work, signals at a screen and
during a helper, and fatal ends."""

import os
import random
import re
import signal
import subprocess
import time

import pytest

from kestrix import (STAMP, Answer, Host, Terminal, ancestor_named, fixture_package, printk_levels, process_alive, program,
                     wait_until)
from screens import play

WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
NO_SCREEN = "The installer cannot open its screen:"
ADVICE = "TERM=xterm, TERM=linux or TERM=vt100"
HELPERS = ["installer-cli", "installer/pm.sh", "installer/check_selinux.sh", "installer/check_disk_space.sh"]


def helper_calls(pkg):
    return {rel: len(program(pkg, rel).calls()) for rel in HELPERS if len(program(pkg, rel).calls())}


def log_entries(log):
    """The log's entries without their time stamps or surrounding blanks."""
    return [e.strip() for e in re.split(STAMP, log.read_text()) if e.strip()]


def assert_log_ends_with(log, reason, code=1):
    """The log's last two entries: `reason` for the end, and the exit code."""
    entries = log_entries(log)
    assert entries[-2].startswith(reason) and entries[-1] == f"Installer finished with exit code {code}.", \
        log.read_text()


def installer(host, pkg, log, *args, env=()):
    """The installer's command line in the host, with environment changes
    (NAME=VALUE, or -u NAME to unset) in front."""
    return host.wrap(["env", *env, pkg / "bin" / "install", "--log-path", log, *args])


def test_run_without_a_terminal_stops_before_anything_changes(host, tmp_path):
    """Started from cron, setsid or a fleet tool: no controlling terminal,
    standard input /dev/null, no -i or -r."""
    pkg = fixture_package(tmp_path / "pkg")
    log = tmp_path / "install.log"
    r = subprocess.run(host.wrap(["setsid", "-w", pkg / "bin" / "install", "--log-path", log]),
                       capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr.startswith(NO_SCREEN + " standard input and output are not a terminal.\n")
    assert "-i (install or upgrade) or -r (remove)" in r.stderr
    assert r.stderr.count(NO_SCREEN) == 1
    assert helper_calls(pkg) == {}
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    assert_log_ends_with(log, f"Error: {NO_SCREEN} standard input and output are not a terminal.\n")


@pytest.mark.parametrize("env, reason", [
    (["TERM=dumb"], "the terminal 'dumb' cannot position the cursor or clear the screen."),
    (["TERM=bogus-term"], "the terminal type 'bogus-term' is unknown."),
    (["-u", "TERM"], "the terminal type is not set (TERM is empty)."),
])
def test_terminal_the_screen_cannot_drive_stops_before_anything_changes(host, tmp_path, env, reason):
    pkg = fixture_package(tmp_path / "pkg")
    log = tmp_path / "install.log"
    with Terminal(installer(host, pkg, log, env=env)) as t:
        assert t.exit_code() == 1
        # The message as written: rows of the full width are wrapped lines.
        screen = "".join(row if len(row) == t.cols else row + " " for row in t.lines())
        assert f"{NO_SCREEN} {reason}" in screen
        assert ADVICE in screen and "-i (install or upgrade) or -r (remove)" in screen
        assert t.stty("after") == t.stty("before")
    assert helper_calls(pkg) == {}
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    assert log_entries(log)[0] == "Corvane Kestrix Agent 1.0.0.0 Installer started."
    assert_log_ends_with(log, f"Error: {NO_SCREEN} {reason}\n")


@pytest.mark.parametrize("env", [["TERM=vt100"], ["TERM=linux"], ["NEWT_MONO=1"]])
def test_plain_terminals_still_get_the_screen(host, tmp_path, env):
    pkg = fixture_package(tmp_path / "pkg")
    with Terminal(installer(host, pkg, tmp_path / "install.log", env=env)) as t:
        play(t, ["?" + WELCOME])
        assert printk_levels(host.printk) == [3, 4, 1, 7]
        play(t, ["Tab", "Enter", "?Are you sure you want to cancel?", "Tab", "Enter"])
        assert t.exit_code() == 10
        assert t.stty("after") == t.stty("before")
    assert printk_levels(host.printk) == [4, 4, 1, 7]


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT])
def test_signal_at_a_screen_gives_the_terminal_back(host, tmp_path, sig):
    pkg = fixture_package(tmp_path / "pkg")
    log = tmp_path / "install.log"
    with Terminal(installer(host, pkg, log)) as t:
        t.wait_for(WELCOME)
        os.kill(t.program_pid("install"), sig)
        assert t.exit_code() == 128 + sig
        assert t.stty("after") == t.stty("before")
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    assert helper_calls(pkg) == {}
    assert_log_ends_with(log, f"The installer got {sig.name} (signal {int(sig)}) and ends.", 128 + sig)


@pytest.mark.parametrize("hup", ["sent", "ignored"])
def test_a_terminal_that_hangs_up_ends_the_run(host, tmp_path, hup):
    """The window is closed under the installer. Its shell dies first, so the
    kernel sends SIGHUP to no one, or SIGHUP is ignored (nohup): either way
    the installer must end, not read the dead terminal for ever."""
    pkg = fixture_package(tmp_path / "pkg")
    log = tmp_path / "install.log"
    cmd = installer(host, pkg, log)
    if hup == "ignored":
        cmd = ["sh", "-c", 'trap "" HUP; exec "$@"', "sh", *cmd]
    with Terminal(cmd) as t:
        t.wait_for(WELCOME)
        pid = t.program_pid("install")
        t.hang_up()
        try:
            wait_until(lambda: not process_alive(pid), "the installer to end after the hang-up")
        finally:
            if process_alive(pid):
                os.kill(pid, signal.SIGKILL)
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    assert helper_calls(pkg) == {}
    entries = log_entries(log)
    assert entries[-2] in ("The installer's terminal hung up; the installer ends.",
                           "The installer got SIGHUP (signal 1) and ends."), log.read_text()
    assert entries[-1] == "Installer finished with exit code 129."


# Each screen: whether the agent is installed, the keys that lead there (the
# last one still being handled when the terminal may go), and the log's
# entries that would be an answer nobody gave.
HANG_UP_SCREENS = {
    "licence": (False, ["Enter"], ['Screen "License Agreement":']),
    "choice": (True, ["Enter", "?Upgrade components", "Down"], ['Screen "Upgrade components":', 'entry "Remove"']),
}


@pytest.mark.parametrize("screen", HANG_UP_SCREENS)
def test_a_hang_up_is_never_an_answer(tmp_path, screen):
    """SIGHUP ignored, the terminal closed at a random moment while the
    screen comes up or waits (with "Remove" highlighted on the choice): the
    run ends as a hang-up does, no choice is logged and no helper starts."""
    installed, keys, answers = HANG_UP_SCREENS[screen]
    moments = random.Random(f"hang-up at the {screen}")
    for trial in range(20):
        host = Host(tmp_path / f"host{trial}")
        if installed:
            host.set_installed()
        pkg = fixture_package(tmp_path / f"pkg{trial}")
        log = tmp_path / f"install{trial}.log"
        cmd = ["sh", "-c", 'trap "" HUP; exec "$@"', "sh", *installer(host, pkg, log)]
        with Terminal(cmd) as t:
            t.wait_for(WELCOME)
            play(t, keys)
            pid = t.program_pid("install")
            # The moment is the test's input, not a wait for something.
            time.sleep(moments.uniform(0, 1.2))
            t.hang_up()
            try:
                # Generous: a sanitizer build checks for leaks on its way out.
                wait_until(lambda: not process_alive(pid), "the installer to end after the hang-up", 120)
            finally:
                if process_alive(pid):
                    os.kill(pid, signal.SIGKILL)
        text = log.read_text()
        assert log_entries(log)[-1] == "Installer finished with exit code 129.", (trial, text)
        # The back end's recovery may have run before the screen: nothing else.
        started = [line for line in text.splitlines()
                   if "running" in line and "--capabilities" not in line and "--recover" not in line]
        assert not [a for a in answers + ["closed without a button"] if a in text] + started, (trial, text)
        assert helper_calls(pkg) == {}, (trial, text)
        assert host.is_installed() == installed
        assert printk_levels(host.printk) == [4, 4, 1, 7]


# A slow back end: it notes its own process and a child of its own, says
# how far it is, and waits.
SLOW_BACK_END = ('echo $$ > "$rec/cli.pid"; sleep 300 & echo $! > "$rec/child.pid"; '
                 'printf "[ 10%%] started\\n"; wait; echo "went on" > "$rec/went-on"; ')


def back_end_pids(pkg):
    rec = program(pkg, "installer-cli").rec
    wait_until(lambda: (rec / "child.pid").exists() and (rec / "child.pid").read_text().strip(),
               "the back end to start")
    return int((rec / "cli.pid").read_text()), int((rec / "child.pid").read_text())


@pytest.mark.parametrize("interactive", [True, False])
def test_signal_during_the_back_end_is_passed_on_and_awaited(host, tmp_path, interactive):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "[100%] done\n", SLOW_BACK_END)], pm=[Answer(0, "")])
    log = tmp_path / "install.log"
    args = [] if interactive else ["-i"]
    if interactive:
        with Terminal(installer(host, pkg, log, *args)) as t:
            play(t, ["?" + WELCOME, "Enter", "?License Agreement", "BTab", "Enter", "?10%"])
            cli, child = back_end_pids(pkg)
            os.kill(ancestor_named(cli, "install"), signal.SIGTERM)
            assert t.exit_code() == 128 + signal.SIGTERM
            assert t.stty("after") == t.stty("before")
    else:
        with subprocess.Popen(installer(host, pkg, log, *args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as p:
            cli, child = back_end_pids(pkg)
            os.kill(ancestor_named(cli, "install"), signal.SIGTERM)
            p.communicate(timeout=60)
            assert p.returncode == 128 + signal.SIGTERM
    try:
        # The installer ended after its helper, not before.
        assert not process_alive(cli) and not process_alive(child)
    finally:
        for pid in (cli, child):
            if process_alive(pid):
                os.kill(pid, signal.SIGKILL)
    assert not (program(pkg, "installer-cli").rec / "went-on").exists()
    assert len(program(pkg, "installer-cli").calls()) == 1
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    entries = log_entries(log)
    assert_log_ends_with(log, "The operation was stopped. Corvane Kestrix Agent is not installed now.", 143)
    assert entries[-3] == "The installer got SIGTERM (signal 15) and ends."
    assert any(e.startswith("command exec ./installer-cli ") and e.endswith(" got signal 15") for e in entries)


def test_memory_exhausted_gives_the_terminal_back(host, tmp_path):
    """An allocation that fails ends the program, but not with the terminal
    in raw mode and the console level lowered."""
    if "address" in os.environ.get("KESTRIX_SANITIZERS", ""):
        pytest.skip("AddressSanitizer's shadow memory does not fit under an address-space limit")
    huge = "head -c 600000000 /dev/zero | tr '\\0' m; "
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "", huge)])
    cmd = host.wrap(["prlimit", "--as=400000000", pkg / "bin" / "install", "--log-path", "/dev/null"])
    with Terminal(cmd) as t:
        play(t, ["?" + WELCOME, "Enter", "?License Agreement", "BTab", "Enter"])
        assert t.exit_code(timeout=120) == 128 + signal.SIGABRT
        assert t.stty("after") == t.stty("before")
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    assert len(program(pkg, "installer/pm.sh").calls()) == 1
