"""Screens on a small terminal of 60 columns and 15 rows: a text that does
not fit scrolls with a visible sign of it, and the licence keeps whole
lines. (The German help line at that size: test_flow_screen_keys.py.)"""

import re

from screens import focused, result, settle, shown, window

COLS, ROWS = 60, 15
WELCOME = ("Welcome to Corvane Kestrix Agent Installer!\n\nYou can find the product system requirements and detailed "
           "installation procedures in Corvane Kestrix Agent User's Guide available on the Corvane website.\n\n"
           "Click \"Next\" to start the installation process.\nClick \"Cancel\" at any moment to stop installing.")
POSITION = re.compile(r"Lines (\d+)-(\d+) of (\d+), (<PgDn> for more|end of text)")

# Paragraphs wrapped by hand at 58 to 61 columns, as the package's licence
# is: too wide for the 52 columns a 60-column screen leaves.
LICENCE = """SOFTWARE LICENCE AGREEMENT

Please read this agreement carefully before you install
the software. By choosing to accept it, or by installing,
copying or using the software, you agree to be bound by
its terms. If you do not agree, choose to decline and do
not install the software.

2. Grant of licence

You may install the Software on the servers that you own
or administer, and run it there, for the purpose of moving
the workloads of those servers to a Corvane server. You
may make one copy of the installation package for backup
and archival purposes.
"""


def body_and_position(win):
    """The text rows (without the scroll bar) below the window's margin, and
    the position line under them, the last line above the buttons."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    at = max(i for i in range(button_top) if inner[i].strip())
    return [l[1:-3].rstrip() for l in inner[1:at]], inner[at].strip()


def read_all(t, title):
    """Pages to the end; the text's lines by number, and the line count."""
    lines = {}
    while True:
        rows, position = body_and_position(window(t, title))
        m = POSITION.fullmatch(position)
        assert m, position
        first, last, total = int(m[1]), int(m[2]), int(m[3])
        for n, row in zip(range(first, last + 1), rows):
            lines[n] = row
        if m[4] == "end of text":
            return [lines[n] for n in range(1, total + 1)]
        t.keys("NPage")
        t.wait_until(lambda text: body_and_position(window(t, title))[1] != position,
                     f"PgDn did not move past {position!r}")


def fits(t, win):
    assert win.top >= 1 and win.bottom <= ROWS - 2, t.text()       # clear of header and help line
    assert win.left >= 0 and win.right < COLS, t.text()


def test_welcome_text_scrolls_with_a_position_line():
    with shown("scrChoise", "Corvane Kestrix Agent Installer", WELCOME, 1, 0, cols=COLS, rows=ROWS,
               header="Corvane Kestrix Agent Installer") as t:
        settle(t, "Welcome to")
        win = window(t, "Corvane Kestrix Agent Installer")
        fits(t, win)
        rows, position = body_and_position(win)
        assert POSITION.fullmatch(position) and position.endswith("<PgDn> for more"), position
        assert rows[0] == "Welcome to Corvane Kestrix Agent Installer!"
        assert "↑" in "".join(l[-2] for l in win.inner) and "↓" in "".join(l[-2] for l in win.inner)
        lines = read_all(t, "Corvane Kestrix Agent Installer")
        assert " ".join(" ".join(lines).split()) == " ".join(WELCOME.split())
        assert focused(t, "Next >", "Cancel") == "Next >"
        t.keys("Enter")
        assert result(t) == ("result=1", 0)


def test_licence_keeps_whole_lines(tmp_path):
    lic = tmp_path / "LICENSE"
    lic.write_text(LICENCE)
    with shown("scrAgreement", "License Agreement", 0, lic, 0, cols=COLS, rows=ROWS) as t:
        settle(t, "License Agreement")
        win = window(t, "License Agreement")
        fits(t, win)
        rows, position = body_and_position(win)
        assert len(rows) == 4 and position.startswith("Lines 1-4 of "), (rows, position)
        lines = read_all(t, "License Agreement")
        assert max(len(l) for l in lines) <= 52
        # Nothing lost, nothing added, and the paragraphs' lines are filled:
        # no line could have taken the next line's first word.
        assert lines[0] == "SOFTWARE LICENCE AGREEMENT" and lines[1] == ""
        assert " ".join(" ".join(lines).split()) == " ".join(LICENCE.split())
        for line, after in zip(lines, lines[1:]):
            if line and after and not after.startswith("2."):
                assert len(line) + 1 + len(after.split()[0]) > 52, (line, after)
        assert "2. Grant of licence" in lines
        t.keys("Enter")
        assert result(t) == ("result=0", 0)


def test_error_text_pages_to_its_end():
    text = " ".join(f"w{i:03d}" for i in range(120))
    with shown("Error", text, cols=COLS, rows=ROWS) as t:
        settle(t, "┤ Error ├")
        fits(t, window(t, "Error"))
        rows, position = body_and_position(window(t, "Error"))
        assert rows[0].startswith("w000 w001") and position.endswith("<PgDn> for more"), (rows, position)
        t.keys("End")
        t.wait_for("end of text")
        assert "w119" in t.text()
        assert focused(t, " Exit ") == " Exit "
        t.keys("Enter")
        assert t.exit_code() == 1


def test_list_question_pages_and_leaves_the_arrows_to_the_list():
    text = ("The installer has detected the Xen virtualization layer on the server. Please choose what you want "
            "to migrate to the Corvane server.")
    title = "Xen Virtualization Layer Detected"
    with shown("scrSelectAction", title, text, 0, "Migrate the entire server=1",
               "Migrate Xen virtual machines only=2", cols=COLS, rows=ROWS, header="Header") as t:
        settle(t, title)
        fits(t, window(t, title))
        assert re.search(r"Lines 1-1 of \d, <PgDn> for more", t.text()), t.text()
        t.keys("End")
        t.wait_for("end of text")
        assert "Corvane server." in t.text()
        t.keys("Down", "Enter")          # the arrow moves the list: its second entry
        assert result(t) == ("result=2", 0)


def test_finish_text_beside_a_checkbox_pages():
    text = "Congratulations!\n\nYou have successfully removed Corvane Kestrix Agent for Linux.\n\n"
    title = "Corvane Kestrix Agent Installation Completed"
    with shown("scrFinishedWithCheckBox", title, text, "Also remove the agent's configuration and logs", 0, 0, 0,
               cols=COLS, rows=ROWS, header="Header") as t:
        settle(t, "Congratulations!")
        fits(t, window(t, title))
        assert "<PgDn> for more" in t.text()
        t.keys("NPage")
        t.wait_for("for Linux.")
        t.keys("Enter")
        assert result(t) == ("result=0 checkbox=0", 0)
