"""Signals never cut a back-end run short: with the real installer and back
end in a private host, two SIGTERMs during an installation and a terminal
closed under the full-screen back-end run are passed on, the back end rolls
back by itself, and the installer ends only after it. The back end is held
stopped while the signals arrive, so that they surely come during its run."""

import os
import signal

import pytest

from kestrix import Terminal, ancestor_named, path_env, standin_package_managers, wait_until
from test_upgrade_operation import RESTORING, assert_nothing_after_finish, back_end_begun, catch, \
    leftovers, packages, start_installer  # noqa: F401 (packages is the shared fixture)


@pytest.fixture
def machine(tmp_path):
    return standin_package_managers(tmp_path / "pm")


def stopped_back_end(log):
    # Caught once it has begun its run: a signal that comes before the back
    # end catches signals ends it at once, with nothing changed yet.
    pid = catch(lambda: back_end_begun(log, "-i"), "the back end's run")[0]
    os.kill(pid, signal.SIGSTOP)
    return pid


def assert_clean_end(host, log):
    """The run rolled back (or, had it passed its last check, finished) by
    itself: no SIGKILL, nothing of its own left."""
    text = log.read_text()
    assert "got signal 9" not in text
    assert leftovers(host) == (["lock"], [])
    assert_nothing_after_finish(log)
    if host.is_installed():
        r = host.run(["/opt/corvane-kestrix-agent/bin/kestrix-agent", "--version"])
        assert r.returncode == 0


def test_two_sigterms_during_an_installation(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    with start_installer(host, packages["new"], log, machine) as p:
        back_end = stopped_back_end(log)
        installer = ancestor_named(back_end, "install")
        try:
            os.kill(installer, signal.SIGTERM)
            wait_until(lambda: "The back end was asked to end" in log.read_text(), "the first signal passed on")
            os.kill(installer, signal.SIGTERM)
            wait_until(lambda: "again and passed it on" in log.read_text(), "the second signal passed on")
        finally:
            os.kill(back_end, signal.SIGCONT)
        out, err = p.communicate(timeout=300)
    assert p.returncode == 128 + signal.SIGTERM
    assert RESTORING in err
    text = log.read_text()
    assert "The installer got SIGTERM (signal 15) again and passed it on" in text
    assert "installer-cli: error: interrupted by signal 15" in text
    assert "The back end was ended by SIGTERM." in text
    assert_clean_end(host, log)
    assert not host.is_installed()


def test_terminal_closed_under_the_back_end_run(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    env = ["env", f"PATH={path_env(machine)['PATH']}"]
    with Terminal(env + host.wrap([packages["new"] / "bin" / "install", "--log-path", log])) as t:
        t.wait_for("Welcome to Corvane Kestrix Agent Installer!")
        t.keys("Enter")
        t.wait_for("License Agreement")
        t.keys("BTab", "Enter")
        t.wait_for("Component Installation")
        t.keys("Enter")
        back_end = stopped_back_end(log)
        try:
            t.hang_up()
            wait_until(lambda: "The back end was asked to end" in log.read_text(), "the hang-up passed on")
        finally:
            os.kill(back_end, signal.SIGCONT)
        wait_until(lambda: "Installer finished with exit code 129" in log.read_text(), "the installer's end", 300)
    assert "installer-cli: error: interrupted by signal 1" in log.read_text()
    assert_clean_end(host, log)
    assert not host.is_installed()
