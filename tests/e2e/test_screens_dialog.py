"""The dialog core: the fatal-error window, the cancel question, the generic
dialog and the one-button message boxes, on a real terminal and in plain
text."""

import re

import pytest

from screens import focused, plain, play, result, settle, shown, window

STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: "


def log_entries(log):
    """The log's entries without their time stamps."""
    text = log.read_text()
    assert re.match(STAMP, text), text
    return re.split(STAMP, text)[1:]


def lines_of(n, prefix="line"):
    return "\n".join(f"{prefix} {i}" for i in range(n))


def box_rows(win):
    """The rows of the component of a message box: below the window's margin
    and the component's top padding, above the button row's padding."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    # Without the scroll bar of a text that pages.
    return [re.sub(r"\s*[↑↓▮▒]$", "", l.strip()) for l in inner[2:button_top - 1]]


# --- Error ------------------------------------------------------------------------

def words(n):
    return " ".join(f"w{i:04d}" for i in range(n))


EXIT_BUTTON = 'Screen "Error": button "Exit"\n'


@pytest.mark.parametrize("message, cols, rows, keys, answer", [
    ("Could not read /nowhere: No such file or directory", 80, 24, ["Enter"], EXIT_BUTTON),
    ("Could not read /nowhere: No such file or directory", 80, 24, ["F12"],
     'Screen "Error": F12\n'),
    (words(250), 100, 40, ["Enter"], EXIT_BUTTON),  # 1499 characters: a tall window, all of it shown
], ids=["enter", "hot-key", "long"])
def test_error_window_ends_the_program(tmp_path, message, cols, rows, keys, answer):
    log = tmp_path / "install.log"
    with shown("Error", message, cols=cols, rows=rows, log=log) as t:
        settle(t, "Error")
        win = window(t, "Error")
        body = " ".join(" ".join(win.inner).split())
        assert message in body
        assert all(len(l.rstrip()) - 1 <= 65 for l in win.inner)    # reflowed near 60 columns
        assert focused(t, " Exit ") == " Exit "
        play(t, keys)
        assert t.exit_code() == 1
        assert "result=" not in t.text()
    # The error, then how its window was left.
    assert log_entries(log)[-2:] == [f"Error: {message}\n", answer]


@pytest.mark.parametrize("message", [
    "Installer failed: %s %d %n",            # outside text is never a format
    words(400),                              # 2399 characters
], ids=["percent-signs", "long"])
def test_error_without_the_screen(tmp_path, message):
    log = tmp_path / "install.log"
    assert plain("Error", message, log=log) == ("", message + "\n", 1)
    assert log_entries(log) == [f"Error: {message}\n"]


# --- Cancel -----------------------------------------------------------------------

@pytest.mark.parametrize("keys, expected", [
    (["Enter"], 0),                          # " No " has the focus
    (["Tab", "Enter"], 1),
    (["F12"], 1),                            # newt's accept key confirms
    (["Escape"], 0),                         # Esc is a way out: No
])
def test_cancel_question(keys, expected):
    with shown("Cancel") as t:
        settle(t, "Warning")
        assert "      Are you sure you want to cancel?" in "\n".join(window(t, "Warning").inner)
        assert focused(t, " Yes ", " No ") == " No "
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


# --- baseDialog -----------------------------------------------------------------

@pytest.mark.parametrize("button1, defbutton, keys, first_focus, expected", [
    ("-", 0, ["Enter"], "Only", 0),
    ("-", 1, ["Enter"], "Only", 0),          # no second button to default to
    ("-", 0, ["F12"], "Only", 0),
    ("Second", 1, ["Enter"], "Second", 1),
    ("Second", 0, ["Enter"], "Only", 0),
    ("Second", 1, ["Tab", "Enter"], "Second", 0),
    ("Second", 1, ["F12"], "Second", 0),
])
def test_base_dialog(button1, defbutton, keys, first_focus, expected):
    with shown("baseDialog", "Caption", "Upper text", "Lower text", "Only", button1, defbutton) as t:
        settle(t, "Caption")
        inner = [l.strip() for l in window(t, "Caption").inner]
        # label at the top, one blank line, label1, one blank line, buttons
        assert inner[1:5] == ["Upper text", "", "Lower text", ""]
        labels = ("Only", "Second") if button1 != "-" else ("Only",)
        assert focused(t, *labels) == first_focus
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


# --- message boxes -----------------------------------------------------------------

@pytest.mark.parametrize("screen, mess, title_arg, title, shown_rows", [
    ("show_message2", lines_of(6), "Notice", "Notice", lines_of(6).split("\n")),
    ("show_message2", lines_of(1), "-", "Message", ["line 0"]),
    ("show_message2", lines_of(7), "-", "Message", lines_of(5).split("\n") + ["Lines 1-5 of 7, <PgDn> for more"]),
    ("show_message", lines_of(3), None, "Message", lines_of(3).split("\n")),
    ("show_message", lines_of(9), None, "Message", lines_of(5).split("\n") + ["Lines 1-5 of 9, <PgDn> for more"]),
    ("show_strmessage", "Short text", None, "Message", ["Short text", ""]),        # one row more
    ("show_strmessage", lines_of(6), None, "Message", lines_of(6).split("\n") + [""]),
    ("show_strmessage", lines_of(9), None, "Message", lines_of(6).split("\n") + ["Lines 1-6 of 9, <PgDn> for more"]),
])
def test_message_box(screen, mess, title_arg, title, shown_rows):
    args = [screen, mess, " OK "] + ([title_arg] if title_arg else [])
    with shown(*args) as t:
        settle(t, f"┤ {title} ├")
        assert box_rows(window(t, title)) == shown_rows
        assert focused(t, " OK ") == " OK "
        total = len(mess.split("\n"))
        if shown_rows[-1].startswith("Lines "):
            # A text that does not fit pages to its last line, the focus
            # staying on the button.
            t.keys(*["Down"] * total)
            t.wait_until(lambda text: box_rows(window(t, title))[-1].endswith("end of text"),
                         lambda: f"no end of text: {box_rows(window(t, title))}")
            rows = box_rows(window(t, title))
            assert rows[-2] == f"line {total - 1}" and len(rows) == len(shown_rows)
            assert focused(t, " OK ") == " OK "
        t.keys("Enter")
        assert result(t) == ("returned", 0)


def test_message_box_reflows_near_60_columns():
    mess = words(40)
    with shown("show_message2", mess, " OK ", "-") as t:
        settle(t, "Message")
        rows = [r for r in box_rows(window(t, "Message")) if r]
        assert " ".join(rows) == mess
        assert all(55 - 5 <= len(r) <= 65 for r in rows[:-1]), rows
        t.keys("Enter")
        assert result(t) == ("returned", 0)


@pytest.mark.parametrize("args", [
    ["show_message2", "A message\nof two lines", " OK ", "Title"],
    ["show_message2", "A message", " OK ", "-"],
    ["show_message", "A message", " OK "],
    ["show_strmessage", "A message", " OK "],
])
def test_message_box_without_the_screen(args):
    assert plain(*args) == (args[1] + "\nreturned\n", "", 0)
