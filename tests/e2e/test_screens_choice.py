"""Choice screens: Next/Cancel, Retry/Cancel, Next/Skip/Cancel, the
completion screens and the header, on a real 80x24 terminal and in plain
text."""

import pytest

from screens import button_at, focused, plain, play, result, settle, shown, window

TEXT = ("The installer will now set up the agent on this server. Read every "
        "screen with care and choose Next to go on, or Cancel to stop here.")


def text_lines(win):
    """The window's text, one entry per screen line, before the button row."""
    rows = []
    for line in win.inner[1:]:
        if "┌" in line:
            break
        rows.append(line[1:].rstrip())
    while rows and not rows[-1]:
        rows.pop()
    return rows


def assert_wrapped(win, text, columns=58):
    rows = text_lines(win)
    assert all(len(r) <= columns for r in rows), rows
    assert " ".join(rows) == text
    # A line breaks only where the next word would not fit.
    for this, following in zip(rows, rows[1:]):
        assert len(this) + 1 + len(following.split()[0]) > columns, (this, following)


# --- scrChoise ----------------------------------------------------------------

@pytest.mark.parametrize("def_btn, keys, first_focus, expected", [
    (1, ["Enter"], "Next >", 1),
    (1, ["Tab", "Enter", "?Warning", "Tab", "Enter"], "Next >", 0),    # Cancel, then " Yes "
    (1, ["Tab", "Enter", "?Warning", "F12"], "Next >", 0),            # the question left by a hot key confirms
    (1, ["F12"], "Next >", 1),                             # a hot key is not Cancel
    (1, ["Escape", "?Warning", "Tab", "Enter"], "Next >", 0),  # Esc is Cancel, its question included
    (0, ["Enter"], "Cancel", 0),                           # no question at all
    (2, ["Enter"], "Cancel", 0),
    (0, ["Tab", "Enter"], "Cancel", 1),
])
def test_next_cancel(def_btn, keys, first_focus, expected):
    with shown("scrChoise", "Welcome", TEXT, def_btn, 0) as t:
        settle(t, "Welcome")
        win = window(t, "Welcome")
        assert_wrapped(win, TEXT)
        text_left = win.left + 2
        # The row is width - 1 = 59 columns, its buttons at its right end.
        assert button_at(t, "Next >")[0] == text_left + 36 + 2
        assert button_at(t, "Cancel")[0] == text_left + 48 + 2
        assert win.width == 59 + 2
        assert focused(t, "Next >", "Cancel") == first_focus
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


def test_cancel_declined_runs_the_same_screen_again():
    with shown("scrChoise", "Welcome", TEXT, 1, 0) as t:
        settle(t, "Welcome")
        before = t.text()
        for _ in range(2):
            t.keys("Tab", "Enter")
            settle(t, "Warning")
            question = window(t, "Warning")
            assert "      Are you sure you want to cancel?" in "\n".join(question.inner)
            assert focused(t, " Yes ", " No ") == " No "
            t.keys("Enter")
            t.wait_until(lambda text: text == before, "the screen before the question did not come back")
            assert focused(t, "Next >", "Cancel") == "Cancel"
            t.keys("BTab")                     # back to Next for the next round
        play(t, ["Tab", "Enter", "?Warning", "Tab", "Enter"])    # " Yes "
        assert result(t) == ("result=0", 0)


# --- scrChoiseRetry and scrChoiseNextSkipCancel ---------------------------------

@pytest.mark.parametrize("def_btn, keys, expected", [
    (1, ["Enter"], 1),
    (0, ["Enter"], 1),
    (1, ["Tab", "Enter", "?Warning", "Enter", "!Warning", "BTab", "Enter"], 1),   # " No ", then Retry
    (1, ["Tab", "Enter", "?Warning", "Tab", "Enter"], 0),
    (0, ["Tab", "Enter"], 0),                              # no question when def_btn is not 1
    (1, ["F12"], 1),
])
def test_retry_cancel(def_btn, keys, expected):
    with shown("scrChoiseRetry", "Package manager busy", "Another package manager is running.",
               def_btn) as t:
        settle(t, "Package manager busy")
        text_left = window(t, "Package manager busy").left + 2
        assert button_at(t, "Retry")[0] == text_left + 37 + 2
        assert button_at(t, "Cancel")[0] == text_left + 48 + 2
        assert focused(t, "Retry", "Cancel") == "Retry"     # whatever def_btn says
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


@pytest.mark.parametrize("keys, expected", [
    (["Enter"], 2),
    (["Tab", "Enter"], 1),
    (["Tab", "Tab", "Enter"], 0),                          # Cancel without a question
    (["F12"], 2),
])
def test_next_skip_cancel(keys, expected):
    with shown("scrChoiseNextSkipCancel", "Conflict", "Another agent is installed.", 1) as t:
        settle(t, "Conflict")
        text_left = window(t, "Conflict").left + 2
        # Three buttons with the two-button constant: width + 5 columns.
        assert [button_at(t, b)[0] - 2 - text_left for b in ("Next", "Skip", "Cancel")] == [34, 44, 54]
        assert focused(t, "Next", "Skip", "Cancel") == "Next"
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


# --- scrFinished and scrFinishedWithCheckBox ---------------------------------------

@pytest.mark.parametrize("show_reboot, reboot_default, keys, first_focus, expected", [
    (0, 0, ["Enter"], " Exit ", 0),
    (0, 1, ["Enter"], " Exit ", 0),                        # no Reboot to default to
    (0, 1, ["Tab", "Enter"], " Exit ", 0),
    (1, 1, ["Enter"], "Reboot", 1),
    (1, 0, ["Enter"], " Exit ", 0),
    (1, 0, ["Tab", "Enter"], " Exit ", 1),
    (1, 1, ["F12"], "Reboot", 0),                          # only the Reboot button reboots
])
def test_finished(show_reboot, reboot_default, keys, first_focus, expected):
    with shown("scrFinished", "Installation Completed", "The agent is installed.", show_reboot,
               reboot_default) as t:
        settle(t, "Installation Completed")
        text_left = window(t, "Installation Completed").left + 2
        if show_reboot:
            assert button_at(t, " Exit ")[0] == text_left + 36 + 2
            assert button_at(t, "Reboot")[0] == text_left + 36 + 11 + 2   # no gap
            labels = (" Exit ", "Reboot")
        else:
            # A row of 53 columns under a text of 58: the button keeps to
            # the right end.
            assert button_at(t, " Exit ")[0] == text_left + 58 - 11 + 2
            assert "Reboot" not in t.text()
            labels = (" Exit ",)
        assert focused(t, *labels) == first_focus
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


@pytest.mark.parametrize("select, keys, expected", [
    (0, ["Enter"], "result=0 checkbox=0"),
    (1, ["Enter"], "result=0 checkbox=1"),
    (0, ["Tab", "Space", "Tab", "Enter"], "result=0 checkbox=1"),   # written back on Exit too
    (1, ["Tab", "Space", "Tab", "Enter"], "result=0 checkbox=0"),
])
def test_finished_with_checkbox(select, keys, expected):
    with shown("scrFinishedWithCheckBox", "Done", "Installed.", "Start the agent now", select, 0, 0) as t:
        settle(t, "Done")
        assert ("[*] Start the agent now" if select else "[ ] Start the agent now") in t.text()
        play(t, keys)
        assert result(t) == (expected, 0)


def test_choice_cd():
    with shown("scrChoiceCd") as t:
        settle(t, "Install additional templates")
        assert "(*) Finish installation of additional templates" in t.text()
        assert focused(t, " Next ") == " Next "
        t.keys("BTab", "Space", "Tab", "Enter")
        assert result(t) == ("result=0", 0)


def test_choice_cd_keeps_the_first_choice():
    with shown("scrChoiceCd") as t:
        settle(t, "Install additional templates")
        t.keys("F12")
        assert result(t) == ("result=2", 0)


# --- header and help line -------------------------------------------------------

def test_header_and_help_line_stay_behind_the_window():
    with shown("scrChoise", "Welcome", TEXT, 1, 0, header="Corvane Kestrix Agent header") as t:
        settle(t, "Welcome")
        lines = t.lines() + [""] * 24
        assert lines[0].startswith("Corvane Kestrix Agent header")
        assert lines[23].startswith("  <Tab> to switch between elements  |  <Space> to select")
        t.keys("Enter")
        assert result(t) == ("result=1", 0)


# --- texts of 4096 bytes or more ---------------------------------------------------

@pytest.mark.parametrize("words, tail_shown", [(818, True), (819, False)])
def test_text_is_cut_to_4095_bytes(words, tail_shown):
    text = "word " * words + "TAIL"       # 819 words make exactly 4095 bytes
    with shown("scrChoise", "Long", text, 1, 0, cols=100, rows=100) as t:
        settle(t, "Long")
        body = "\n".join(window(t, "Long").inner)
        assert body.count("word") == words
        assert ("TAIL" in body) == tail_shown
        t.keys("Enter")
        assert result(t) == ("result=1", 0)


# --- without the screen -----------------------------------------------------------

LONG = "x" * 5000


@pytest.mark.parametrize("args, stdout", [
    (["scrChoise", "Title", "Text", 1, 0], "result=1\n"),
    (["scrChoise", "Title", "Text", 1, 1], "Text\nresult=1\n"),            # the text, not the title
    (["scrChoise", "Title", "Text", 2, 1], "Text\nresult=1\n"),
    (["scrChoiseRetry", "Title", "Text", 1], "result=1\n"),
    (["scrChoiseNextSkipCancel", "Title", "Text", 1], "result=1\n"),
    (["scrFinished", "Title", "Final", 1, 1], "Final\nresult=0\n"),
    (["scrFinished", "Title", LONG, 0, 0], "x" * 4095 + "\nresult=0\n"),
    (["scrFinishedWithCheckBox", "Title", "Final", "Box", 1, 1, 1], "Final\nresult=0 checkbox=1\n"),
    (["scrFinishedWithCheckBox", "Title", LONG, "Box", 0, 0, 0], "x" * 4095 + "\nresult=0 checkbox=0\n"),
])
def test_without_the_screen(args, stdout):
    assert plain(*args) == (stdout, "", 0)
