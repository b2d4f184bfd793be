"""Runs of the package's helper programs as real ones behave: processes left
in the background, a back end that reads its standard input, odd progress
values, the reason a back end fails, and a NUL byte in a helper's list."""

import os
import signal
import subprocess

import pytest

from kestrix import Answer, Terminal, fixture_package, process_alive, program, wait_until
from screens import play, window

WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
FINISHED = "Corvane Kestrix Agent Installation Completed"
TO_BACK_END = ["?" + WELCOME, "Enter", "?License Agreement", "BTab", "Enter"]
INSTALLED_TEXT = "You have successfully completed installing Corvane Kestrix Agent for Linux."


def calls(pkg, rel):
    return [c.argv for c in program(pkg, rel).calls()]


def run_interactive(host, pkg, tmp_path):
    return Terminal(host.wrap([pkg / "bin" / "install", "--log-path", tmp_path / "install.log"]))


class Unattended:
    """An unattended run, its output in files: a process a helper leaves
    behind may hold the installer's standard error open long after the
    installer has ended."""

    def __init__(self, host, pkg, tmp_path, stdin=subprocess.DEVNULL):
        self.out, self.err = tmp_path / "stdout", tmp_path / "stderr"
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.proc = subprocess.Popen(
                host.wrap([pkg / "bin" / "install", "--log-path", tmp_path / "install.log", "-i"]),
                stdin=stdin, stdout=out, stderr=err)

    def finish(self, timeout=60):
        """(exit code, standard output, standard error) once it has ended."""
        rc = self.proc.wait(timeout=timeout)
        if self.proc.stdin:
            self.proc.stdin.close()
        return rc, self.out.read_text(), self.err.read_text()


# A helper that starts a long-lived process and ends: the process's output
# goes nowhere, or it keeps the helper's output pipe open.
BACKGROUND = {
    "redirected": 'sleep 600 >/dev/null 2>&1 & echo $! > "$rec/left.pid"; ',
    "holding the pipe": 'sleep 600 & echo $! > "$rec/left.pid"; ',
}


def helpers_leaving(where, shell):
    """Fixture helpers where the back end or the package-manager script
    leaves `shell`'s process behind."""
    if where == "back end":
        return {"cli": [Answer(0, "[100%] done\n", shell)], "pm": [Answer(0, "")]}
    return {"pm": [Answer(0, "m libfoo\n"), Answer(0, "", shell)]}


def left_process(pkg, where):
    rel = "installer-cli" if where == "back end" else "installer/pm.sh"
    return int((program(pkg, rel).rec / "left.pid").read_text())


@pytest.mark.parametrize("where", ["back end", "package manager"])
@pytest.mark.parametrize("kind", BACKGROUND)
@pytest.mark.parametrize("interactive", [True, False])
def test_process_left_in_the_background_does_not_hold_the_run(host, tmp_path, where, kind, interactive):
    pkg = fixture_package(tmp_path / "pkg", **helpers_leaving(where, BACKGROUND[kind]))
    try:
        # The process lives 600 s; the run must end long before.
        if interactive:
            keys = TO_BACK_END + (["?Component Installation", "Enter"] if where != "back end" else [])
            with run_interactive(host, pkg, tmp_path) as t:
                play(t, keys + ["?" + FINISHED, "Enter"])
                assert t.exit_code(timeout=30) == 0
        else:
            rc, out, err = Unattended(host, pkg, tmp_path).finish(timeout=30)
            assert (rc, err) == (0, "")
            assert INSTALLED_TEXT in out
        assert process_alive(left_process(pkg, where)), "the process left behind was ended"
    finally:
        pid_file = program(pkg, "installer-cli" if where == "back end" else "installer/pm.sh").rec / "left.pid"
        if pid_file.exists() and process_alive(int(pid_file.read_text())):
            os.kill(int(pid_file.read_text()), signal.SIGKILL)
    assert len(calls(pkg, "installer-cli")) == 1


READS_A_LINE = 'if read -r line; then echo "read: $line" > "$rec/stdin"; else echo "end of file" > "$rec/stdin"; fi; '


def test_back_end_reading_standard_input_gets_end_of_file(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "[100%] done\n", READS_A_LINE)], pm=[Answer(0, "")])
    with run_interactive(host, pkg, tmp_path) as t:
        play(t, TO_BACK_END + ["?" + FINISHED, "Enter"])
        assert t.exit_code() == 0
    assert (program(pkg, "installer-cli").rec / "stdin").read_text() == "end of file\n"


def test_back_end_reading_standard_input_unattended_gets_end_of_file(host, tmp_path):
    """Standard input an open pipe that never brings a line."""
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "[100%] done\n", READS_A_LINE)], pm=[Answer(0, "")])
    rc, out, err = Unattended(host, pkg, tmp_path, stdin=subprocess.PIPE).finish(timeout=30)
    assert (rc, err) == (0, "")
    assert (program(pkg, "installer-cli").rec / "stdin").read_text() == "end of file\n"


def bar_text(t):
    """The percentage on the bar of the progress window, or None."""
    try:
        return window(t, "installing").inner[1].strip()
    except (AssertionError, ValueError, StopIteration):
        return None


# Each line is printed once the test has seen the one before on the screen.
ODD_VALUES = [("[ 42%] start", "42%"), ("[-20%] below zero", "0%"), ("[ 08%] zero first", "8%"),
              ("[ -1%] minus one", "0%"), ("[050%] zero first", "50%"), ("[150%] above", "100%"),
              ("[ ab%] no number", "100%"), ("[ 99%] after", "99%")]
STEPWISE = "".join(
    f'printf "%s\\n" "{line}"; n=0; while [ ! -e "$rec/go.{i}" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; '
    for i, (line, _) in enumerate(ODD_VALUES))


def test_odd_percentages_keep_the_bar_within_0_and_100(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "", STEPWISE)], pm=[Answer(0, "")])
    rec = program(pkg, "installer-cli").rec
    with run_interactive(host, pkg, tmp_path) as t:
        play(t, TO_BACK_END)
        for i, (line, shown) in enumerate(ODD_VALUES):
            wait_until(lambda: (rec / "count").exists(), "the back end to start")
            try:
                wait_until(lambda: bar_text(t) == shown, f"{shown} on the bar after {line!r}")
            except AssertionError as e:
                raise AssertionError(f"{e}; bar shows {bar_text(t)!r}; screen:\n{t.text()}") from None
            (rec / f"go.{i}").write_text("")
        play(t, ["?" + FINISHED, "Enter"])
        assert t.exit_code() == 0


@pytest.mark.parametrize("shell, reason", [
    ('echo "installer-cli: payload file agentd is missing" >&2; ', "installer-cli: payload file agentd is missing"),
    ('echo "[ 50%] half way"; echo "unpacking failed: disk full"; ', "unpacking failed: disk full"),
])
def test_reason_of_a_back_end_failure_is_in_the_log(host, tmp_path, shell, reason):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(3, "", shell)], pm=[Answer(0, "")])
    rc, out, err = Unattended(host, pkg, tmp_path).finish()
    assert rc == 1
    assert "Error during configuration Corvane Kestrix Agent." in err
    log = (tmp_path / "install.log").read_text()
    assert f": {reason}\n" in log
    # Before the end of the failing run, whose command line ends with its status.
    assert log.index(reason) < log.index(" -i Manifest.kestrix 2>&1 3\n")


def test_back_end_that_cannot_be_executed_leaves_the_reason_in_the_log(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    (pkg / "installer-cli").chmod(0o644)
    rc, out, err = Unattended(host, pkg, tmp_path).finish()
    assert rc == 1
    log = (tmp_path / "install.log").read_text()
    assert "./installer-cli: Permission denied" in log
    assert " 126\n" in log


def test_nul_byte_ends_the_package_list(host, tmp_path):
    """pm.sh --check printing a NUL before its list: the list is empty, the
    package step is skipped."""
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "\0m libfoo\n"), Answer(0)])
    rc, out, err = Unattended(host, pkg, tmp_path).finish()
    assert (rc, err) == (0, "")
    assert calls(pkg, "installer/pm.sh") == [["--check", "kestrix"]]
    assert len(calls(pkg, "installer-cli")) == 1
