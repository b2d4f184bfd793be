"""Progress and status windows: the back end's progress bar, the status
window of the waiting animation, the progress token and the package-progress
window, on a real terminal and in plain text, and the notice shown while
the back end rolls back after a signal."""

import os
import signal

import pytest

from kestrix import wait_until
from screens import HELD, plain, result, settle, shown, wait_window, window


def bar(term, title):
    """The bar of the progress window as (filled columns, text on it). The
    rows are found on the emulated screen itself, by the window's title."""
    scr = term.screen()
    top = next(i for i, l in enumerate(scr.display) if f"┤ {title} ├" in l)
    left = scr.display[top].index("┌")
    cells = [scr.buffer[top + 2][x] for x in range(left + 2, left + 2 + 48)]
    text = "".join(c.data for c in cells).strip()
    if cells[0].bg == cells[-1].bg:
        return (48 if text == "100%" else 0), text
    return sum(1 for c in cells if c.bg == cells[0].bg), text


@pytest.mark.parametrize("full, amounts, columns, text", [
    (100, [], 0, "0%"),
    (100, [10, 50], 24, "50%"),
    (100, [50, 50, 50], 24, "50%"),
    (100, [100], 48, "100%"),
    (100, [150], 48, "100%"),
    (1000, [333], 15, "33%"),
    (100, [70, 20], 9, "20%"),        # the bar follows the value, also backwards
])
def test_progress_window(full, amounts, columns, text):
    with shown("progress", full, "installing", *amounts) as t:
        settle(t, "installing")
        win = window(t, "installing")
        assert (win.width, win.height) == (50, 3)
        assert win.inner[1][2:50].strip() == text
        assert bar(t, "installing") == (columns, text)
        t.keys("Enter")
        assert result(t) == ("returned", 0)
        assert "installing" not in t.text()


@pytest.mark.parametrize("title", ["-", "Status"])
def test_status_window(title):
    text = "Please wait while installing is in progress " * 2 + "|"
    with shown("winStatus", 50, 5, title, text) as t:
        settle(t, "Please wait")
        win = window(t, None if title == "-" else title)
        assert (win.width, win.height) == (50, 5)
        if title == "-":
            assert set(t.lines()[win.top][win.left + 1:win.right]) == {"─"}     # no title
        rows = [l[1:49].rstrip() for l in win.inner[1:4]]
        assert all(len(r) <= 48 for r in rows)
        assert " ".join(r for r in rows if r) == text.strip()
        t.keys("Enter")
        assert result(t) == ("returned", 0)
        assert "Please wait" not in t.text()


def test_status_text_of_2500_characters_is_shown_whole():
    text = " ".join(f"s{i:04d}" for i in range(416)) + " end."    # 2500 characters
    assert len(text) == 2500
    with shown("winStatus", 100, 40, "-", text, cols=120, rows=50) as t:
        settle(t, "end")
        win = window(t)
        body = " ".join(" ".join(l[1:99] for l in win.inner).split())
        assert body == text
        t.keys("Enter")
        assert result(t) == ("returned", 0)


def test_simple_progress_draws_nothing():
    # The driver's mark goes out after whatever the routine drew.
    with shown("winSimpleProgress", "installing", mark=True) as t:
        lines = t.wait_for(HELD).split("\n")
        lines += [""] * (t.rows - len(lines))
        assert [l for l in lines[:-1] if l.strip()] == [], "\n".join(lines)
        assert lines[-1].strip() == HELD
        t.keys("Enter")
        assert result(t) == ("handle=record", 0)


def test_package_progress_window():
    with shown("winProgress", "Packages", "pkg-a", "1.2 MB", "The first package of the set", 50, 100) as t:
        settle(t, "Packages")
        text = "\n".join(window(t, "Packages").inner)
        for caption in ("Name:", "Size:", "Summary:", "Package progress", "Overall progress",
                        "pkg-a", "1.2 MB", "The first package of the set"):
            assert caption in text
        # each bar's label and the bar itself
        assert text.count("50%") == 4
        t.keys("Enter")
        assert result(t) == ("returned", 0)


@pytest.mark.parametrize("args, stdout", [
    (["progress", 100, "installing", 10, 50, 100], "installing\nreturned\n"),
    (["winSimpleProgress", "installing"], "installing\nhandle=null\n"),
    (["winSimpleProgress", "-"], "handle=null\n"),
    (["winStatus", 50, 5, "-", "Please wait |"], "Please wait |Done\nreturned\n"),
    (["winStatus", 50, 5, "Title", "x" * 2500], "x" * 2500 + "Done\nreturned\n"),
    (["winProgress", "Packages", "pkg-a", "1 MB", "Summary", 5, 10], "Packages\npkg-a\nreturned\n"),
])
def test_without_the_screen(args, stdout):
    assert plain(*args) == (stdout, "", 0)


# A back end that, once asked to end, rolls back until the test lets it go,
# printing a line (which wakes the installer's wait) at every step and
# counting the steps.
def rolling_back(base):
    return (f"exec 2> /dev/null; trap 'n=0; while [ ! -e \"{base}.go\" ]; do echo rolling back; n=$((n + 1)); "
            f"echo $n > \"{base}.n\"; sleep 0.05; done; exit 1' INT QUIT TERM; "
            f": > \"{base}.ready\"; while :; do sleep 1; done")


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGQUIT, signal.SIGTERM])
def test_the_notice_while_the_back_end_rolls_back_is_given_once(tmp_path, sig):
    log, base = tmp_path / "install.log", tmp_path / "back-end"
    steps = tmp_path / "back-end.n"
    with shown("exec_with_progress", rolling_back(base), log=log) as t:
        wait_until(lambda: os.path.exists(f"{base}.ready"), "the back end's start", 60)
        os.kill(t.program_pid("screen_driver"), sig)
        notice = "Stopping: the previous state is being restored. Please wait until this has ended."
        wait_window(t, "Stopping", lambda win: " ".join(" ".join(win.inner).split()) == notice,
                    "no notice that the installer waits")
        # Many wake-ups of the wait while the notice is up.
        wait_until(lambda: steps.exists() and steps.read_text().strip() and int(steps.read_text()) >= 10,
                   "ten steps of the roll-back", 60)
        (tmp_path / "back-end.go").touch()
        assert t.exit_code() == 128 + sig
    assert log.read_text().count("The back end was asked to end") == 1, log.read_text()
