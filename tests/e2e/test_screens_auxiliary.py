"""The auxiliary dialogs: the compact button bar, the text box of a file,
the dependency-conflict and missing-package dialogs, the proxy credentials
form with its password filter, and the question after refused credentials;
on a real terminal (80x24 and one larger size) and in plain text."""

import pytest

from screens import button_at, focused, plain, play, result, settle, shown, window

PASSWORD = "s3cr3t-Pw!"


def box_rows(win):
    """The rows of a message window's component, between the window's
    margin and the button row."""
    inner = win.inner
    button_top = next(i for i, l in enumerate(inner) if "┌" in l)
    return [l.strip() for l in inner[2:button_top - 1]]


def record(path):
    """The texts the driver wrote to a record file, NUL between them."""
    return path.read_bytes().split(b"\0")[:-1]


def centred(t, win):
    return abs(win.left - (t.cols - (win.right - win.left + 1)) // 2) <= 1


def centred_now(t, title):
    """Whether the window stands centred on the screen as it is now (not
    while it is still being drawn)."""
    try:
        return centred(t, window(t, title))
    except (AssertionError, StopIteration):
        return False


# --- newtCompactButtonBar -------------------------------------------------------

@pytest.mark.parametrize("labels, keys, expected", [
    (["Alpha", "Beta", "Gamma"], ["Enter"], 0),
    (["Alpha", "Beta", "Gamma"], ["Tab", "Enter"], 1),
    (["Alpha", "Beta", "Gamma"], ["Tab", "Tab", "Enter"], 2),
    (["Only"], ["Enter"], 0),
])
def test_compact_button_bar(labels, keys, expected):
    with shown("newtCompactButtonBar", *labels) as t:
        settle(t, "Buttons")
        # One line high, each button one column after the one before.
        bar = "  ".join(f"<{l}>" for l in labels)
        row = [l for l in window(t, "Buttons").inner if "<" in l]
        assert len(row) == 1 and bar in row[0], t.text()
        play(t, keys)
        assert result(t) == (f"button={expected}", 0)


# --- layoutTextFromFile ---------------------------------------------------------

def test_text_from_a_file_keeps_its_lines_and_drops_empty_ones(tmp_path):
    path = tmp_path / "text"
    path.write_text("  first line\n\n\n\tsecond line\n   \nthird line")
    with shown("layoutTextFromFile", path) as t:
        settle(t, "┤ File ├")
        assert box_rows(window(t, "File")) == ["first line", "second line", "third line"]
        t.keys("Enter")
        assert result(t) == ("box=shown", 0)


@pytest.mark.parametrize("count, scrolls", [(6, False), (7, True)])
def test_text_from_a_file_is_at_most_six_rows_high(tmp_path, count, scrolls):
    path = tmp_path / "text"
    path.write_text("".join(f"line {i}\n" for i in range(count)))
    with shown("layoutTextFromFile", path) as t:
        settle(t, "┤ File ├")
        win = window(t, "File")
        assert box_rows(win) == [f"line {i}" for i in range(6)]
        if scrolls:
            # The box takes the focus and scrolls to the last line.
            t.keys("Tab", *["Down"] * count)
            t.settle()
            assert box_rows(window(t, "File"))[-1] == f"line {count - 1}"
            t.keys("Tab")
        else:
            t.keys("Tab")                  # nothing to scroll: the focus stays on the button
            t.settle()
            assert focused(t, "Ok") == "Ok"
        t.keys("Enter")
        assert result(t) == ("box=shown", 0)


def test_text_from_a_file_without_the_screen(tmp_path):
    path = tmp_path / "text"
    path.write_bytes(b"  one\n\n\ttwo\n")
    # Each line end that another follows became a blank.
    assert plain("layoutTextFromFile", path) == ("one   \ntwo \nbox=null\n", "", 0)


# --- depDialog ------------------------------------------------------------------

INTRO = ("Installing Ambrette Containers on your system will cause dependency conflicts listed below. "
         "This happens when installing Ambrette Containers on unsupported Linux distribution.")


@pytest.fixture
def conflicts(tmp_path):
    path = tmp_path / "conflicts"
    path.write_text("  ambrette-runtime conflicts with podman\n\n  libfoo 1.0 is needed\n")
    return path


@pytest.mark.parametrize("keys, expected", [
    (["Enter"], "result=1 retry=7"),              # Abort has the focus; retry untouched
    (["Tab", "Enter"], "result=0 retry=7"),       # Skip
    (["BTab", "Enter"], "result=0 retry=1"),      # Try again
    (["F12"], "result=0 retry=7"),
])
def test_dependency_conflict(conflicts, keys, expected):
    with shown("depDialog", conflicts, 7) as t:
        settle(t, "Dependency conflict")
        win = window(t, "Dependency conflict")
        text = [l.strip() for l in win.inner if l.strip()]
        assert " ".join(text[:3]) == INTRO
        assert text[3:5] == ["ambrette-runtime conflicts with podman", "libfoo 1.0 is needed"]
        assert focused(t, "Skip  ", "Try again", "Abort") == "Abort"
        play(t, keys)
        assert result(t) == (expected, 0)


def test_dependency_conflict_without_the_screen(conflicts):
    assert plain("depDialog", conflicts, 5) == (
        "ambrette-runtime conflicts with podman   \nlibfoo 1.0 is needed \nresult=0 retry=5\n", "", 0)


# --- missedPackages --------------------------------------------------------------

@pytest.mark.parametrize("count", [2, 7])
def test_missed_packages(count):
    names = [f"package-{i}" for i in range(count)]
    with shown("missedPackages", *names) as t:
        settle(t, "┤ Error ├")
        win = window(t, "Error")
        text = " ".join(" ".join(l.split()) for l in win.inner)
        assert "omitted from your installation media" in text
        rows = [l for l in win.inner if "package-" in l]
        assert [r.split()[0] for r in rows] == names[:6]
        scroll_bar = any("↓" in r for r in rows)
        assert scroll_bar == (count > 6)
        assert focused(t, "Exit") == "Exit"
        t.keys("Enter")
        assert result(t) == ("returned", 0)


def test_missed_packages_without_the_screen():
    assert plain("missedPackages", "a", "b") == (
        "returned\n", "missedPackages[0]:a\nmissedPackages[1]:b\n", 0)


# --- getProxyUserPassInput and passwdfilter ------------------------------------------

@pytest.mark.parametrize("cols, rows", [(80, 24), (120, 40)])
@pytest.mark.parametrize("keys, expected, rec", [
    (["alice", "Tab", PASSWORD, "Enter"], 0, [b"alice", PASSWORD.encode()]),           # Enter in the entry
    (["alice", "Tab", PASSWORD, "Tab", "Enter"], 0, [b"alice", PASSWORD.encode()]),    # OK
    (["alice", "Tab", PASSWORD, "Tab", "Tab", "Enter"], -1,                            # Cancel
     [b"unchanged-user", b"unchanged-password"]),
    (["F12"], 0, [b"", b""]),
], ids=["enter", "ok", "cancel", "hot-key"])
def test_proxy_credentials(tmp_path, cols, rows, keys, expected, rec):
    out, log = tmp_path / "record", tmp_path / "install.log"
    with shown("getProxyUserPassInput", "Proxy server", out, cols=cols, rows=rows, log=log) as t:
        settle(t, "Proxy server")
        win = window(t, "Proxy server")
        assert centred(t, win)
        inner = [l.rstrip() for l in win.inner]
        assert inner[1].strip() == "Your proxy server requires authentication."
        user_row = next(l for l in inner if "User Name:" in l)
        password_row = next(l for l in inner if "Password:" in l)
        # The two entries line up, 20 columns wide.
        assert user_row.index("_" * 20) == password_row.index("_" * 20)
        assert t.cursor() == (win.left + 1 + user_row.index("_"), win.top + 1 + inner.index(user_row))
        # The OK/Cancel row is laid out for 50 columns: 30 columns before OK.
        text_left = win.left + 2
        assert (button_at(t, "OK")[0], button_at(t, "Cancel")[0]) == (text_left + 32, text_left + 40)
        for k in keys:
            t.keys(k)
            assert PASSWORD not in t.settle()
        assert result(t) == (f"result={expected}", 0)
        assert PASSWORD not in t.text()
    assert record(out) == rec
    # The log tells how the form ended, never what was typed.
    logged = log.read_text()
    assert 'Screen "Proxy server": ' in logged
    assert PASSWORD not in logged and "alice" not in logged


def test_proxy_password_shows_asterisks_and_a_long_name_scrolls(tmp_path):
    out = tmp_path / "record"
    name = "a-user-name-longer-than-the-entry"
    with shown("getProxyUserPassInput", "Proxy server", out) as t:
        settle(t, "Proxy server")
        t.keys(name, "Tab", PASSWORD)
        t.settle()
        win = window(t, "Proxy server")
        password_row = next(l for l in win.inner if "Password:" in l)
        assert "*" * len(PASSWORD) + "_" in password_row
        user_row = next(l for l in win.inner if "User Name:" in l)
        assert name not in user_row and name[-10:] in user_row
        t.keys("Enter")
        assert result(t) == ("result=0", 0)
    assert record(out) == [name.encode(), PASSWORD.encode()]


@pytest.mark.parametrize("typed, kept", [
    ("hunter2", "hunter2"),
    ("x" * 33, "x" * 31),                       # 31 characters at most
])
def test_password_filter(tmp_path, typed, kept):
    out = tmp_path / "record"
    with shown("passwdfilter", out) as t:
        settle(t, "Password")
        t.keys(typed)
        t.wait_for("*" * min(len(kept), 19))   # the entry scrolls beyond 19
        assert typed not in t.text()
        t.keys("Enter")
        assert result(t) == ("returned", 0)
    assert record(out) == [kept.encode(), b"*" * len(kept)]


# --- WrongProxyCredentialsMessage -------------------------------------------------------

@pytest.mark.parametrize("keys, expected", [
    (["Enter"], 0),                     # " No " has the focus
    (["BTab", "Enter"], 1),             # " Yes ": go on without the download
    (["F12"], 1),
])
def test_wrong_proxy_credentials(keys, expected):
    with shown("WrongProxyCredentialsMessage") as t:
        settle(t, "Warning")
        text = [l.strip() for l in window(t, "Warning").inner if l.strip()]
        assert text[:2] == ["You entered an invalid name or password.",
                            "Do you want to proceed without downloading a more recent version?"]
        assert focused(t, " Yes ", " No ") == " No "
        play(t, keys)
        assert result(t) == (f"result={expected}", 0)


# --- a larger terminal ----------------------------------------------------------------

@pytest.mark.parametrize("args, title, keys, expected", [
    (["newtCompactButtonBar", "Alpha", "Beta"], "Buttons", ["Tab", "Enter"], "button=1"),
    (["depDialog", "@conflicts", 7], "Dependency conflict", ["Enter"], "result=1 retry=7"),
    (["missedPackages", "package-a"], "Error", ["Enter"], "returned"),
    (["WrongProxyCredentialsMessage"], "Warning", ["BTab", "Enter"], "result=1"),
])
def test_windows_stand_centred_on_a_larger_terminal(conflicts, args, title, keys, expected):
    args = [conflicts if a == "@conflicts" else a for a in args]
    with shown(*args, cols=120, rows=40) as t:
        settle(t, f"┤ {title} ├")
        win = window(t, title)
        assert centred(t, win)
        assert abs(win.top - (t.rows - (win.bottom - win.top + 1)) // 2) <= 1
        play(t, keys)
        assert result(t) == (expected, 0)


# --- a change of size while a form runs -------------------------------------------------

def test_proxy_form_keeps_what_was_typed_when_the_terminal_changes_size(tmp_path):
    out = tmp_path / "record"
    with shown("getProxyUserPassInput", "Proxy server", out) as t:
        settle(t, "Proxy server")
        t.keys("alice", "Tab", PASSWORD[:4])
        t.settle()
        t.resize(100, 30)
        # Drawn anew, centred at the new size, with the typed text kept.
        t.wait_until(lambda text: centred_now(t, "Proxy server"), "the form was not centred anew")
        t.settle()
        win = window(t, "Proxy server")
        assert "alice___" in next(l for l in win.inner if "User Name:" in l)
        assert "****___" in next(l for l in win.inner if "Password:" in l)
        t.keys(PASSWORD[4:], "Enter")
        assert result(t) == ("result=0", 0)
        assert PASSWORD not in t.text()
    assert record(out) == [b"alice", PASSWORD.encode()]


def test_dependency_conflict_keeps_its_focus_when_the_terminal_changes_size(conflicts):
    with shown("depDialog", conflicts, 7) as t:
        settle(t, "Dependency conflict")
        t.keys("Tab")                                   # to Skip
        t.settle()
        t.resize(100, 30)
        t.wait_until(lambda text: centred_now(t, "Dependency conflict"), "the window was not centred anew")
        t.settle()
        assert "libfoo 1.0 is needed" in t.text()
        assert focused(t, "Skip  ", "Try again", "Abort") == "Skip  "
        t.keys("Enter")
        assert result(t) == ("result=0 retry=7", 0)
