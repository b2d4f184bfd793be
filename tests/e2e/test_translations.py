"""Every screen of a run in every shipped translation, at 80x24: each window
fits the screen, and no text, title or button label is cut."""

import gettext
import subprocess

import pytest

from kestrix import (COMPILED_LOCALES, HERE, PACKAGE_DIR, Answer, Gate, Host, Terminal, flow_driver_package,
                     locale_env, compile_locales)
from screens import play, settle, wait_window

LANGUAGES = sorted(p.stem for p in (HERE.parents[1] / "po").glob("*.po"))
PRODUCT = "Corvane Kestrix Agent"
LONG_PRODUCT = "Corvane Kestrix Agent for Linux"
COLS, ROWS = 80, 24


def locale_of(lang):
    """A UTF-8 locale of the language, compiled for the test if need be."""
    name = f"{lang}_{lang.upper()}.UTF-8"
    COMPILED_LOCALES.setdefault(name, (f"{lang}_{lang.upper()}", "UTF-8"))
    return name


@pytest.fixture(params=LANGUAGES)
def lang(request, locpath):
    name = locale_of(request.param)
    compile_locales(locpath)
    return request.param, locale_env(name, locpath)


def catalogue(lang):
    return gettext.translation("install", localedir=PACKAGE_DIR / "resources", languages=[lang]).gettext


def words(text):
    return " ".join(text.split())


class Checker:
    def __init__(self, term, tr):
        self.t, self.tr = term, tr

    def screen(self, title, texts=(), buttons=()):
        """Waits for the window titled `title` (a catalogue message, or a
        text shown as it is) and checks that it fits and shows all of its
        texts and buttons."""
        t = self.t

        # A word longer than the window is broken inside: compare without blanks.
        def whole(win):
            body = "".join("".join(win.inner).split())
            return all("".join(text.split()) in body for text in texts) and \
                all(f"│ {label} │" in "\n".join(win.lines) for label in buttons)

        t.wait_for(self.tr("  <Tab> to switch between elements  |  <Space> to select").strip())
        win = wait_window(t, title, whole, f"{title!r} does not show all of {texts} and {buttons}")
        assert win.top >= 1 and win.bottom <= ROWS - 2 and win.left >= 0 and win.right < COLS, t.text()
        self.frame()
        settle(t, f"┤ {title} ├")     # drawn whole before the next key

    def frame(self):
        """The header and the help line, whole or shortened at a word."""
        lines = self.t.lines() + [""] * ROWS
        header = self.tr("%s Installer - Copyright (c) Corvane Software Ltd. %s") % (PRODUCT, "2024-2026")
        shown = lines[0].rstrip()
        assert shown == header or (shown.endswith(" …") and header.startswith(shown[:-2] + " ")), shown
        help_line = self.tr("  <Tab> to switch between elements  |  <Space> to select")
        assert lines[ROWS - 1].rstrip() == help_line.rstrip(), lines[ROWS - 1]

    def keys(self, *keys):
        self.t.keys(*keys)


def installer(host, pkg, tmp_path, env, extra=()):
    envs = [f"{k}={v}" for k, v in {**env, **dict(extra)}.items()]
    return Terminal(host.wrap(["env", *envs, pkg / "bin" / "install", "--log-path", tmp_path / "install.log"]),
                    cols=COLS, rows=ROWS)


def test_a_whole_installation(tmp_path, lang):
    code, env = lang
    tr = catalogue(code)
    # The back end holds at 42% until the test has seen its window.
    progressing = Gate(tmp_path / "progressing")
    pkg = flow_driver_package(tmp_path / "pkg",
                              cli=[Answer(0, "", 'printf "[ 42%%] half way\\n"; ' + progressing.shell())],
                              pm=[Answer(0, "m libfoo\n"), Answer(123), Answer(0, "o libopt\n", "sleep 2")],
                              selinux=[Answer(0)], disk=[Answer(2, ""), Answer(0)])
    host = Host(tmp_path / "host")
    with installer(host, pkg, tmp_path, env) as t:
        c = Checker(t, tr)
        next_, cancel = tr("Next >"), tr("Cancel")
        c.screen(tr("%s Installer") % PRODUCT,
                 [tr("Welcome to %s Installer!\n\nYou can find the product system requirements and detailed "
                     "installation procedures in %s User's Guide available on the Corvane website.\n\n"
                     "Click \"Next\" to start the installation process.\nClick \"Cancel\" at any moment "
                     "to stop installing.") % (PRODUCT, PRODUCT)], [next_, cancel])
        c.keys("Tab", "Enter")
        c.screen(tr("Warning"), [tr("      Are you sure you want to cancel?")], [tr(" Yes "), tr(" No ")])
        # " No ", then back from Cancel, where the focus stayed, to Next.
        play(t, ["Enter", "!" + tr("      Are you sure you want to cancel?").strip(), "BTab", "Enter"])
        c.screen(tr("License Agreement"), ["Fixture licence text."], [tr(" Accept "), tr(" Decline ")])
        c.keys("BTab", "Enter")
        c.screen(tr("SELinux detected"),
                 [tr("SELinux detected. It can block proper work of this software.\nAs a workaround you may "
                     "disable SELinux or set it in a permissive mode.")], [next_, cancel])
        c.keys("Enter")
        c.screen(tr("Not enough disk space"), [tr("There is not enough space on the disk."),
                                                tr("Make room, then choose Next to check again, or Cancel to stop.")],
                 [next_, cancel])
        c.keys("Enter")
        c.screen(tr("Component Installation"),
                 [tr("You need to install the following components before you can proceed:\n%sDo you want to "
                     "install them now?") % "- libfoo\n"], [next_, cancel])
        c.keys("Enter")
        c.screen(tr("Error"), [tr("Failed to install required packages because another instance of package "
                                  "manager is already running. You may retry or cancel installation.")],
                 [tr("Retry"), cancel])
        c.keys("Enter")
        wait = tr("Please wait while the download is in progress")
        t.wait_for(wait)
        c.frame()
        t.wait_for("42%")
        c.screen(tr("installing"))
        progressing.open()
        c.screen(tr("Component Installation"),
                 [tr("%s was successfully installed, but we recommend you to install the following packages as "
                     "well:\n%s") % (PRODUCT, "- libopt")], [tr("Ok")])
        c.keys("Enter")
        c.screen(tr("%s Installation Completed") % PRODUCT,
                 [tr("Congratulations!\n\nYou have successfully completed installing %s.\n\n") % LONG_PRODUCT],
                 [tr(" Exit ")])
        c.keys("Enter")
        assert t.exit_code() == 0


def test_an_upgrade_on_a_xen_host_that_fails(tmp_path, lang):
    code, env = lang
    tr = catalogue(code)
    xen = tmp_path / "proc-xen"
    xen.mkdir()
    # The upgrade's run fails.
    pkg = flow_driver_package(tmp_path / "pkg", cli=[Answer(1, "")], pm=[Answer(0, "")])
    host = Host(tmp_path / "host")
    host.set_installed()
    with installer(host, pkg, tmp_path, env, {"KESTRIX_PROC_XEN": xen}) as t:
        c = Checker(t, tr)
        t.wait_for(tr("%s Installer") % PRODUCT)
        c.keys("Enter")
        c.screen(tr("Upgrade components"), [tr("Installed: %s   Package: %s") % (tr("unknown"), tr("unknown")),
                                            tr("Please select action to perform: "), "Upgrade", "Remove"],
                 [tr("Next >"), tr("Cancel")])
        c.keys("Enter")
        t.wait_for(tr("License Agreement"))
        c.keys("BTab", "Enter")
        c.screen(tr("Xen Virtualization Layer Detected"),
                 [tr("The installer has detected the Xen virtualization layer on the server. Please choose what "
                     "you want to migrate to the Corvane server."), "Migrate the entire server"],
                 [tr("Next >"), tr("Cancel")])
        c.keys("Enter")
        c.screen(tr("Error"), [tr("Error during configuration %s. Look at %s for more information.")
                               % (PRODUCT, tmp_path / "install.log"),
                               tr("%s of an unknown version is installed now.") % PRODUCT], [tr(" Exit ")])
        c.keys("Enter")
        assert t.exit_code() == 1


def test_usage_lines_fit_80_columns(lang):
    code, env = lang
    tr = catalogue(code)
    r = subprocess.run([PACKAGE_DIR / "bin" / "install", "-h"], capture_output=True, text=True, timeout=30,
                       env=env, stdin=subprocess.DEVNULL)
    assert r.returncode == 0
    lines = r.stderr.splitlines()
    assert all(len(l) <= 80 for l in lines), r.stderr
    for option in ("-i,--install", "-r,--remove", "-x,--xen", "--allow-downgrade", "-h,--help", "-v,--version"):
        start = next(i for i, l in enumerate(lines) if option in l)
        column = len(lines[start]) - len(lines[start][lines[start].index(option) + len(option):].lstrip())
        block = [lines[start]]
        for line in lines[start + 1:]:
            if line[:column].strip() or not line.strip():
                break
            block.append(line)
        shown = words(" ".join(l[column:] for l in block))
        msgid = next(m for m in USAGE_LINES if option in m)
        assert shown == words(tr(msgid)[tr(msgid).index(option) + len(option):]), r.stderr


USAGE_LINES = [
    "       -i,--install                automatic (unattended) installation or upgrade \n",
    "       -r,--remove                 automatic (unattended) removal \n",
    "       -x,--xen                    installation to Xen node to migrate virtual machines \n",
    "       --allow-downgrade           with -i, allow installing an older version\n",
    "       -h,--help                   display this help text\n",
    "       -v,--version                report version\n",
]


def test_every_message_of_the_sources_is_in_the_template_and_translated(tmp_path):
    """The catalogue template holds every message the sources mark, and each
    translation translates each one, none of them fuzzy."""
    root = HERE.parents[1]
    sources = sorted(str(p.relative_to(root)) for p in (root / "src").rglob("*") if p.suffix in (".cpp", ".h"))
    fresh = tmp_path / "fresh.pot"
    subprocess.run(["xgettext", "--from-code=UTF-8", "--language=C++", "--keyword=_", "--keyword=N_",
                    "--keyword=msgf", "--flag=msgf:1:c-format", "-o", fresh, *sources],
                   cwd=root, check=True, capture_output=True, timeout=120)
    r = subprocess.run(["msgcmp", "--use-untranslated", root / "po" / "install.pot", fresh],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, "messages missing from po/install.pot; update the catalogues:\n" + r.stderr
    for lang in LANGUAGES:
        po = root / "po" / f"{lang}.po"
        r = subprocess.run(["msgcmp", po, fresh], capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, f"messages not translated in {po.name}:\n" + r.stderr
        fuzzy = subprocess.run(["msgattrib", "--only-fuzzy", "--no-obsolete", po], capture_output=True, text=True,
                               timeout=60)
        assert fuzzy.stdout == "", f"fuzzy entries in {po.name}:\n" + fuzzy.stdout
