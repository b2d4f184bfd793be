#!/usr/bin/python3
"""Captures the screens of a typical interactive installation from the real
installer and the reference package, and writes them into README.md between
the "screens" markers. Runs as root, in a private mount namespace, with
stand-ins for the system's package manager, so this machine is not changed.

    /usr/bin/python3 scripts/capture_screens.py    (after scripts/build.sh)
"""

import re
import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from kestrix import PACKAGE_DIR, Host, Terminal, path_env, standin_package_managers  # noqa: E402

BEGIN, END = "<!-- screens:begin -->", "<!-- screens:end -->"


def walk(t, steps):
    """Each step: the text to wait for, the caption, the keys that leave it."""
    shots = []
    for needle, caption, keys in steps:
        t.wait_for(needle)
        shots.append((caption, t.settle().rstrip()))
        t.keys(*keys)
    return shots


def capture():
    work = Path(tempfile.mkdtemp(prefix="kestrix-screens."))
    try:
        host = Host(work / "host")
        pkg = work / "pkg"
        shutil.copytree(PACKAGE_DIR, pkg, symlinks=True)
        machine = standin_package_managers(work / "pm")
        env = ["env", f"PATH={path_env(machine)['PATH']}"]
        cmd = env + host.wrap([pkg / "bin" / "install", "--log-path", work / "install.log"])
        with Terminal(cmd) as t:
            shots = walk(t, [
                ("Welcome to", "Welcome", ["Enter"]),
                ("License Agreement", "Licence (Decline has the focus; Shift-Tab and Enter accept)", ["BTab", "Enter"]),
                ("Component Installation", "System packages the agent needs", ["Enter"]),
                ("Components installation", "Optional packages the package manager left out", ["Enter"]),
                ("Installation Completed", "Completion", ["Enter"]),
            ])
            t.exit_code()
        with Terminal(cmd) as t:
            shots += walk(t, [
                ("Welcome to", None, ["Enter"]),
                ("Upgrade components", "Second run: upgrade or remove", ["Down", "Enter"]),
                ("Installation Completed", "Removal completed", ["Enter"]),
            ])
            t.exit_code()
        return [(c, s) for c, s in shots if c]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parts = [BEGIN, "", "Captured from the real program in an 80x24 terminal by `scripts/capture_screens.py`.", ""]
    for caption, screen in capture():
        parts += [f"**{caption}**", "", "```", screen, "```", ""]
    parts.append(END)
    readme = ROOT / "README.md"
    text = readme.read_text()
    section = "\n".join(parts)
    if BEGIN in text:
        text = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END), lambda _: section, text, flags=re.S)
    else:
        text = text.rstrip("\n") + "\n\n## Screens of a typical installation\n\n" + section + "\n"
    readme.write_text(text)


if __name__ == "__main__":
    main()
