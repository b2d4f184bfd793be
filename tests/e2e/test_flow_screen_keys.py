"""The interactive run as a person meets it: Ctrl-C, Ctrl-\\ and Esc at its
screens, the status window while the package's probes run, and the welcome
screen and help line of a 60x15 terminal in German."""

import re

import pytest

from kestrix import Answer, Gate, Terminal, fixture_package, locale_env, program, walk
from screens import play, window

WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
WELCOME_TITLE = "Corvane Kestrix Agent Installer"
CANCEL_QUESTION = "Are you sure you want to cancel?"
STOP_QUESTION = "Do you want to stop the installation?"
CHECKING = "Checking the system ..."
STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: "


def run_installer(host, pkg, tmp_path, env=(), cols=80, rows=24):
    argv = ["env", *env, pkg / "bin" / "install", "--log-path", tmp_path / "install.log"]
    return Terminal(host.wrap(argv), cols=cols, rows=rows)


def logged(tmp_path, line):
    return re.search("^" + STAMP + re.escape(line) + "$", (tmp_path / "install.log").read_text(), re.M)


@pytest.mark.parametrize("key, name", [("C-c", "Ctrl-C"), ("C-\\", "Ctrl-\\")])
def test_signal_key_on_the_welcome_cancels_after_asking(host, tmp_path, key, name):
    pkg = fixture_package(tmp_path / "pkg")
    with run_installer(host, pkg, tmp_path) as t:
        t.wait_for(WELCOME)
        t.keys(key)
        t.wait_for(CANCEL_QUESTION)
        t.keys("Tab", "Enter")           # Yes
        assert t.exit_code() == 10
        assert t.stty("after") == t.stty("before")
    assert logged(tmp_path, f'Screen "{WELCOME_TITLE}": {name}, taken as button "Cancel"')
    assert logged(tmp_path, 'Screen "Warning": button "Yes"')
    assert program(pkg, "installer-cli").calls() == []


def test_signal_key_on_the_licence_asks_whether_to_stop(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg")
    with run_installer(host, pkg, tmp_path) as t:
        t.wait_for(WELCOME)
        t.keys("Enter")
        t.wait_for("Fixture licence text.")
        t.keys("C-c")
        t.wait_for(STOP_QUESTION)
        t.keys("Tab", "Enter")           # Yes
        assert t.exit_code() == 10
    assert logged(tmp_path, 'Screen "License Agreement": Ctrl-C')
    assert logged(tmp_path, "The user stopped the installation with Ctrl-C.")
    assert program(pkg, "installer/check_selinux.sh").calls() == []


def test_status_window_while_the_probes_run(host, tmp_path):
    selinux, disk = Gate(tmp_path / "selinux"), Gate(tmp_path / "disk")
    pkg = fixture_package(tmp_path / "pkg", selinux=[Answer(1, "", selinux.shell())],
                          disk=[Answer(0, "", disk.shell())], pm=[Answer(0, "m libfoo\n")])
    with run_installer(host, pkg, tmp_path) as t:
        t.wait_for(WELCOME)
        t.keys("Enter")
        t.wait_for("Fixture licence text.")
        t.keys("BTab", "Enter")          # Accept
        for gate in (selinux, disk):
            t.wait_for(CHECKING)
            assert "License Agreement" not in t.text()
            gate.open()
        t.wait_for("Component Installation")
        assert CHECKING not in t.settle()
        t.keys("Tab", "Enter")
        t.wait_for(CANCEL_QUESTION)
        t.keys("Tab", "Enter")
        assert t.exit_code() == 10


def test_small_german_terminal(host, tmp_path, locpath):
    pkg = fixture_package(tmp_path / "pkg")
    env = [f"{k}={v}" for k, v in locale_env("de_DE.UTF-8", locpath).items()]
    with run_installer(host, pkg, tmp_path, env=env, cols=60, rows=15) as t:
        help_line = "  <Tab> wechselt zwischen Elementen  |  <Leertaste> wählt …"
        screen = t.wait_for("Zeilen 1-", help_line.strip(), "↓")
        lines = screen.split("\n")
        # The help line ends in an ellipsis where the screen ends it.
        assert lines[14].rstrip() == help_line and len(help_line) <= 59, screen
        # The welcome text scrolls, and says so.
        assert re.search(r"Zeilen 1-\d+ von \d+, <Bild ab> für mehr", screen), screen
        assert "↓" in screen
        t.keys("End")
        t.wait_for("Ende des Textes")
        t.keys("Tab", "Enter")           # Abbrechen
        t.wait_for("Ja")
        t.keys("Tab", "Enter")
        assert t.exit_code() == 10


# Each case: whether the agent is installed, the way to the screen, a text
# of the screen, the keys at it (Esc among them) and after, and the exit
# code. Where the run ends, no helper that changes the host has run and the
# host is as it was.
ESC_RUNS = {
    "welcome": (False, [], WELCOME, ["Escape", "?" + CANCEL_QUESTION, "Tab", "Enter"], 10),
    "licence": (False, [(WELCOME, ["Enter"])], "Fixture licence text.",
                ["Escape", "?" + STOP_QUESTION, "Tab", "Enter"], 10),
    "Remove highlighted": (True, [(WELCOME, ["Enter"])], "Remove",
                           ["Down", "Escape", "?" + CANCEL_QUESTION, "Tab", "Enter"], 10),
    "stop question": (False, [(WELCOME, ["Enter"]), ("Fixture licence text.", ["C-c"])], STOP_QUESTION,
                      ["Escape", "!" + STOP_QUESTION, "?Fixture licence text.", "Escape", "?" + STOP_QUESTION,
                       "Tab", "Enter"], 10),
}


@pytest.mark.parametrize("name", ESC_RUNS)
def test_esc_ends_the_run_only_through_its_question(host, tmp_path, name):
    installed, way, shown, keys, code = ESC_RUNS[name]
    if installed:
        host.set_installed()
    pkg = fixture_package(tmp_path / "pkg")
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, way)
        # Not just a window: the status window of the system's check comes
        # and goes before the licence and the choice.
        t.wait_for(shown)
        play(t, keys)
        assert t.exit_code() == code
        assert t.stty("after") == t.stty("before")
    assert host.is_installed() == installed
    for rel in ("installer-cli", "installer/pm.sh", "installer/check_selinux.sh"):
        assert program(pkg, rel).calls() == [], rel
    log = (tmp_path / "install.log").read_text()
    assert "closed without a button" not in log and 'entry "Remove"' not in log
    assert logged(tmp_path, "Installer finished with exit code 10.")


def test_esc_at_the_finish_screen_is_exit(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, ["Enter"]), ("Fixture licence text.", ["BTab", "Enter"])])
        t.wait_for("Installation Completed")
        t.keys("Escape")
        assert t.exit_code() == 0
    assert len(program(pkg, "installer-cli").calls()) == 1
    assert logged(tmp_path, 'Screen "Corvane Kestrix Agent Installation Completed": Esc, taken as button "Exit"')


def test_ctrl_c_at_the_recommendation_box_is_its_ok(host, tmp_path):
    """After a finished installation the box that recommends optional
    packages has only Ok: Ctrl-C is that Ok, not a stop."""
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(0, "o libopt\n")])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, ["Enter"]), ("Fixture licence text.", ["BTab", "Enter"]),
                 ("Do you want to install them now?", ["Enter"])])
        screen = t.wait_for("- libopt")
        assert "┤ Component Installation ├" in screen
        t.keys("C-c")
        t.wait_for("Installation Completed")
        assert STOP_QUESTION not in t.text()
        t.keys("Enter")
        assert t.exit_code() == 0
    assert logged(tmp_path, 'Screen "Component Installation": Ctrl-C, taken as button "Ok"')
    assert not logged(tmp_path, "The user stopped the installation with Ctrl-C.")


@pytest.mark.parametrize("listed, mandatory", [("o libopt\n", False), ("m libfoo\no libopt\n", True)])
def test_component_screen_says_whether_the_packages_are_needed(host, tmp_path, listed, mandatory):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, listed)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, ["Enter"]), ("Fixture licence text.", ["BTab", "Enter"])])
        t.wait_for("Do you want to install them now?")
        shown = " ".join(" ".join(window(t, "Component Installation").inner).split())
        assert ("before you can proceed" in shown) == mandatory, shown
        assert ("are recommended; the installation can proceed without them" in shown) != mandatory, shown
        t.keys("Tab", "Enter")
        play(t, ["?" + CANCEL_QUESTION, "Tab", "Enter"])
        assert t.exit_code() == 10
