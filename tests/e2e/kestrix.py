"""Harness of the end-to-end tests: private hosts, fixture packages with
scripted helper programs, and a real 80x24 terminal read through tmux."""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import uuid
from dataclasses import dataclass
from pathlib import Path

import pyte

from processes import descendants

HERE = Path(__file__).resolve().parent
SOURCE_DIR = HERE.parents[1]
PACKAGE_DIR = Path(os.environ.get("KESTRIX_PACKAGE_DIR", SOURCE_DIR / "build" / "corvane-kestrix-agent-1.0.0.0"))
BUILD_DIR = Path(os.environ.get("KESTRIX_BUILD_DIR", SOURCE_DIR / "build"))
IN_NAMESPACE = HERE / "in_namespace.sh"
INSTALLED_MANIFEST = "share/corvane-kestrix-agent/Manifest.kestrix"  # under /usr
DEFAULT_LOG = "corvane-kestrix-install.log"  # under /var/log

# Waiting on a terminal: how often the screen is looked at, how long a wait
# may take at most, and how many looks in a row must find the screen
# unchanged before it counts as settled.
POLL = 0.05
WAIT = 15.0
QUIET_LOOKS = 3


class Host:
    """A private view of this machine for one test: whatever a run changes
    under /usr, /etc, /opt, /var/log or in the printk levels stays in
    `state`. Runs with the same Host see each other's changes."""

    def __init__(self, state: Path, printk: str = "4\t4\t1\t7\n"):
        self.state = Path(state)
        self.state.mkdir(parents=True, exist_ok=True)
        (self.state / "printk").write_text(printk)

    # What the host looks like.
    def upper(self, top: str, rel: str) -> Path:
        return self.state / top / "upper" / rel

    @property
    def installed_manifest(self) -> Path:
        return self.upper("usr", INSTALLED_MANIFEST)

    def is_installed(self) -> bool:
        return self.installed_manifest.is_file()  # a removal leaves a whiteout, not a file

    def set_installed(self, content: str = "installed\n"):
        self.installed_manifest.parent.mkdir(parents=True, exist_ok=True)
        self.installed_manifest.write_text(content)

    @property
    def printk(self) -> str:
        return (self.state / "printk").read_text()

    @property
    def default_log(self) -> Path:
        return self.state / "varlog" / DEFAULT_LOG

    # Running programs in it.
    def wrap(self, argv) -> list:
        return [str(IN_NAMESPACE), str(self.state), *map(str, argv)]

    def run(self, argv, cwd=None, timeout=120, env=None, stdin=subprocess.DEVNULL):
        return subprocess.run(self.wrap(argv), cwd=cwd, capture_output=True, text=True,
                              timeout=timeout, env=env, stdin=stdin)


@dataclass
class Answer:
    """One scripted answer of a helper program."""
    status: int = 0
    stdout: str = ""
    shell: str = ""  # extra shell code run before answering


@dataclass
class Call:
    argv: list
    env: dict


class ScriptedProgram:
    """A shell script in place of a helper program: it records every call's
    argument vector and environment and gives the answers in order, the last
    one again for any further call."""

    def __init__(self, path: Path, answers, prelude: str = ""):
        self.path = Path(path)
        self.rec = self.path.parent / f".rec-{self.path.name}"
        self.rec.mkdir(parents=True, exist_ok=True)
        for i, a in enumerate(answers, 1):
            (self.rec / f"out.{i}").write_text(a.stdout)
            (self.rec / f"shell.{i}").write_text(a.shell)
            (self.rec / f"status.{i}").write_text(str(a.status))
        last = len(answers)
        rec = shlex.quote(str(self.rec))
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.path.write_text(f"""#!/bin/sh
rec={rec}
{prelude}
n=$(cat "$rec/count" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "$rec/count"
for a in "$@"; do printf '%s\\0' "$a"; done > "$rec/argv.$n"
env -0 > "$rec/env.$n"
k=$n; [ $k -le {last} ] || k={last}
. "$rec/shell.$k"
cat "$rec/out.$k"
exit $(cat "$rec/status.$k")
""")
        self.path.chmod(0o755)

    def calls(self):
        n = int((self.rec / "count").read_text()) if (self.rec / "count").exists() else 0
        out = []
        for i in range(1, n + 1):
            argv = (self.rec / f"argv.{i}").read_bytes().split(b"\0")[:-1]
            env = dict(e.split(b"=", 1) for e in (self.rec / f"env.{i}").read_bytes().split(b"\0") if b"=" in e)
            out.append(Call([a.decode() for a in argv], {k.decode(): v.decode() for k, v in env.items()}))
        return out


# The back end's queries, answered apart from its runs and recorded one a
# line in the recorder's "queries": --capabilities prints the recorder's
# "capabilities" (without that file it fails, as an older back end does on
# an unknown option), and --recover runs the recorder's "recover.sh".
BACKEND_QUERIES = r"""
if [ "$1" = --capabilities ]; then
  echo capabilities >> "$rec/queries"
  [ -e "$rec/capabilities" ] || { echo "installer-cli: unrecognized option '--capabilities'"; exit 1; }
  cat "$rec/capabilities"; exit 0
fi
for a in "$@"; do
  if [ "$a" = --recover ]; then
    echo recover >> "$rec/queries"
    . "$rec/recover.sh"
    exit 0
  fi
done
"""


def backend_queries(package: Path) -> list:
    """The queries the fixture back end got, in order."""
    f = program(package, "installer-cli").rec / "queries"
    return f.read_text().split() if f.exists() else []


def fixture_package(root: Path, cli=None, pm=None, selinux=None, disk=None,
                    licence="Fixture licence text.\n", manifest="fixture manifest\n",
                    capabilities=("upgrade", "recover"), recover="") -> Path:
    """An installation package with the real installer and scripted helpers.
    Each helper argument is a list of Answers, or None for a program that
    succeeds silently; pass False to leave the program out. The back end
    answers --capabilities with `capabilities` (None: it fails on the
    option) and runs the shell code `recover` for --recover."""
    root = Path(root)
    (root / "bin").mkdir(parents=True)
    shutil.copy2(PACKAGE_DIR / "bin" / "install", root / "bin" / "install")
    if (PACKAGE_DIR / "resources").is_dir():
        shutil.copytree(PACKAGE_DIR / "resources", root / "resources")
    progs = {"installer-cli": cli, "installer/pm.sh": pm,
             "installer/check_selinux.sh": selinux if selinux is not None else [Answer(1)],
             "installer/check_disk_space.sh": disk}
    for rel, answers in progs.items():
        if answers is False:
            continue
        prelude = BACKEND_QUERIES if rel == "installer-cli" else ""
        p = ScriptedProgram(root / rel, answers or [Answer()], prelude)
        if prelude:
            if capabilities is not None:
                (p.rec / "capabilities").write_text("".join(c + "\n" for c in capabilities))
            (p.rec / "recover.sh").write_text(recover)
    if licence is not None:
        (root / "LICENSE").write_text(licence)
    if manifest is not None:
        (root / "Manifest.kestrix").write_text(manifest)
    return root


def refresh_digests(pkg):
    """Writes the SHA-256 of each payload file into the package's manifest,
    as the build does, after a test changed the payload."""
    out = []
    for line in (Path(pkg) / "Manifest.kestrix").read_text().splitlines(keepends=True):
        w = line.split()
        if w and w[0] == "file":
            digest = hashlib.sha256((Path(pkg) / w[2]).read_bytes()).hexdigest()
            line = " ".join(w[:4] + [f"sha256={digest}"] + w[-1:] * (w[-1] == "takeover")) + "\n"
        out.append(line)
    (Path(pkg) / "Manifest.kestrix").write_text("".join(out))


def program(package: Path, rel: str) -> ScriptedProgram:
    """The recorder of a fixture package's helper, to read its calls."""
    p = ScriptedProgram.__new__(ScriptedProgram)
    p.path = Path(package) / rel
    p.rec = p.path.parent / f".rec-{p.path.name}"
    return p


def as_user(argv, user="nobody"):
    return ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", "--", *map(str, argv)]


# Line drawing in the terminal's alternate character set, which the screen
# library uses under a locale that is not UTF-8 (between SO and SI).
ACS = dict(zip("lkmjqxtuvwna0.-,+`~", "┌┐└┘─│├┤┴┬┼▒▮↓↑←→◆·"))
SGR = re.compile(r"\x1b\[[0-9;:]*m")


def plain_line(raw: str) -> str:
    """A captured line without its colours, line drawing as it looks."""
    out, acs = [], False
    for ch in SGR.sub("", raw):
        if ch == "\x0e":
            acs = True
        elif ch == "\x0f":
            acs = False
        else:
            out.append(ACS.get(ch, ch) if acs else ch)
    return "".join(out).rstrip()


class Terminal:
    """A real pseudo-terminal (a tmux pane) running one command, read as a
    person sees it. The command's exit status and the terminal settings
    after it are recorded."""

    def __init__(self, argv, cols=80, rows=24, cwd=None):
        self.dir = Path(tempfile.mkdtemp(prefix="kestrix-term."))
        self.dir.chmod(0o755)
        self.cols, self.rows = cols, rows
        self.socket = f"kestrix-{uuid.uuid4().hex[:12]}"
        cmd = " ".join(shlex.quote(str(a)) for a in argv)
        d = shlex.quote(str(self.dir))
        # Each file appears whole, by a rename, so that a wait for it never
        # reads half of it.
        script = (f"stty -a > {d}/stty.tmp; mv {d}/stty.tmp {d}/stty.before; {cmd}; "
                  f"echo $? > {d}/rc.tmp; mv {d}/rc.tmp {d}/rc; "
                  f"stty -a > {d}/stty.tmp; mv {d}/stty.tmp {d}/stty.after; exec sleep 3600")
        self._tmux("-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", str(cols), "-y", str(rows),
                   "-c", str(cwd or self.dir), "sh", "-c", script)

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True, check=check,
                              timeout=30)

    def close(self):
        self.hang_up()
        shutil.rmtree(self.dir, ignore_errors=True)

    def hang_up(self):
        """Closes the terminal as a closed terminal window does: the pane's
        shell gets SIGHUP and the terminal hangs up under the program."""
        self._tmux("kill-server", check=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Reading the screen.
    def screen(self) -> pyte.Screen:
        raw = self._tmux("capture-pane", "-p", "-e", "-t", "t").stdout
        scr = pyte.Screen(self.cols, self.rows)
        stream = pyte.Stream(scr)
        # No line end after the last row: it would scroll the whole screen up.
        stream.feed("\x1b)0")          # SO switches to line drawing, as in the pane
        stream.feed("\r\n".join(raw.split("\n")[:self.rows]))
        return scr

    def text(self) -> str:
        raw = self._tmux("capture-pane", "-p", "-e", "-t", "t").stdout
        return "\n".join(plain_line(l) for l in raw.splitlines())

    def lines(self) -> list:
        return self.text().split("\n")

    def cursor(self):
        x, y = self._tmux("display", "-p", "-t", "t", "#{cursor_x} #{cursor_y}").stdout.split()
        return int(x), int(y)

    def _look(self):
        """The screen's text and the cursor, taken in one go."""
        out = self._tmux("capture-pane", "-p", "-t", "t", ";", "display", "-p", "-t", "t",
                         "#{cursor_x} #{cursor_y}").stdout.splitlines()
        x, y = out[-1].split()
        return "\n".join(out[:-1]), (int(x), int(y))

    def wait_until(self, ok, what, timeout=WAIT) -> str:
        """Polls until `ok(text)` holds for the screen's text and returns
        that text; fails naming `what` (a text, or a function giving one),
        with the screen, after `timeout`."""
        end = time.monotonic() + timeout
        while True:
            text = self.text()
            if ok(text):
                return text
            if time.monotonic() > end:
                what = what() if callable(what) else what
                raise AssertionError(f"{what} (waited {timeout} s); screen:\n{text}")
            time.sleep(POLL)

    def wait_for(self, *needles: str, timeout=WAIT) -> str:
        """Waits until every one of `needles` is on the screen at one look,
        and returns that look's text: a window being drawn shows its title
        before its text."""
        return self.wait_until(lambda text: all(n in text for n in needles),
                               lambda: f"{[n for n in needles if n not in self.text()]!r} did not appear", timeout)

    def wait_gone(self, needle: str, timeout=WAIT) -> str:
        return self.wait_until(lambda text: needle not in text, f"{needle!r} did not go", timeout)

    def settle(self, looks=QUIET_LOOKS, timeout=WAIT) -> str:
        """Waits until the screen, cursor included, is the same at `looks`
        looks in a row: the program is done drawing for now, and once a form
        runs, newt has put the cursor on its focused widget. Returns the
        text."""
        end = time.monotonic() + timeout
        last, same = None, 0
        while True:
            now = self._look()
            same = same + 1 if now == last else 1
            if same >= looks:
                return now[0]
            if time.monotonic() > end:
                raise AssertionError(f"the screen kept changing (waited {timeout} s); screen:\n{now[0]}")
            last = now
            time.sleep(POLL)

    def resize(self, cols: int, rows: int):
        """Gives the terminal a new size; the program gets SIGWINCH."""
        self._tmux("resize-window", "-t", "t", "-x", str(cols), "-y", str(rows))
        self.cols, self.rows = cols, rows

    def wait_text(self, expected: str, timeout=WAIT) -> str:
        """Waits until the whole screen reads `expected`."""
        return self.wait_until(lambda text: text == expected, f"the screen did not become\n{expected}\n", timeout)

    # Typing.
    def keys(self, *keys):
        """tmux key names: "Enter", "Tab", "Down", "F12", "Space", or text.
        Each key waits until the screen has settled after the one before,
        so that it reaches the form that is meant to read it."""
        for k in keys:
            self.settle()
            self._tmux("send-keys", "-t", "t", k)

    # The end of the command.
    def exit_code(self, timeout=30.0) -> int:
        rc = self.dir / "rc"
        end = time.monotonic() + timeout
        while not rc.exists():
            if time.monotonic() > end:
                raise AssertionError(f"the program did not end within {timeout} s; screen:\n{self.text()}")
            time.sleep(POLL)
        return int(rc.read_text())

    def program_pid(self, name: str, timeout=15.0) -> int:
        """The process id of the program `name` that the pane's command runs."""
        pane = int(self._tmux("display", "-p", "-t", "t", "#{pane_pid}").stdout)
        end = time.monotonic() + timeout
        while True:
            found = [p for p in descendants(pane) if process_name(p) == name]
            if found:
                return found[0]
            if time.monotonic() > end:
                raise AssertionError(f"no process {name!r} under the pane")
            time.sleep(POLL)

    def stty(self, when="after", timeout=10.0) -> str:
        path = self.dir / f"stty.{when}"
        end = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > end:
                raise AssertionError(f"no terminal settings {when} the program within {timeout} s; "
                                     f"screen:\n{self.text()}")
            time.sleep(POLL)
        return path.read_text()


def walk(term, steps):
    """For each (text, keys): waits for the text, then types the keys."""
    for text, keys in steps:
        term.wait_for(text)
        term.keys(*keys)


class Gate:
    """A point where a scripted helper waits until the test lets it go on,
    so that the test can look at the screen while the helper is busy. The
    helper waits at most `limit` seconds and then goes on anyway; the test
    fails on what it sees then."""

    def __init__(self, path: Path, limit=60):
        self.path = Path(path)
        self.limit = limit

    def shell(self) -> str:
        """Shell code for an Answer that waits at the gate."""
        q = shlex.quote(str(self.path))
        return (f"i=0; while [ ! -e {q} ] && [ $i -lt {self.limit * 10} ]; do sleep 0.1; i=$((i + 1)); done; ")

    def open(self):
        self.path.touch()


# What the real package managers print and return, as seen in the private
# hosts of test_package_pm_managers.py (apt 2.6, dnf 4.14, zypper 1.14):
# another process holding the lock, a package that no repository has, a
# package whose installation script fails, and a package installed.
REAL_MANAGERS = {
    "apt-get": {
        "locked": (100, "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)\n"
                        "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), "
                        "is another process using it?"),
        "waiting": "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. "
                   "It is held by process 4242 (apt-get)...",
        "absent": (100, "E: Unable to locate package {p}"),
        "broken": (100, " new {p} package pre-installation script subprocess returned error exit status 1\n"
                        "E: Sub-process /usr/bin/dpkg returned an error code (1)"),
        # dpkg redraws its database counter in place.
        "installed": "(Reading database ... 5%\r(Reading database ... 100%\r(Reading database ... 4242 files and "
                     "directories currently installed.)\nSetting up {p} (1) ...",
    },
    # dnf waits for ever unless told to exit on a held lock (yum too).
    "dnf": {
        "locked": (200, "RPMDB already locked by 4242\n  The application with PID 4242 is: dnf"),
        "waiting": "Waiting for process with pid 4242 to finish.",
        "absent": (1, "No match for argument: {p}\nError: Unable to find a match: {p}"),
        "broken": (1, "Error in PREIN scriptlet in rpm package {p}\nError: Transaction failed"),
        "installed": "Installed:\n  {p}-1-1.noarch\nComplete!",
    },
    # zypper waits ZYPP_LOCK_TIMEOUT seconds (-1: for ever, default 0).
    "zypper": {
        "locked": (7, "System management is locked by the application with pid 4242 (zypper).\n"
                      "Close this application before trying again."),
        "waiting": "",
        "absent": (104, "'{p}' not found in package names. Trying capabilities.\nNo provider of '{p}' found."),
        "broken": (8, "Installation of {p}-1-1.noarch failed:\nerror: {p}-1-1.noarch: install failed\n"
                      "Installation has been aborted as directed."),
        "installed": "(1/1) Installing: {p}-1-1.noarch [..done]",
    },
}
REAL_MANAGERS["yum"] = {**REAL_MANAGERS["dnf"],
                        "locked": (200, "RPMDB already locked by 4242\n  The application with PID 4242 is: yum")}

STANDIN_MANAGER = r"""#!/usr/bin/python3
# A stand-in for {name}: it records its calls in STATE/calls and answers as
# the real one does. STATE/installed lists the installed packages (for rpm,
# "NAME CAPABILITY..." with what each provides); a package listed in
# STATE/unavailable is in no repository, one in STATE/broken fails to
# install. Another process holding flock(STATE/lock) holds the lock; while
# STATE/hang exists every call makes STATE/running and waits for its
# removal.
import fcntl, os, signal, sys, time
STATE, NAME, REAL = {state!r}, {name!r}, {real!r}
args = sys.argv[1:]

def record(line):
    with open(os.path.join(STATE, "calls"), "a") as f:
        f.write(line + "\n")

def lines(name):
    try:
        with open(os.path.join(STATE, name)) as f:
            return [l.split()[0] for l in f if l.split()]
    except FileNotFoundError:
        return []

def answer(what, p=""):
    status, text = REAL[what]
    print(text.format(p=p), file=sys.stderr)
    sys.exit(status)

record(" ".join([NAME] + args))
signal.signal(signal.SIGTERM, lambda *_: (record(NAME + " stopped by SIGTERM"), sys.exit(143)))

# How long this manager waits for a lock held by another: 0, seconds, or None (for ever).
if NAME == "apt-get":
    wait = next((int(a.split("=", 1)[1]) for a in args if a.startswith("DPkg::Lock::Timeout=")), 0)
elif NAME == "zypper":
    wait = int(os.environ.get("ZYPP_LOCK_TIMEOUT", "0"))
    wait = None if wait < 0 else wait
else:
    wait = 0 if "--setopt=exit_on_lock=True" in args else None
lock = open(os.path.join(STATE, "lock"), "a")
end = None if wait is None else time.monotonic() + wait
while True:
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        break
    except BlockingIOError:
        if end is not None and time.monotonic() >= end:
            answer("locked")
        if REAL["waiting"]:
            print(REAL["waiting"], file=sys.stderr)
        time.sleep(0.1)

while os.path.exists(os.path.join(STATE, "hang")):
    open(os.path.join(STATE, "running"), "w").close()
    time.sleep(0.05)

words = [a for i, a in enumerate(args) if not a.startswith("-") and not (i and args[i - 1] == "-o")]
if words[:1] == ["update"]:
    sys.exit(0)
packages = words[1:]
for p in packages:
    if p in lines("unavailable"):
        answer("absent", p)
for p in packages:
    if p in lines("broken"):
        answer("broken", p)
with open(os.path.join(STATE, "installed"), "a") as f:
    for p in packages:
        f.write(p + "\n")
        print(REAL["installed"].format(p=p))
"""

STANDIN_DPKG_QUERY = r"""#!/bin/sh
for p in "$@"; do :; done
if grep -qx -- "$p" {state}/installed; then printf installed; exit 0; fi
echo "dpkg-query: no packages found matching $p" >&2
exit 1
"""

# rpm -q: by package name, or with --whatprovides by what a package provides.
STANDIN_RPM = r"""#!/bin/sh
for p in "$@"; do :; done
case " $* " in
*" --whatprovides "*) grep -qE -- "(^| )$p( |\$)" {state}/installed ;;
*) grep -qE -- "^$p( |\$)" {state}/installed ;;
esac
"""


def standin_managers(bin_dir: Path, state: Path, managers=("apt-get",)):
    """Stand-ins for the package managers named and their query tools
    (dpkg-query for apt-get, rpm for the others) in bin_dir, answering from
    `state` (see STANDIN_MANAGER)."""
    bin_dir.mkdir(parents=True, exist_ok=True)
    for f in ("installed", "calls", "unavailable", "broken"):
        (state / f).touch()
    q = shlex.quote(str(state))
    scripts = {m: STANDIN_MANAGER.format(state=str(state), name=m, real=REAL_MANAGERS[m]) for m in managers}
    if "apt-get" in managers:
        scripts["dpkg-query"] = STANDIN_DPKG_QUERY.format(state=q)
    if set(managers) - {"apt-get"}:
        scripts["rpm"] = STANDIN_RPM.format(state=q)
    for name, text in scripts.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)


def standin_package_managers(state: Path) -> Path:
    """Stand-ins for apt-get and dpkg-query in state/bin, for runs of the
    real package-manager script that must never install a real package:
    kmod and lsof are missing, and lsof cannot be had. state/calls records
    what apt-get was asked."""
    state.mkdir(parents=True)
    standin_managers(state / "bin", state)
    (state / "installed").write_text("coreutils\nprocps\n")
    (state / "unavailable").write_text("lsof\n")
    return state


def path_env(state: Path) -> dict:
    """The environment with the stand-ins of `state` first on PATH."""
    return dict(os.environ, PATH=f"{state / 'bin'}:/usr/sbin:/usr/bin:/sbin:/bin")


STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: "


def flow_driver_package(root: Path, **helpers) -> Path:
    """A fixture package whose bin/install is the test build of the installer
    that takes the Xen host's directory from KESTRIX_PROC_XEN."""
    root = fixture_package(root, **helpers)
    shutil.copy2(BUILD_DIR / "tests" / "flow_driver", root / "bin" / "install")
    return root


def printk_levels(text: str) -> list:
    """The four printk levels of a printk file's text, however separated."""
    return [int(v) for v in text.split()]


# Locales the tests run under that the machine need not have: compiled into
# a directory of the test run from the definitions of Debian's "locales".
COMPILED_LOCALES = {"de_DE.UTF-8": ("de_DE", "UTF-8")}


def compile_locales(directory: Path) -> Path:
    """A LOCPATH directory with every locale of COMPILED_LOCALES."""
    directory = Path(directory)
    for name, (source, charmap) in COMPILED_LOCALES.items():
        if not (directory / name).is_dir():
            subprocess.run(["localedef", "-i", source, "-f", charmap, str(directory / name)],
                           check=True, capture_output=True, timeout=120)
    return directory


def locale_env(locale: str, locpath: Path) -> dict:
    """The environment that runs a program under `locale`, whatever the
    caller's own locale variables say."""
    return {"LC_ALL": locale, "LANG": locale, "LANGUAGE": "", "LOCPATH": str(locpath)}


def _stat(pid: int):
    """(name, state, parent) of a process from /proc, or None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    state, ppid = text[text.rindex(")") + 2:].split()[:2]
    return name, state, int(ppid)


def process_name(pid: int):
    st = _stat(pid)
    return st[0] if st else None


def process_alive(pid: int) -> bool:
    """Whether `pid` runs (a zombie has ended)."""
    st = _stat(pid)
    return st is not None and st[1] != "Z"


def ancestor_named(pid: int, name: str) -> int:
    """The nearest process above `pid` (or `pid` itself) called `name`."""
    while pid > 1:
        st = _stat(pid)
        if st is None:
            break
        if st[0] == name:
            return pid
        pid = st[2]
    raise AssertionError(f"no process {name!r} above {pid}")


def wait_until(check, what: str, timeout=15.0):
    """Polls `check` until it gives a true value, which it returns; fails
    with `what` after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)
