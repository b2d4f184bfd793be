"""Ctrl-C, Ctrl-\\ and Esc on the screens. newt turns the terminal's signal
keys off, so they reach the form as keys: on a screen with a Cancel they do
what Cancel does, its confirmation included; on a box with one button they
are that button; on others they ask whether to stop the installation. Esc is
a way out and never a yes; F12, newt's accept key, keeps its meaning. The
log says which key it was."""

import re

import pytest

from screens import focused, play, result, settle, shown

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


@pytest.mark.parametrize("key", ["C-c", "C-\\"])
def test_message_box_takes_a_signal_key_as_its_button(tmp_path, key):
    log = tmp_path / "install.log"
    with shown("show_message", "Three packages were left out.", " OK ", log=log) as t:
        settle(t, "Three packages were left out.")
        t.keys(key)
        assert result(t) == ("returned", 0)
    assert logged(log, f'Screen "Message": {KEY_NAMES[key]}, taken as button "OK"')
    assert STOP_QUESTION not in log.read_text()


def test_error_window_ends_as_its_exit_button_does():
    with shown("Error", "The back end is missing.") as t:
        settle(t, "The back end is missing.")
        t.keys("C-c")
        assert t.exit_code() == 1


LICENCE = "Short licence."

# Each case: the screen and its arguments (the first argument names a text
# on it), the keys before Esc, the steps after it ("?TEXT" waits for TEXT),
# and the result: never the screen's yes.
ESC_CASES = {
    "welcome": ("scrChoise", ["Welcome", "Welcome here.", 1, 0], [], ["?" + CANCEL_QUESTION, "Tab", "Enter"],
                "result=0"),
    "next or cancel": ("scrChoise", ["T", "No confirmation asked.", 0, 0], [], [], "result=0"),
    "retry": ("scrChoiseRetry", ["T", "Retry or cancel.", 0], [], [], "result=0"),
    "next, skip or cancel": ("scrChoiseNextSkipCancel", ["T", "Next, skip or cancel.", 1], [], [], "result=0"),
    "Remove highlighted": ("scrSelectAction", ["Upgrade", "Please select:", 0, "Upgrade=1", "Remove=2"], ["Down"],
                           ["?" + CANCEL_QUESTION, "Tab", "Enter"], "result=-1"),
    "installation type": ("scrSelectComponents", ["T", "Pick one:", 0, "alpha=1", "beta=2"], ["Down"], [],
                          "result=-1"),
    "licence, Accept highlighted": ("scrAgreement", ["License Agreement", 1, "@LICENCE", 0], [],
                                    ["?" + STOP_QUESTION, "Tab", "Enter"], "result=0"),
    "cancel question": ("Cancel", [], [], [], "result=0"),
    # baseDialog gives 1 for its second button, No.
    "yes/no question, Yes highlighted": ("baseDialog", ["Q", "Go on?", "-", " Yes ", " No ", 0], [], [],
                                         "result=1"),
    "proxy question": ("WrongProxyCredentialsMessage", [], [], [], "result=0"),
    "message box": ("show_message", ["Three packages were left out.", " OK "], [], [], "returned"),
    "finish, Reboot highlighted": ("scrFinished", ["T", "All done.", 1, 1], [], [], "result=0"),
}


@pytest.mark.parametrize("name", ESC_CASES)
def test_esc_is_a_way_out_never_a_yes(tmp_path, name):
    screen, args, before, after, expected = ESC_CASES[name]
    lic = tmp_path / "LICENSE"
    lic.write_text(LICENCE + "\n")
    args = [lic if a == "@LICENCE" else a for a in args]
    log = tmp_path / "install.log"
    with shown(screen, *args, log=log) as t:
        settle(t, "┤")
        play(t, [*before, "Escape", *after])
        assert result(t) == (expected, 0)
    assert "closed without a button" not in log.read_text()
    assert re.search(r': Esc(, taken as button "[^"]+")?$', log.read_text(), re.M), log.read_text()


def test_esc_at_the_licence_goes_back_when_the_user_does_not_stop(tmp_path):
    lic = tmp_path / "LICENSE"
    lic.write_text(LICENCE + "\n")
    log = tmp_path / "install.log"
    with shown("scrAgreement", "License Agreement", 0, lic, 0, log=log) as t:
        settle(t, LICENCE)
        play(t, ["Escape", "?" + STOP_QUESTION])
        assert focused(t, " Yes ", " No ") == " No "
        play(t, ["Enter", "!" + STOP_QUESTION])
        assert focused(t, " Accept ", " Decline ") == " Decline "
        play(t, ["Escape", "?" + STOP_QUESTION, "Tab", "Enter"])
        assert result(t) == ("result=0", 0)
    assert logged(log, 'Screen "License Agreement": Esc, taken as button "Decline"')


def test_esc_at_an_error_ends_as_its_exit_button_does():
    with shown("Error", "The back end is missing.") as t:
        settle(t, "The back end is missing.")
        t.keys("Escape")
        assert t.exit_code() == 1


@pytest.mark.parametrize("screen, args, expected", [
    ("scrChoise", ["T", "Accepted as it stands.", 1, 0], "result=1"),
    ("scrAgreement", ["License Agreement", 0, "@LICENCE", 0], "result=1"),
])
def test_f12_keeps_its_meaning(tmp_path, screen, args, expected):
    lic = tmp_path / "LICENSE"
    lic.write_text(LICENCE + "\n")
    args = [lic if a == "@LICENCE" else a for a in args]
    with shown(screen, *args) as t:
        settle(t, "┤")
        t.keys("F12")
        assert result(t) == (expected, 0)
