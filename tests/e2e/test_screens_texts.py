"""Texts as administrators have them: licences and messages in UTF-8 or
Latin-1 under locales that are not UTF-8, Windows line ends, texts taller
than the screen, and the width of the list area."""

import pytest

from kestrix import locale_env
from screens import button_at, focused, result, settle, shown, wait_window, window

TITLE = "License Agreement"
LOCALES = ["C", "C.UTF-8", "de_DE.UTF-8"]

PARAGRAPH = "{lead} the licensee may install and use the software on any number of servers " * 3


def licence_paragraphs(lead):
    return [PARAGRAPH.format(lead=lead) + f"LASTWORD{i}" for i in range(4)]


# Each licence: its bytes, and how its first words read under a UTF-8 locale
# and under the C locale.
LICENCES = {
    "ascii": ("\n".join(licence_paragraphs("Copyright (c)")).encode(), "Copyright (c)", "Copyright (c)"),
    "utf-8": ("\n".join(licence_paragraphs("Copyright \u00a9 Lizenzgeb\u00fchr")).encode(),
              "Copyright \u00a9 Lizenzgeb\u00fchr", "Copyright (C) Lizenzgeb?hr"),
    "latin-1": ("\n".join(licence_paragraphs("Copyright \u00a9 Lizenzgeb\u00fchr")).encode("latin-1"),
                "Copyright \u00a9 Lizenzgeb\u00fchr", "Copyright (C) Lizenzgeb?hr"),
    # Not valid UTF-8: read as Latin-1, every byte a character of its own.
    "invalid": ("\n".join(licence_paragraphs("Copyright \u00a9 \udcff")).encode("utf-8", "surrogateescape"),
                "Copyright \u00c2\u00a9 \u00ff", "Copyright ?(C) ?"),
}


def text_rows(win):
    """The rows of the licence's text box, between the window's margin and
    the blank row over the buttons."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    return [l[1:-3] for l in inner[1:button_top - 1]]


def read_by_scrolling(t, title, needles, rows_of=text_rows):
    """Pages through the focused text box until every needle was on screen;
    returns the needles never seen."""
    missing = set(needles)
    rows = rows_of(wait_window(t, title))
    while True:
        seen = "\n".join(rows)
        missing = {n for n in missing if n not in seen}
        if not missing:
            return missing
        t.keys("NPage")
        # A text that no longer moves has ended without showing them all.
        before = rows
        wait_window(t, title, lambda win: rows_of(win) != before,
                    f"PgDn did not move the text; never shown: {sorted(missing)}")
        t.settle()                      # the change drawn to its end
        rows = rows_of(wait_window(t, title))


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("kind", LICENCES)
def test_licence_in_any_encoding_can_be_read_to_its_end(tmp_path, locpath, locale, kind):
    content, utf8_lead, ascii_lead = LICENCES[kind]
    lic = tmp_path / "LICENSE"
    lic.write_bytes(content)
    with shown("scrAgreement", TITLE, 0, lic, 0, env=locale_env(locale, locpath)) as t:
        settle(t, TITLE)
        first = text_rows(window(t, TITLE))[0]
        assert first.startswith(ascii_lead if locale == "C" else utf8_lead), first
        t.keys("BTab", "BTab")          # past Accept to the text box
        missing = read_by_scrolling(t, TITLE, [f"LASTWORD{i}" for i in range(4)])
        assert not missing, f"never shown: {sorted(missing)}; screen:\n{t.text()}"
        t.keys("Tab", "Tab", "Enter")   # Accept, Decline
        assert result(t) == ("result=0", 0)


@pytest.mark.parametrize("locale, shown_text", [
    ("C", "Paket ? kaputt, Rest bleibt. (C) Strasse"),
    ("C.UTF-8", "Paket \ufffd kaputt, Rest bleibt. \u00a9 Stra\u00dfe"),
    ("de_DE.UTF-8", "Paket \ufffd kaputt, Rest bleibt. \u00a9 Stra\u00dfe"),
])
def test_invalid_bytes_in_a_message_show_as_a_replacement(tmp_path, locpath, locale, shown_text):
    # Output of a helper with one stray byte: the byte is replaced, and
    # nothing after it is lost.
    text = tmp_path / "text"
    text.write_bytes("Paket \udcff kaputt, Rest bleibt. \u00a9 Stra\u00dfe".encode("utf-8", "surrogateescape"))
    with shown("scrChoise", "Packages", f"@{text}", 1, 0, env=locale_env(locale, locpath)) as t:
        settle(t, "Packages")
        assert window(t, "Packages").inner[1].strip() == shown_text
        t.keys("Enter")
        assert result(t) == ("result=1", 0)


def test_windows_line_ends_are_line_ends(tmp_path):
    lic = tmp_path / "LICENSE"
    lic.write_bytes(b"First line.\r\nSecond line.\r\n\r\nThird paragraph.\r\n")
    with shown("scrAgreement", TITLE, 0, lic, 0) as t:
        settle(t, TITLE)
        rows = [r.rstrip() for r in text_rows(window(t, TITLE))]
        assert rows[:4] == ["First line.", "Second line.", "", "Third paragraph."]
        assert "^M" not in t.text()
        t.keys("Enter")
    text = tmp_path / "text"
    text.write_bytes(b"Line one\r\nLine two\r\n")
    with shown("scrChoise", "Lines", f"@{text}", 1, 0) as t:
        settle(t, "Lines")
        assert [l.strip() for l in window(t, "Lines").inner[1:3]] == ["Line one", "Line two"]
        assert "^M" not in t.text()
        t.keys("Enter")


# --- texts taller than the screen ------------------------------------------------

def words(n):
    return " ".join(f"w{i:04d}" for i in range(n))


def box_rows_of(win):
    """The rows above the first button's top, without the scroll bar."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    return [l[:-3] for l in inner[:button_top]]


TALL = words(400)


@pytest.mark.parametrize("args, title, button", [
    (["Error", TALL], "Error", " Exit "),
    (["scrChoise", "Component Installation", TALL, 1, 0], "Component Installation", "Next >"),
    (["scrChoiseRetry", "Error", TALL, 1], "Error", "Retry"),
    (["scrFinished", "Done", TALL, 0, 0], "Done", " Exit "),
    (["show_message2", TALL, " OK ", "Components installation"], "Components installation", " OK "),
], ids=["Error", "scrChoise", "scrChoiseRetry", "scrFinished", "show_message2"])
@pytest.mark.parametrize("cols, rows", [(80, 24), (60, 16)])
def test_tall_text_scrolls_inside_a_window_that_fits(tmp_path, args, title, button, cols, rows):
    with shown(*args, cols=cols, rows=rows, header="Header line") as t:
        settle(t, f"┤ {title} ├")
        settle(t, "<Space> to select")
        win = window(t, title)
        assert t.lines()[0] == "Header line"
        assert win.top >= 1 and win.bottom <= rows - 2, t.text()          # clear of header and help line
        assert win.left >= 0 and win.right < cols, t.text()
        assert t.lines()[rows - 1].strip().startswith("<Tab> to switch"), t.text()
        assert button_at(t, button)[1] < win.bottom
        # The text box stands before the buttons (and the list): it takes the
        # focus back from them and scrolls to the last word.
        t.keys("BTab")
        missing = read_by_scrolling(t, title, ["w0399"], box_rows_of)
        assert not missing, t.text()


def test_scrolling_message_box_shrinks_on_a_low_screen():
    # 16 rows leave no room for six rows of text: the text shrinks to three
    # rows, two of text and its position line, and the window fits.
    with shown("show_message2", "\n".join(f"line {i}" for i in range(9)), " OK ", "-", rows=16) as t:
        settle(t, "┤ Message ├")
        win = window(t, "Message")
        assert win.top >= 1 and win.bottom <= 14, t.text()
        assert [l.strip().rstrip("↑↓▮▒ ") for l in win.inner[2:5]] == ["line 0", "line 1",
                                                                       "Lines 1-2 of 9, <PgDn> for more"]
        assert win.inner[5].strip() == ""
        assert focused(t, " OK ") == " OK "
        t.keys("Enter")
        assert result(t) == ("returned", 0)


# --- the list area -------------------------------------------------------------------

def test_list_area_is_40_columns_wide():
    with shown("scrSelectAction", "Installed product", "Choose what to do with it.", 0, "Upgrade=1",
               "Remove=2") as t:
        settle(t, "Installed product")
        win = window(t, "Installed product")
        scr = t.screen()
        row = next(i for i, l in enumerate(t.lines()) if "Upgrade" in l)
        start = t.lines()[row].index("Upgrade")
        # The area (40 columns and the 2-column blank) is centred under the
        # 58-column text.
        assert start == win.left + 2 + (58 - 42) // 2
        # The current entry is highlighted across the whole width of the list.
        line = scr.buffer[row]
        highlight = line[start].bg
        cells = [c for c in range(win.left + 1, win.right) if line[c].bg == highlight]
        assert (cells[0], len(cells)) == (start, 40), (cells, highlight)
        t.keys("Enter")
        assert result(t) == ("result=1", 0)


# --- the header ------------------------------------------------------------------------

HEADER = "Corvane Kestrix Agent Installationsprogramm - Copyright (c) Corvane Software Ltd. 2024-2026"


@pytest.mark.parametrize("cols, shown_header", [
    (100, HEADER),
    (80, "Corvane Kestrix Agent Installationsprogramm - Copyright (c) Corvane Software …"),
    (40, "Corvane Kestrix Agent …"),
])
def test_header_too_wide_is_shortened_at_a_word(cols, shown_header):
    with shown("Cancel", header=HEADER, cols=cols) as t:
        settle(t, "Warning")
        assert t.lines()[0] == shown_header
        t.keys("Enter")
        assert result(t) == ("result=0", 0)
