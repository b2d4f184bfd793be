"""Interactive runs of the whole flow in a real 80x24 terminal, key by key,
against fixture packages."""

import re
from pathlib import Path

import pytest

from kestrix import Answer, Gate, Terminal, fixture_package, printk_levels, program, walk
from screens import window

HEADER = "Corvane Kestrix Agent Installer - Copyright (c) Corvane Software Ltd. 2024-2026"
WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
CANCEL_QUESTION = "Are you sure you want to cancel?"


def half_way(gate):
    """A back end that reports 42% and waits at `gate`."""
    return 'printf "[ 42%%] half way\\n"; ' + gate.shell()

# Ways through a screen.
NEXT = ["Enter"]                       # the default "Next >"
ACCEPT = ["BTab", "Enter"]             # the licence's default is " Decline "
DECLINE = ["Enter"]
CANCEL = ["Tab", "Enter"]              # to "Cancel"; the confirmation follows
LIST_CANCEL = ["Tab", "Tab", "Enter"]  # past the list and "Next >" to "Cancel"
YES = ["Tab", "Enter"]                 # the confirmation's default is " No "
CONFIRMED = [CANCEL, "Are you sure you want to cancel?", YES]
LIST_CONFIRMED = [LIST_CANCEL, "Are you sure you want to cancel?", YES]


def calls(pkg, rel):
    return [c.argv for c in program(pkg, rel).calls()]


def run_installer(host, pkg, tmp_path, *args):
    return Terminal(host.wrap([pkg / "bin" / "install", "--log-path", tmp_path / "install.log", *args]))


def test_typical_installation_key_by_key(host, tmp_path):
    spinning, progressing = Gate(tmp_path / "spinning"), Gate(tmp_path / "progressing")
    pkg = fixture_package(tmp_path / "pkg",
                          cli=[Answer(0, "[100%] done\n", half_way(progressing))],
                          pm=[Answer(0, "m libfoo\nm libbar\n"), Answer(0, "o libopt\n", spinning.shell())])
    with run_installer(host, pkg, tmp_path) as t:
        lines = t.wait_for(WELCOME, HEADER, "Click \"Next\" to start the installation process.").split("\n")
        assert lines[0].rstrip() == HEADER
        assert "Corvane Kestrix Agent Installer" in lines[4]
        assert printk_levels(host.printk) == [3, 4, 1, 7]
        t.keys(*NEXT)
        t.wait_for("License Agreement", "Fixture licence text.")
        t.keys(*ACCEPT)
        t.wait_for("Component Installation", "- libfoo", "- libbar", "Do you want to install them now?")
        t.keys(*NEXT)
        signs = set()

        def turned(text):
            signs.update(re.findall(r"the download is in progress ([|/\\-])", text))
            return len(signs) >= 2

        t.wait_until(turned, lambda: f"the sign beside the wait text does not turn: {signs or 'no sign'}")
        spinning.open()
        t.wait_for("42%", "installing")
        progressing.open()
        t.wait_for("Component Installation", "Corvane Kestrix Agent was successfully installed, but we", "- libopt")
        t.keys("Enter")
        t.wait_for("Corvane Kestrix Agent Installation Completed",
                   "You have successfully completed installing Corvane Kestrix", "Exit")
        t.keys("Enter")
        assert t.exit_code() == 0
        assert t.stty("after") == t.stty("before")
    assert printk_levels(host.printk) == [4, 4, 1, 7]
    assert calls(pkg, "installer/pm.sh") == [["--check", "kestrix"],
                                             ["--install", "kestrix", "--logfile", str(tmp_path / "install.log")]]
    assert calls(pkg, "installer-cli")[0][-2:] == ["-i", "Manifest.kestrix"]


@pytest.mark.parametrize("choice, title, runs, finish", [
    ([], "upgrading", 1, "Corvane Kestrix Agent Updating Completed"),  # one run: the back end upgrades
    (["Down"], "removing", 1, "Corvane Kestrix Agent Installation Completed"),
])
def test_installed_product_offers_upgrade_and_removal(host, tmp_path, choice, title, runs, finish):
    host.set_installed()
    progressing = Gate(tmp_path / "progressing")
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "", half_way(progressing))], pm=[Answer(0, "")],
                          selinux=[Answer(0)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT)])
        t.wait_for("Upgrade components", "Please select action to perform:", "Upgrade", "Remove")
        t.keys(*choice, "Enter")
        if title == "upgrading":
            walk(t, [("License Agreement", ACCEPT), ("SELinux detected", NEXT)])
        t.wait_for("42%", title)
        progressing.open()
        t.wait_for(finish, *(["You have successfully removed Corvane Kestrix Agent for"] if title == "removing" else []))
        t.keys("Enter")
        assert t.exit_code() == 0
    assert len(calls(pkg, "installer-cli")) == runs
    if title == "removing":
        assert calls(pkg, "installer/pm.sh") == [] and calls(pkg, "installer/check_selinux.sh") == []


def test_removal_option_without_installed_product_installs_interactively(host, tmp_path):
    """Only -r makes a missing product an error; the screen goes on to install."""
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT),
                 ("Corvane Kestrix Agent Installation Completed", ["Enter"])])
        assert t.exit_code() == 0
    assert calls(pkg, "installer-cli")[0][-2:] == ["-i", "Manifest.kestrix"]


# Each case: what the package answers, whether the product is installed, the
# way to the screen, the screen's text and the keys that end the run there.
CANCELS = {
    "welcome": ({}, False, [], WELCOME, CONFIRMED),
    "action": ({}, True, [(WELCOME, NEXT)], "Upgrade components", LIST_CONFIRMED),
    "licence": ({}, False, [(WELCOME, NEXT)], "License Agreement", [DECLINE]),
    "selinux": ({"selinux": [Answer(0)]}, False, [(WELCOME, NEXT), ("License Agreement", ACCEPT)],
                "It can block proper work of this", CONFIRMED),
    "disk": ({"disk": [Answer(2, "Only 1 MB left\n")]}, False,
             [(WELCOME, NEXT), ("License Agreement", ACCEPT)], "Only 1 MB left", CONFIRMED),
    "components": ({"pm": [Answer(0, "m libfoo\n")]}, False,
                   [(WELCOME, NEXT), ("License Agreement", ACCEPT)], "Component Installation", CONFIRMED),
    "busy": ({"pm": [Answer(0, "m libfoo\n"), Answer(123)]}, False,
             [(WELCOME, NEXT), ("License Agreement", ACCEPT), ("Component Installation", NEXT)],
             "instance of package manager is already running", CONFIRMED),
}


@pytest.mark.parametrize("name", CANCELS)
def test_cancel_or_decline_at_each_screen_ends_with_10(host, tmp_path, name):
    helpers, installed, way, screen, keys = CANCELS[name]
    if installed:
        host.set_installed()
    pkg = fixture_package(tmp_path / "pkg", **helpers)
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, way + [(screen, keys[0])] + [(keys[i], keys[i + 1]) for i in range(1, len(keys), 2)])
        assert t.exit_code() == 10
        assert t.stty("after") == t.stty("before")
    assert calls(pkg, "installer-cli") == []
    assert printk_levels(host.printk) == [4, 4, 1, 7]


def test_cancel_question_answered_no_stays_on_the_screen(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, CANCEL), (CANCEL_QUESTION, ["Enter"])])
        t.wait_gone(CANCEL_QUESTION)
        # The focus stays on "Cancel"; back to "Next >".
        walk(t, [(WELCOME, ["BTab", "Enter"]), ("License Agreement", ACCEPT),
                 ("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0


def test_cancelled_welcome_leaves_the_start_the_answers_and_the_end_in_the_log(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg")
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, CANCEL), (CANCEL_QUESTION, YES)])
        assert t.exit_code() == 10
    lines = [re.sub(r"^\S+: ", "", ln) for ln in (tmp_path / "install.log").read_text().splitlines() if ln.strip()]
    assert lines[1:] == ["Corvane Kestrix Agent 1.0.0.0 Installer started.",
                         'Screen "Corvane Kestrix Agent Installer": button "Cancel"',
                         'Screen "Warning": button "Yes"',
                         "Installer finished with exit code 10."]
    assert calls(pkg, "installer/check_selinux.sh") == []


def test_disk_space_screen_repeats_with_the_latest_text(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")],
                          disk=[Answer(2, "first: 5 MB\n"), Answer(2, ""), Answer(0)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT)])
        t.wait_for("first: 5 MB", "Not enough disk space")
        shown = " ".join(" ".join(window(t, "Not enough disk space").inner).split())
        assert "Make room, then choose Next to check again, or Cancel to stop." in shown
        t.keys(*NEXT)
        t.wait_for("There is not enough space on the disk.")
        assert "first: 5 MB" not in t.settle()
        t.keys(*NEXT)
        walk(t, [("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0
    assert len(calls(pkg, "installer/check_disk_space.sh")) == 3


def test_selinux_warning_then_goes_on(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")], selinux=[Answer(0)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT)])
        t.wait_for("SELinux detected", "As a workaround you may disable SELinux or set it in a")
        t.keys(*NEXT)
        walk(t, [("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0


def test_selinux_warning_comes_before_the_disk_space_question(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "")], selinux=[Answer(0)],
                          disk=[Answer(2, "Only 1 MB left\n"), Answer(0)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT)])
        screen = t.wait_until(lambda s: "SELinux detected" in s or "Not enough disk space" in s,
                              "neither the SELinux warning nor the disk-space question came")
        assert "Not enough disk space" not in screen and "SELinux detected" in screen
        t.keys(*NEXT)
        t.wait_for("Not enough disk space", "Only 1 MB left")
        t.keys(*NEXT)
        walk(t, [("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0
    assert len(calls(pkg, "installer/check_disk_space.sh")) == 2


RETRY = "retry or cancel installation."


def held(go, status):
    """An answer of the package-manager script that holds its N-th call
    until the file go.N exists, so that the test sees the screen of the run
    before the next answer comes."""
    return Answer(status, shell=f'while [ ! -e "{go}.$n" ]; do sleep 0.05; done; ')


def test_busy_package_manager_offers_retry(host, tmp_path):
    go = tmp_path / "go"
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(123), held(go, 123), held(go, 0)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT), ("Component Installation", NEXT),
                 (RETRY, ["Enter"])])
        t.wait_gone(RETRY)
        Path(f"{go}.3").touch()
        walk(t, [(RETRY, ["Enter"])])
        t.wait_gone(RETRY)
        Path(f"{go}.4").touch()
        walk(t, [("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0
    assert len(calls(pkg, "installer/pm.sh")) == 4


def test_busy_package_manager_is_asked_about_four_times_at_most(host, tmp_path):
    go = tmp_path / "go"
    pkg = fixture_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(123), held(go, 123)])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT), ("Component Installation", NEXT)])
        for n in range(3, 7):
            t.wait_for(RETRY)
            t.keys("Enter")
            t.wait_gone(RETRY)
            Path(f"{go}.{n}").touch()
        t.wait_for("An unknown error occurred while installing the required")
        assert RETRY not in t.settle()
        shown = "".join("".join(window(t, "Error").inner).split())
        assert "".join(f"The package manager's messages are in {tmp_path / 'install.log'}.".split()) in shown
        t.keys("Enter")
        assert t.exit_code() == 1
    assert len(calls(pkg, "installer/pm.sh")) == 6


def test_missing_back_end_is_reported_after_the_welcome(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", cli=False)
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT)])
        t.wait_for("An error occurred when checking archives:", "file 'installer-cli': No such file or directory")
        t.keys("Enter")
        assert t.exit_code() == 1
        assert t.stty("after") == t.stty("before")
    assert printk_levels(host.printk) == [4, 4, 1, 7]


def test_back_end_failure_is_shown_and_ends_with_1(host, tmp_path):
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "", "kill -9 $$")], pm=[Answer(0, "")])
    with run_installer(host, pkg, tmp_path) as t:
        walk(t, [(WELCOME, NEXT), ("License Agreement", ACCEPT)])
        t.wait_for("Error during configuration Corvane Kestrix Agent.")
        t.keys("Enter")
        assert t.exit_code() == 1
