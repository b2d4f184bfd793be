"""The screen driver, and reading its windows as a person sees them."""

import subprocess
from dataclasses import dataclass

from kestrix import BUILD_DIR, POLL, QUIET_LOOKS, WAIT, Terminal

DRIVER = BUILD_DIR / "tests" / "screen_driver"


def plain(*args, log=None):
    """The screen run without the newt screen: (stdout, stderr, exit code)."""
    opts = ["--log", str(log)] if log else []
    r = subprocess.run([str(DRIVER), "--plain", *opts, *map(str, args)], capture_output=True, text=True,
                       timeout=30, stdin=subprocess.DEVNULL)
    return r.stdout, r.stderr, r.returncode


# What the driver shows at the bottom left, with `shown(..., mark=True)`,
# once the screen routine has returned and the driver waits for a key.
HELD = "[screen driver: held]"


def shown(*args, cols=80, rows=24, log=None, header=None, mark=False, env=None):
    """A Terminal showing the screen; `env` adds to the driver's environment
    (a locale from `locale_env`, for one)."""
    opts = (["--log", str(log)] if log else []) + (["--header", header] if header else [])
    opts += ["--mark", HELD] if mark else []
    prefix = ["env", *(f"{k}={v}" for k, v in env.items())] if env else []
    return Terminal([*prefix, DRIVER, *opts, *map(str, args)], cols=cols, rows=rows)


def settle(term, needle, pause=None):
    """Waits for `needle`, then for newt to finish drawing: the screen and
    the cursor unchanged for `pause` seconds (a few looks by default)."""
    term.wait_for(needle)
    term.settle(QUIET_LOOKS if pause is None else max(2, round(pause / POLL)))
    return term


def result(term):
    """What the driver printed after the screen closed, and its exit code."""
    code = term.exit_code()
    out = [l for l in term.lines() if l.strip()]
    return (out[-1] if out else ""), code


@dataclass
class Window:
    """A framed window: the columns of its left and right border, the rows of
    its title line and bottom border."""
    left: int
    right: int
    top: int
    bottom: int
    lines: list

    @property
    def inner(self):
        """The rows between the borders, without the borders."""
        return [l[self.left + 1:self.right] for l in self.lines[self.top + 1:self.bottom]]

    @property
    def width(self):
        return self.right - self.left - 1

    @property
    def height(self):
        return self.bottom - self.top - 1


def window_in(lines, rows, title=None):
    """The window whose title line shows `title` (the top one when none) in
    the screen's `lines`."""
    lines = lines + [""] * (rows - len(lines))
    for top, line in enumerate(lines):
        mark = f"┤ {title} ├" if title else "┌"
        if mark not in line:
            continue
        left = line.rfind("┌", 0, line.index(mark) + 1)
        right = line.index("┐", line.index(mark))
        bottom = next((r for r in range(top + 1, len(lines)) if len(lines[r]) > left and lines[r][left] == "└"), None)
        if bottom is None:
            break
        return Window(left, right, top, bottom, lines)
    raise AssertionError(f"no window {title!r}; screen:\n" + "\n".join(lines))


def window(term, title=None):
    """The window `title` as the screen shows it now: for a screen that has
    settled. After a key, wait_window waits for the change."""
    return window_in(term.lines(), term.rows, title)


def wait_window(term, title=None, ok=lambda win: True, what=None, timeout=WAIT):
    """Waits until the window `title` is drawn whole and `ok(win)` holds for
    it, and returns it as it was at that look, so that what is asserted of
    it next is what `ok` saw. A window being redrawn (after a key or a
    resize) is missing or cut at some looks; those count as not yet, as
    does an `ok` that finds a part of it missing (an IndexError, or a
    StopIteration of a `next` that looks for a row)."""
    found = []

    def drawn(text):
        try:
            win = window_in(text.split("\n"), term.rows, title)
            if ok(win):
                found[:] = [win]
                return True
        except (AssertionError, IndexError, StopIteration, ValueError):
            pass
        return False

    term.wait_until(drawn, what or f"the window {title!r} did not show what was waited for", timeout)
    return found[0]


def _button_in(text, label):
    for row, line in enumerate(text.split("\n")):
        i = line.find(f"│ {label} │")
        if i >= 0:
            return i + 2, row
    return None


def button_at(term, label):
    """(column, row) where the label of the button `label` begins."""
    text = term.text()
    at = _button_in(text, label)
    if at is None:
        raise AssertionError(f"no button {label!r}; screen:\n{text}")
    return at


def focused(term, *labels, timeout=WAIT):
    """Which of the buttons `labels` has the focus: newt puts the cursor at
    the start of the focused button's label once the form runs, so this
    waits for the cursor to get there."""
    hits = []

    def on_a_label(text):
        cursor = term.cursor()
        hits[:] = [l for l in labels if _button_in(text, l) == cursor]
        return len(hits) == 1

    term.wait_until(on_a_label, lambda: f"the cursor {term.cursor()} is on none of {labels}", timeout)
    return hits[0]


def play(term, keys):
    """Types `keys`; an entry "?TEXT" waits until TEXT is on the screen and
    "!TEXT" until it is gone, and then for the screen to settle, so that the
    keys after it reach the window that is meant to read them."""
    for k in keys:
        if k.startswith("?"):
            settle(term, k[1:])
        elif k.startswith("!"):
            term.wait_gone(k[1:])
            term.settle()
        else:
            term.keys(k)
