"""List selection: the list-box screen of the flow and the radio-button
variant, on a real 80x24 terminal and in plain text."""

import pytest

from screens import button_at, focused, plain, play, result, settle, shown, window

ACTIONS = ["Upgrade=2", "Remove=3"]


def entry_row(term, name):
    return next(i for i, l in enumerate(term.lines()) if f" {name} " in l + " ")


@pytest.mark.parametrize("def_index, entries, keys, expected", [
    (0, ACTIONS, ["Enter"], 2),                                  # Enter in the list
    (0, ACTIONS, ["Down", "Enter"], 3),
    (1, ACTIONS, ["Enter"], 3),                                  # def makes the entry current
    (0, ACTIONS, ["Tab", "Enter"], 2),                           # Next gives the current entry
    (0, ACTIONS, ["Down", "Tab", "Enter"], 3),
    (0, ACTIONS, ["F12"], 2),                                    # a hot key too
    (0, ACTIONS, ["Tab", "Tab", "Enter", "?Warning", "Tab", "Enter"], -1),
    (0, ACTIONS, ["Down", "Tab", "Tab", "Enter", "?Warning", "Enter", "!Warning", "BTab", "Enter"], 3),
    (0, ["Same=1", "Other=2", "Same=3"], ["Enter"], 3),          # the last entry of that name
    (0, [], ["Tab", "Enter"], 0),                                # an empty list
    (5, ACTIONS, ["Enter"], 2),                                  # def outside the list: the first
])
def test_select_action(def_index, entries, keys, expected):
    with shown("scrSelectAction", "Installed product", "Choose what to do with it.", def_index, *entries) as t:
        settle(t, "Installed product")
        win = window(t, "Installed product")
        inner = win.inner
        assert inner[1].strip() == "Choose what to do with it."
        names = [e.split("=")[0] for e in entries]
        for n in dict.fromkeys(names):
            assert n in t.text()
        if def_index < len(names) and len(set(names)) == len(names):
            # The list has the focus, on the current entry.
            assert t.cursor()[1] == entry_row(t, names[def_index])
        # The list area is n + 1 rows high, the buttons one row below it.
        next_row = button_at(t, "Next >")[1]
        assert next_row - win.top - 2 == 1 + len(entries) + 1 + 1 + 1
        text_left = win.left + 2
        assert button_at(t, "Next >")[0] == text_left + 36 + 2
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


@pytest.mark.parametrize("words, tail_shown", [(818, True), (819, False)])
def test_select_action_text_is_cut_to_4095_bytes(words, tail_shown):
    text = "word " * words + "TAIL"
    with shown("scrSelectAction", "Long", text, 0, *ACTIONS, cols=100, rows=100) as t:
        settle(t, "Long")
        body = "\n".join(window(t, "Long").inner)
        assert body.count("word") == words
        assert ("TAIL" in body) == tail_shown
        t.keys("Enter")
        assert result(t) == ("result=2", 0)


@pytest.mark.parametrize("keys, expected", [
    (["Enter"], 1),                                              # Next: the selected entry
    (["BTab", "Down", "Space", "Tab", "Enter"], 0),              # the advanced installation
    (["Tab", "Enter"], -1),                                      # Cancel, without a question
    (["F12"], 1),
])
def test_select_install_type(keys, expected):
    with shown("srcSelectInstType", "Installation type") as t:
        settle(t, "Installation type")
        text = t.text()
        assert "Please select the installation type:" in text
        assert "(*) Express installation (use default settings)" in text
        assert "( ) Advanced installation" in text
        assert focused(t, "Next >", "Cancel") == "Next >"
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


def test_select_components_starts_on_def():
    with shown("scrSelectComponents", "Components", "Pick one:", 1, "First=10", "Second=20", "Third=30") as t:
        settle(t, "Components")
        assert "(*) Second" in t.text() and "( ) First" in t.text()
        t.keys("Enter")
        assert result(t) == ("result=20", 0)


@pytest.mark.parametrize("args", [
    ["scrSelectAction", "Title", "Text", 0, *ACTIONS],
    ["scrSelectAction", "Title", "Text", 1, "A=7", "B=8"],          # 1 whatever the list holds
    ["scrSelectAction", "Title", "Text", 0],
    ["scrSelectComponents", "Title", "Text", 1, "A=7", "B=8"],
    ["srcSelectInstType", "Title"],
])
def test_without_the_screen(args):
    assert plain(*args) == ("result=1\n", "", 0)
