"""The conflicting-product checks, run end to end by the test build of the
installer (KESTRIX_CHECK names the check; the server product's tools come
from KESTRIX_CVNCTL, KESTRIX_CVNSRVCTL and KESTRIX_CORVANE_SERVER_INIT),
unattended and on a real terminal, against scripted programs of the
package and of the host."""

import re
import time

import pytest

from kestrix import STAMP, Answer, ScriptedProgram, Terminal, flow_driver_package, program
from screens import focused, play, result, settle, wait_window, window

TITLE = "Corvane Kestrix Agent Installer"


def calls(path):
    return [c.argv for c in program(path.parent, path.name).calls()]


class Setup:
    """A fixture package with scripted check programs, the server product's
    tools on a host directory of the test, and the command line of a run."""

    def __init__(self, host, tmp_path, check=None, cpu=None, conflict=None, ct_remove=None,
                 cvnctl=True, cvnsrvctl=True, init=True, cli=None):
        self.host, self.tmp = host, tmp_path
        self.pkg = flow_driver_package(tmp_path / "pkg", cli=cli)
        for rel, answers in {"InstallationCheck": check, "installer/cpu_check": cpu,
                             "installer/conflict_check": conflict, "installer/ct_remove": ct_remove}.items():
            if answers is not None:
                ScriptedProgram(self.pkg / rel, answers)
        tools = tmp_path / "host tools"
        tools.mkdir()
        self.cvnctl, self.cvnsrvctl, self.init = tools / "cvnctl", tools / "cvnsrvctl", tools / "corvane-server"
        if cvnctl:
            self.cvnctl.write_text("")
        if cvnsrvctl:
            ScriptedProgram(self.cvnsrvctl, [Answer(0, "server stopped\n")])
        if init:
            ScriptedProgram(self.init, [Answer(0)])
        self.log = tmp_path / "install.log"

    def argv(self, check, *args, action=None):
        env = [f"KESTRIX_CHECK={check}", f"KESTRIX_CVNCTL={self.cvnctl}", f"KESTRIX_CVNSRVCTL={self.cvnsrvctl}",
               f"KESTRIX_CORVANE_SERVER_INIT={self.init}"]
        if action is not None:
            env.append(f"KESTRIX_ACTION={action}")
        return ["env", *env, self.pkg / "bin" / "install", "--log-path", self.log, *args]

    def unattended(self, check, action=None):
        """(the driver's report, exit code, standard error)"""
        r = self.host.run(self.argv(check, "-i", action=action))
        lines = r.stdout.strip().split("\n")
        return lines[-1], r.returncode, r.stderr

    def terminal(self, check, action=None):
        return Terminal(self.host.wrap(self.argv(check, action=action)))

    def entries(self):
        """The log's entries without their time stamps."""
        return re.split(STAMP, self.log.read_text())[1:]

    def last_entry(self):
        """The last entry before the one that logs the run's exit code 0."""
        *before, end = self.entries()
        assert end == "Installer finished with exit code 0.\n"
        return before[-1]

    def ran(self, rel):
        return calls(self.pkg / rel)


# --- check_running_corvane ----------------------------------------------------------

def test_without_the_server_tools_nothing_runs(host, tmp_path):
    s = Setup(host, tmp_path, check=[Answer(112)], cvnctl=False)
    assert s.unattended("check_running_corvane") == ("check_running_corvane=0 action=1", 0, "")
    assert s.last_entry() == f"The file {s.cvnctl} cannot be found.\n"
    assert s.ran("InstallationCheck") == [] and calls(s.init) == [] and calls(s.cvnsrvctl) == []


@pytest.mark.parametrize("status, result_, shut_down", [
    (112, 0, True),
    (113, 0, True),          # both mean a running server
    (0, 0, False),
    (1, 1, False),           # a failure: no retry without the screen
    (-9, 1, False),          # the check killed by a signal
])
def test_server_check_unattended(host, tmp_path, status, result_, shut_down):
    answer = Answer(shell="kill -9 $$") if status == -9 else Answer(status, "check output\n")
    s = Setup(host, tmp_path, check=[answer])
    report, code, _ = s.unattended("check_running_corvane")   # the shell may say "Killed"
    assert (report, code) == (f"check_running_corvane={result_} action=1", 0)
    assert s.ran("InstallationCheck") == [[]]
    assert calls(s.cvnsrvctl) == ([["shutdown", "--force"]] if shut_down else [])
    assert calls(s.init) == [["stop"]]           # stopped whatever the check said


def test_a_running_server_without_its_control_tool_is_not_shut_down(host, tmp_path):
    s = Setup(host, tmp_path, check=[Answer(112)], cvnsrvctl=False, init=False)
    assert s.unattended("check_running_corvane") == ("check_running_corvane=0 action=1", 0, "")
    assert not any("shutdown" in e or "stop 2>&1" in e for e in s.entries())


@pytest.mark.parametrize("action, word", [(None, "installing"), (2, "upgrading")])
def test_running_server_warning_then_next(host, tmp_path, action, word):
    s = Setup(host, tmp_path, check=[Answer(113)])
    with s.terminal("check_running_corvane", action=action) as t:
        settle(t, "┤ Warning ├")
        text = " ".join(" ".join(l.split()) for l in window(t, "Warning").inner)
        assert (f"You are about to start {word} Corvane Server. All running virtual machines will be shut down "
                f"and all active connections will be closed.") in text
        assert f"Do you want to proceed to {word}?" in text
        assert focused(t, "Next >", "Cancel") == "Next >"
        t.keys("Enter")
        assert result(t) == (f"check_running_corvane=0 action={action or 1}", 0)
    assert calls(s.cvnsrvctl) == [["shutdown", "--force"]]
    assert calls(s.init) == [["stop"]]


def test_cancelling_the_warning_ends_with_10_and_stops_nothing(host, tmp_path):
    s = Setup(host, tmp_path, check=[Answer(112)])
    with s.terminal("check_running_corvane") as t:
        settle(t, "┤ Warning ├")
        play(t, ["Tab", "Enter", "?Are you sure you want to cancel?", "Tab", "Enter"])
        assert t.exit_code() == 10
    assert calls(s.cvnsrvctl) == [] and calls(s.init) == []


def wait_until(done, what, timeout=15.0):
    end = time.monotonic() + timeout
    while not done():
        if time.monotonic() > end:
            raise AssertionError(f"{what} did not happen")
        time.sleep(0.05)


def test_a_failed_check_is_retried_with_its_output_shown(host, tmp_path):
    # The second failure prints nothing: the first one's text stays.
    second = tmp_path / "second run"
    s = Setup(host, tmp_path, check=[Answer(1, "The server check failed: disk error\n"),
                                     Answer(7, shell=f"touch '{second}'\n"), Answer(0)])
    with s.terminal("check_running_corvane") as t:
        for run in (1, 2):
            if run == 2:
                wait_until(second.exists, "the second check")
            settle(t, "┤ Error ├")
            assert "The server check failed: disk error" in "\n".join(window(t, "Error").inner)
            assert focused(t, "Retry", "Cancel") == "Retry"
            t.keys("Enter")
        assert result(t) == ("check_running_corvane=0 action=1", 0)
    assert len(s.ran("InstallationCheck")) == 3
    assert calls(s.cvnsrvctl) == [] and calls(s.init) == [["stop"]]


def test_a_failed_check_cancelled_gives_1(host, tmp_path):
    s = Setup(host, tmp_path, check=[Answer(5, "no answer from the server\n")])
    with s.terminal("check_running_corvane") as t:
        settle(t, "┤ Error ├")
        play(t, ["Tab", "Enter", "?Are you sure you want to cancel?", "Tab", "Enter"])
        assert result(t) == ("check_running_corvane=1 action=1", 0)
    assert len(s.ran("InstallationCheck")) == 1 and calls(s.init) == [["stop"]]


# --- check_hardware_virtualization -----------------------------------------------------

@pytest.mark.parametrize("cpu, expected, shown_path", [
    ([Answer(3)], 3, "./installer/cpu_check"),      # passed on as it came
    ([Answer(0)], 0, "./installer/cpu_check"),
    (None, 0, "(not found)"),
])
def test_processor_check(host, tmp_path, cpu, expected, shown_path):
    s = Setup(host, tmp_path, cpu=cpu)
    assert s.unattended("check_hardware_virtualization") == (
        f"check_hardware_virtualization={expected} action=1", 0, "")
    assert s.last_entry() == f"check_hardware_virtualization: {shown_path} return {expected}\n"


# --- check_conflicts ---------------------------------------------------------------------

@pytest.mark.parametrize("conflict, expected, shown_path", [
    (None, 0, "(not found)"),
    ([Answer(0)], 0, "./installer/conflict_check"),
    ([Answer(3, "something else\n")], 3, "./installer/conflict_check"),   # no question: passed on
    ([Answer(1, "Agent 3 is installed.\n")], 0, "./installer/conflict_check"),   # skipped
    ([Answer(2, "Corvane Telvar 2.2 is installed.\n")], 0, "./installer/conflict_check"),
])
def test_conflicts_unattended(host, tmp_path, conflict, expected, shown_path):
    s = Setup(host, tmp_path, conflict=conflict, ct_remove=[Answer(0)])
    assert s.unattended("check_conflicts", action=2) == (f"check_conflicts={expected} action=2", 0, "")
    assert s.last_entry() == f"check conflict products: {shown_path} return {expected}\n"
    assert s.ran("installer-cli") == [] and s.ran("installer/ct_remove") == []


def test_a_conflict_that_needs_no_question_shows_none(host, tmp_path):
    s = Setup(host, tmp_path, conflict=[Answer(3, "something else\n")])
    with s.terminal("check_conflicts") as t:
        t.wait_for("check_conflicts=")
        assert TITLE not in t.text()
        assert result(t) == ("check_conflicts=3 action=1", 0)


def question(t):
    settle(t, f"┤ {TITLE} ├")
    assert "Agent 3 is installed. Remove it?" in " ".join(" ".join(l.split()) for l in window(t, TITLE).inner)
    assert focused(t, "Next", "Skip", "Cancel") == "Next"


def test_next_removes_a_conflict_through_the_back_end(host, tmp_path):
    s = Setup(host, tmp_path, conflict=[Answer(1, "Agent 3 is installed. Remove it?\n")])
    with s.terminal("check_conflicts", action=2) as t:
        question(t)
        t.keys("Enter")
        # Whatever the action was before, it is an installation afterwards.
        assert result(t) == ("check_conflicts=0 action=1", 0)
    cli = s.ran("installer-cli")
    assert len(cli) == 1 and cli[0][-2:] == ["-e", "Manifest.kestrix"]
    assert s.last_entry() == "check conflict products: ./installer/conflict_check return 0\n"


def test_skip_removes_nothing(host, tmp_path):
    s = Setup(host, tmp_path, conflict=[Answer(1, "Agent 3 is installed. Remove it?\n")])
    with s.terminal("check_conflicts", action=2) as t:
        question(t)
        t.keys("Tab", "Enter")
        assert result(t) == ("check_conflicts=0 action=2", 0)
    assert s.ran("installer-cli") == []


def test_cancel_ends_with_10(host, tmp_path):
    s = Setup(host, tmp_path, conflict=[Answer(1, "Agent 3 is installed. Remove it?\n")])
    with s.terminal("check_conflicts") as t:
        question(t)
        t.keys("Tab", "Tab", "Enter")           # no confirmation question
        assert t.exit_code() == 10
    assert s.ran("installer-cli") == []


def test_next_removes_telvar_with_its_own_program(host, tmp_path):
    release = tmp_path / "release"
    s = Setup(host, tmp_path, conflict=[Answer(2, "Agent 3 is installed. Remove it?\n")],
              ct_remove=[Answer(0, shell=f"while [ ! -e '{release}' ]; do sleep 0.05; done\n")])
    with s.terminal("check_conflicts") as t:
        question(t)
        t.keys("Enter")
        # The removal program holds on until the wait window has been seen.
        wait_window(t, None, lambda win: "Please wait while Corvane Telvar 2.2 uninstallation is in progress" in
                    " ".join(" ".join(l.split()) for l in win.inner), "the wait window did not show")
        release.write_text("")
        assert result(t) == ("check_conflicts=0 action=1", 0)
    assert s.ran("installer/ct_remove") == [[]] and s.ran("installer-cli") == []
    assert s.last_entry() == "check conflict products: ./installer/ct_remove return 0\n"


def test_telvar_without_its_removal_program_is_fatal(host, tmp_path):
    s = Setup(host, tmp_path, conflict=[Answer(2, "Agent 3 is installed. Remove it?\n")])
    with s.terminal("check_conflicts") as t:
        question(t)
        t.keys("Enter")
        settle(t, "┤ Error ├")
        assert "Error while removing Corvane Telvar 2.2." in "\n".join(window(t, "Error").inner)
        t.keys("Enter")
        assert t.exit_code() == 1
    entries = s.entries()
    assert "Error: Error while removing Corvane Telvar 2.2.\n" in entries
    assert entries[-1] == "Installer finished with exit code 1.\n"
