"""The licence screen: the box sized from the terminal, the buttons and
their focus, what each way out returns, and the licence files that are
missing, empty, over 64 KiB or hold a NUL byte."""

import re

import pytest

from screens import button_at, focused, plain, play, result, settle, shown, wait_window, window

TITLE = "License Agreement"
STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: "


def licence_text(paragraphs=40):
    words = "the licensee may install and use the software on any number of servers"
    return "\n".join(f"{i:02d} {words} {words}" for i in range(paragraphs)) + "\n"


def text_rows(win):
    """The rows of the text box: below the window's margin, above the blank
    row over the buttons."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    return [l[1:1 + 64] for l in inner[1:button_top - 1]]


def bar_column(win):
    """The column right of the text that holds the scroll bar."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    return "".join(l[1 + 64 + 1] for l in inner[1:button_top - 1])


def position_line(win):
    """The line under the text that says which lines are shown."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    return inner[button_top - 1].strip()


@pytest.mark.parametrize("cols, rows, box_rows", [
    (80, 24, 10),
    (100, 40, 26),       # wider screens still get lines of 64 columns
])
def test_box_follows_the_terminal(tmp_path, cols, rows, box_rows):
    lic = tmp_path / "LICENSE"
    lic.write_text(licence_text())
    with shown("scrAgreement", TITLE, 0, lic, 0, cols=cols, rows=rows) as t:
        settle(t, TITLE)
        win = window(t, TITLE)
        shown_rows = text_rows(win)
        assert len(shown_rows) == box_rows
        lines = [r.rstrip() for r in shown_rows]
        assert max(len(l) for l in lines) <= 64
        assert max(len(l) for l in lines) > 60
        # The text box and its scroll column are 66 columns; the row of 59
        # under it is spread to that width, its buttons to the right.
        assert win.width == 66 + 2
        accept, decline = button_at(t, " Accept ")[0], button_at(t, " Decline ")[0]
        assert (accept - win.left, decline - win.left) == (39, 56)
        t.keys("Enter")
        assert result(t) == ("result=0", 0)


@pytest.mark.parametrize("def_butt, mode, keys, labels, first_focus, expected", [
    (0, 0, ["Enter"], (" Accept ", " Decline "), " Decline ", 0),
    (1, 0, ["Enter"], (" Accept ", " Decline "), " Accept ", 1),
    (0, 0, ["BTab", "Enter"], (" Accept ", " Decline "), " Decline ", 1),
    (2, 0, ["Enter"], (" Accept ", " Decline "), " Decline ", 0),   # only 1 focuses Accept
    (0, 0, ["F12"], (" Accept ", " Decline "), " Decline ", 1),     # a hot key accepts
    (1, 0, ["Escape", "?Do you want to stop the installation?", "Tab", "Enter"], (" Accept ", " Decline "),
     " Accept ", 0),                                                # Esc declines, once the user says stop
    (0, 1, ["Enter"], (" Agree ", " Disagree "), " Disagree ", 0),
    (1, 1, ["Enter"], (" Agree ", " Disagree "), " Agree ", 1),
    (0, 7, ["BTab", "Enter"], (" Agree ", " Disagree "), " Disagree ", 1),
])
def test_buttons_and_results(tmp_path, def_butt, mode, keys, labels, first_focus, expected):
    lic = tmp_path / "LICENSE"
    lic.write_text("Short licence.\n")
    with shown("scrAgreement", TITLE, def_butt, lic, mode) as t:
        settle(t, TITLE)
        assert focused(t, *labels) == first_focus
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


def test_text_scrolls_with_the_keys(tmp_path):
    lic = tmp_path / "LICENSE"
    lic.write_text(licence_text())
    with shown("scrAgreement", TITLE, 0, lic, 0) as t:
        settle(t, TITLE)
        assert text_rows(window(t, TITLE))[0].startswith("00 ")
        t.keys("BTab", "BTab", "NPage")
        win = wait_window(t, TITLE, lambda win: not text_rows(win)[0].startswith("00 "), "PgDn did not page")
        assert re.match(r"\S", text_rows(win)[0])
        t.keys("Tab", "Enter")       # back on Accept
        assert result(t) == ("result=1", 0)


# --- bad licence files ---------------------------------------------------------------

def test_missing_file_is_a_fatal_error(tmp_path):
    log = tmp_path / "install.log"
    missing = tmp_path / "no-such-LICENSE"
    with shown("scrAgreement", TITLE, 0, missing, 0, log=log) as t:
        settle(t, "Error")
        body = "".join("".join(window(t, "Error").inner).split())
        # A word longer than the window is broken inside, so compare without blanks.
        assert "".join(f"Could not read {missing}: No such file or directory".split()) in body
        assert focused(t, " Exit ") == " Exit "
        t.keys("Enter")
        assert t.exit_code() == 1
    assert re.search(STAMP + re.escape(f"Error: Could not read {missing}: No such file or directory\n\n"),
                     log.read_text())


@pytest.mark.parametrize("content, visible, hidden", [
    (b"Before the NUL\0After the NUL\n", "Before the NUL", "After the NUL"),
    (b"", None, None),
])
def test_nul_byte_and_empty_file(tmp_path, content, visible, hidden):
    lic = tmp_path / "LICENSE"
    lic.write_bytes(content)
    with shown("scrAgreement", TITLE, 0, lic, 0) as t:
        settle(t, TITLE)
        rows = [r.strip() for r in text_rows(window(t, TITLE))]
        assert len(rows) == 10
        bar = bar_column(window(t, TITLE))
        assert bar == "↑▮" + "▒" * 7 + "↓", bar                  # no text row covers it
        if visible:
            assert rows[0] == visible and hidden not in t.text()
            assert rows[1:] == [""] * 9
            assert position_line(window(t, TITLE)) == "Lines 1-1 of 1, end of text"
        else:
            assert rows == [""] * 10
            assert position_line(window(t, TITLE)) == ""
        t.keys("BTab", "Enter")      # the buttons work as usual
        assert result(t) == ("result=1", 0)


def test_only_the_first_65535_bytes_are_shown(tmp_path):
    body = "".join(f"{i:04d} " + "." * 35 + "\n" for i in range(1598))   # 65518 bytes
    tail = "ABCDEFGHIJKLMNOPQ"                                            # ends at byte 65535
    assert len(body) + len(tail) == 65535
    lic = tmp_path / "LICENSE"
    lic.write_text(body + tail + "NOTSHOWN\n")
    with shown("scrAgreement", TITLE, 0, lic, 0, cols=100, rows=200) as t:
        settle(t, TITLE)
        t.keys("BTab", "BTab", *["NPage"] * 12)
        win = wait_window(t, TITLE, lambda win: position_line(win).endswith("end of text"), "PgDn did not page")
        rows = [r.strip() for r in text_rows(win) if r.strip()]
        assert rows[-1] == tail
        assert rows[-2].startswith("1597 ")
        assert "NOTSHOWN" not in t.text()
        t.keys("Tab", "Tab", "Enter")    # Accept, Decline: Decline
        assert result(t) == ("result=0", 0)


def test_without_the_screen_the_file_is_not_opened(tmp_path):
    assert plain("scrAgreement", TITLE, 0, tmp_path / "missing", 0) == ("result=1\n", "", 0)


def test_narrow_screen_gets_a_window_that_fits(tmp_path):
    # 60 columns: the box narrows to what the window's frame, margins and
    # scroll bar leave, 52 columns, and the window stays on the screen.
    text = "0123456789" * 20
    lic = tmp_path / "LICENSE"
    lic.write_text(text + "\n")
    with shown("scrAgreement", TITLE, 0, lic, 0, cols=60, rows=24) as t:
        settle(t, TITLE)
        win = window(t, TITLE)
        assert win.left >= 0 and win.right < 60, t.text()
        rows = [l[1:1 + 52].rstrip() for l in win.inner[1:5]]
        assert rows == [text[0:52], text[52:104], text[104:156], text[156:200]]
        assert "".join(l[1 + 52 + 1] for l in win.inner[1:11]) == "↑▮" + "▒" * 7 + "↓"
        t.keys("Enter")
        assert result(t) == ("result=0", 0)


# --- where the reader is ---------------------------------------------------------------

def test_position_and_scroll_bar_follow_the_paging_keys(tmp_path):
    # 83 short lines, as the package's licence has them: 10 at a time.
    lic = tmp_path / "LICENSE"
    lic.write_text("".join(f"line {i:02d} of the licence\n" for i in range(1, 84)))
    with shown("scrAgreement", TITLE, 0, lic, 0) as t:
        settle(t, TITLE)
        win = window(t, TITLE)
        assert position_line(win) == "Lines 1-10 of 83, <PgDn> for more"
        assert bar_column(win) == "↑▮" + "▒" * 7 + "↓"
        # The keys page the text while the focus stays on " Decline ".
        for keys, first, position in [
            (["NPage"], 11, "Lines 11-20 of 83, <PgDn> for more"),
            (["Down", "Down"], 13, "Lines 13-22 of 83, <PgDn> for more"),
            (["Up"], 12, "Lines 12-21 of 83, <PgDn> for more"),
            (["End"], 74, "Lines 74-83 of 83, end of text"),
            (["NPage"], 74, "Lines 74-83 of 83, end of text"),
            (["PPage"], 64, "Lines 64-73 of 83, <PgDn> for more"),
            (["Home"], 1, "Lines 1-10 of 83, <PgDn> for more"),
        ]:
            t.keys(*keys)
            win = wait_window(t, TITLE, lambda win: position_line(win) == position, f"after {keys}: not {position!r}")
            rows = text_rows(win)
            assert rows[0].startswith(f"line {first:02d} "), rows
            assert focused(t, " Accept ", " Decline ") == " Decline "
        t.keys("End")
        wait_window(t, TITLE, lambda win: bar_column(win) == "↑" + "▒" * 7 + "▮↓", "the bar did not go to the end")
        t.keys("Enter")
        assert result(t) == ("result=0", 0)


def test_focus_goes_only_to_the_buttons(tmp_path):
    # No stop on the text where the cursor would vanish: Tab and BTab move
    # between the two buttons, and the cursor always shows which.
    lic = tmp_path / "LICENSE"
    lic.write_text(licence_text())
    with shown("scrAgreement", TITLE, 0, lic, 0) as t:
        settle(t, TITLE)
        for key, expected in [("Tab", " Accept "), ("Tab", " Decline "), ("BTab", " Accept "),
                              ("BTab", " Decline ")]:
            t.keys(key)
            assert focused(t, " Accept ", " Decline ") == expected
        t.keys("Tab", "Enter")
        assert result(t) == ("result=1", 0)


# A resize rebuilds the box at the new size and keeps the first line shown;
# at the end of the text a larger box shows earlier lines too, rather than
# rows left empty below the last line.
@pytest.mark.parametrize("key, before, after, first", [
    ("NPage", "Lines 11-20 of 83, <PgDn> for more", "Lines 11-36 of 83, <PgDn> for more", 11),
    ("End", "Lines 74-83 of 83, end of text", "Lines 58-83 of 83, end of text", 58),
])
def test_place_in_the_text_survives_a_resize(tmp_path, key, before, after, first):
    lic = tmp_path / "LICENSE"
    lic.write_text("".join(f"line {i:02d} of the licence\n" for i in range(1, 84)))
    with shown("scrAgreement", TITLE, 0, lic, 0) as t:
        settle(t, TITLE)
        t.keys(key)
        wait_window(t, TITLE, lambda win: position_line(win) == before, f"{key} did not page")
        t.resize(100, 40)
        win = wait_window(t, TITLE, lambda win: position_line(win) == after and len(text_rows(win)) == 26,
                          f"after the resize not {after!r}")
        rows = [r.rstrip() for r in text_rows(win)]
        assert rows[0].startswith(f"line {first:02d} "), rows
        assert all(rows), rows          # no empty row below the last line
        assert focused(t, " Accept ", " Decline ") == " Decline "
        t.keys("Enter")
        assert result(t) == ("result=0", 0)
