"""Ctrl-C and Ctrl-\\ on the screens. newt turns the terminal's signal keys
off, so they reach the form as keys: on a screen with a Cancel they do what
Cancel does, its confirmation included; on one without, they ask whether to
stop the installation. Either way the log says which key it was."""

import re

import pytest

from screens import focused, result, settle, shown

STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: "
CANCEL_QUESTION = "Are you sure you want to cancel?"
STOP_QUESTION = "Do you want to stop the installation?"
KEY_NAMES = {"C-c": "Ctrl-C", "C-\\": "Ctrl-\\"}


def logged(log, line):
    return re.search("^" + STAMP + re.escape(line) + "$", log.read_text(), re.M)


@pytest.mark.parametrize("key", ["C-c", "C-\\"])
def test_signal_key_takes_the_cancel_button_and_its_confirmation(tmp_path, key):
    log = tmp_path / "install.log"
    with shown("scrChoise", "Welcome", "Welcome to the installer.", 1, 0, log=log) as t:
        settle(t, "Welcome to the installer.")
        t.keys(key)
        settle(t, CANCEL_QUESTION)
        assert focused(t, " Yes ", " No ") == " No "
        t.keys("Enter")                  # No: back to the screen, focus as it was
        t.wait_gone(CANCEL_QUESTION)
        assert focused(t, "Next >", "Cancel") == "Next >"
        t.keys(key)
        settle(t, CANCEL_QUESTION)
        t.keys(key)                      # a second one at the question says yes
        assert result(t) == ("result=0", 0)
    name = KEY_NAMES[key]
    assert len(re.findall(re.escape(f'Screen "Welcome": {name}, taken as button "Cancel"'), log.read_text())) == 2
    assert logged(log, f'Screen "Warning": {name}, taken as button "Yes"')


@pytest.mark.parametrize("screen, args, expected", [
    ("scrChoise", ["T", "No confirmation asked.", 0, 0], "result=0"),
    ("scrChoiseRetry", ["T", "Retry or cancel.", 0], "result=0"),
    ("scrChoiseNextSkipCancel", ["T", "Next, skip or cancel.", 1], "result=0"),
    ("scrSelectComponents", ["T", "Pick one:", 0, "alpha=1", "beta=2"], "result=-1"),
    ("scrFinished", ["T", "All done.", 0, 0], "result=0"),      # its only way out, " Exit "
    ("Cancel", [], "result=1"),                                 # the question itself: yes
])
def test_screens_with_a_way_out_take_it(screen, args, expected):
    with shown(screen, *args) as t:
        settle(t, "┤")
        t.keys("C-c")
        assert result(t) == (expected, 0)


def test_list_with_a_confirmed_cancel(tmp_path):
    with shown("scrSelectAction", "Upgrade", "Please select:", 0, "Upgrade=1", "Remove=2") as t:
        settle(t, "Please select:")
        t.keys("C-\\")
        settle(t, CANCEL_QUESTION)
        t.keys("Tab", "Enter")           # Yes
        assert result(t) == ("result=-1", 0)


@pytest.mark.parametrize("key", ["C-c", "C-\\"])
def test_licence_asks_whether_to_stop(tmp_path, key):
    log = tmp_path / "install.log"
    lic = tmp_path / "LICENSE"
    lic.write_text("Short licence.\n")
    with shown("scrAgreement", "License Agreement", 0, lic, 0, log=log) as t:
        settle(t, "Short licence.")
        t.keys(key)
        settle(t, STOP_QUESTION)
        assert focused(t, " Yes ", " No ") == " No "
        t.keys("Enter")                  # No: the licence again, Decline still focused
        t.wait_gone(STOP_QUESTION)
        assert focused(t, " Accept ", " Decline ") == " Decline "
        t.keys(key)
        settle(t, STOP_QUESTION)
        t.keys("Tab", "Enter")           # Yes
        assert t.exit_code() == 10
    name = KEY_NAMES[key]
    assert logged(log, f'Screen "License Agreement": {name}')
    assert logged(log, f"The user stopped the installation with {name}.")


def test_message_box_goes_on_when_the_user_does_not_stop():
    with shown("show_message", "Three packages were left out.", " OK ") as t:
        settle(t, "Three packages were left out.")
        t.keys("C-c")
        settle(t, STOP_QUESTION)
        t.keys("Enter")                  # No
        t.wait_gone(STOP_QUESTION)
        assert "Three packages were left out." in t.text()
        t.keys("Enter")
        assert result(t) == ("returned", 0)


def test_error_window_ends_as_its_exit_button_does():
    with shown("Error", "The back end is missing.") as t:
        settle(t, "The back end is missing.")
        t.keys("C-c")
        assert t.exit_code() == 1
