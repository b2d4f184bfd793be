"""The package-manager script installer/pm.sh of the reference package,
against stand-in package managers: the real ones are never on its PATH."""

import re
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, STAMP

PM = PACKAGE_DIR / "installer" / "pm.sh"
TOOLS = ["sh", "date", "mktemp", "cat", "grep", "rm", "cut", "tr"]

MANAGER_STUB = r"""#!/bin/sh
s={state}
me=${{0##*/}}
echo "$me $*" >> "$s/calls"
if [ -e "$s/locked" ]; then
    case $me in
    apt-get) echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2; exit 100 ;;
    zypper) echo "System management is locked by the application with pid 4242 (zypper)." >&2; exit 7 ;;
    *) echo "Error: another app is currently holding the yum lock; waiting for it to exit..." >&2; exit 1 ;;
    esac
fi
if [ -e "$s/denied" ]; then
    echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?" >&2
    exit 100
fi
[ "$1" = update ] && exit 0
pkgs=
for a in "$@"; do
    case $a in -* | install) ;; *) pkgs="$pkgs $a" ;; esac
done
for p in $pkgs; do
    if grep -qx "$p" "$s/unavailable"; then echo "E: Unable to locate package $p" >&2; exit 100; fi
done
echo "Setting up$pkgs"
for p in $pkgs; do echo "$p" >> "$s/installed"; done
"""

DPKG_QUERY_STUB = r"""#!/bin/sh
s={state}
for p in "$@"; do :; done
if grep -qx "$p" "$s/installed"; then printf installed; exit 0; fi
echo "dpkg-query: no packages found matching $p" >&2
exit 1
"""

RPM_STUB = r"""#!/bin/sh
s={state}
for p in "$@"; do :; done
grep -qx "$p" "$s/installed"
"""


class Machine:
    """A PATH holding stand-ins for the package managers named, their query
    tool, and the few basic tools the script uses."""

    def __init__(self, root: Path, managers=("apt-get",), installed=(), unavailable=(), locked=None):
        """`locked`: None, "locked" (held by another) or "denied" (no rights)."""
        self.state = root / "state"
        self.bin = root / "bin"
        self.tools = root / "tools"
        for d in (self.state, self.bin, self.tools):
            d.mkdir(parents=True)
        (self.state / "installed").write_text("".join(p + "\n" for p in installed))
        (self.state / "unavailable").write_text("".join(p + "\n" for p in unavailable))
        (self.state / "calls").write_text("")
        if locked:
            (self.state / locked).write_text("")
        q = shlex.quote(str(self.state))
        stubs = {m: MANAGER_STUB for m in managers}
        if "apt-get" in managers:
            stubs["dpkg-query"] = DPKG_QUERY_STUB
        if set(managers) - {"apt-get"}:
            stubs["rpm"] = RPM_STUB
        for name, text in stubs.items():
            (self.bin / name).write_text(text.format(state=q))
            (self.bin / name).chmod(0o755)
        for tool in TOOLS:
            (self.tools / tool).symlink_to(shutil.which(tool, path="/usr/bin:/bin"))

    def run(self, *args):
        env = {"PATH": f"{self.bin}:{self.tools}", "LC_ALL": "C"}
        return subprocess.run([str(PM), *map(str, args)], env=env, capture_output=True, text=True, timeout=60)

    def calls(self):
        return (self.state / "calls").read_text().splitlines()

    def installed(self):
        return set((self.state / "installed").read_text().split())


ALL = ["coreutils", "procps", "kmod", "lsof"]


@pytest.mark.parametrize("managers, installed, codename, out", [
    (["apt-get"], [], "kestrix", "m coreutils\nm procps\no kmod\no lsof\n"),
    (["apt-get"], ALL, "kestrix", ""),
    (["apt-get"], ["coreutils", "procps", "lsof"], "kestrix", "o kmod\n"),
    (["apt-get"], ["procps"], "xenkestrix", "m coreutils\no lsof\n"),
    (["dnf"], ["coreutils"], "kestrix", "m procps\no kmod\no lsof\n"),
    (["yum"], ALL, "kestrix", ""),
    (["zypper"], ["coreutils", "procps"], "xenkestrix", "o lsof\n"),
])
def test_check_lists_missing_packages_mandatory_first(tmp_path, managers, installed, codename, out):
    m = Machine(tmp_path, managers, installed)
    r = m.run("--check", codename)
    assert (r.returncode, r.stdout) == (0, out), r.stderr
    assert m.calls() == []  # a check installs nothing


def test_first_manager_on_path_is_used(tmp_path):
    # apt-get comes first: its query tool, not rpm, answers.
    m = Machine(tmp_path, ["dnf", "apt-get"], installed=[])
    (m.bin / "rpm").write_text("#!/bin/sh\nexit 0\n")
    r = m.run("--check", "kestrix")
    assert r.stdout.startswith("m coreutils\n")


@pytest.mark.parametrize("action", [["--check", "kestrix"], ["--install", "kestrix"]])
def test_no_package_manager_gives_124_and_the_mandatory_list(tmp_path, action):
    m = Machine(tmp_path, managers=())
    r = m.run(*action)
    assert (r.returncode, r.stdout) == (124, "m coreutils\nm procps\n")


@pytest.mark.parametrize("managers, installed, unavailable, locked, status, out, runs", [
    # everything installs
    (["apt-get"], [], [], None, 0, "",
     ["apt-get install -y -q --no-install-recommends coreutils procps",
      "apt-get install -y -q --no-install-recommends kmod",
      "apt-get install -y -q --no-install-recommends lsof"]),
    # nothing missing: the manager is not run at all
    (["apt-get"], ALL, [], None, 0, "", []),
    # an optional package that cannot be had is reported, after one try
    # with fresh package lists
    (["apt-get"], ["coreutils", "procps", "kmod"], ["lsof"], None, 0, "o lsof\n",
     ["apt-get install -y -q --no-install-recommends lsof", "apt-get update -q",
      "apt-get install -y -q --no-install-recommends lsof"]),
    # a mandatory package that cannot be had fails the run
    (["apt-get"], ["coreutils"], ["procps"], None, 1, "m procps\n",
     ["apt-get install -y -q --no-install-recommends procps", "apt-get update -q",
      "apt-get install -y -q --no-install-recommends procps"]),
    (["dnf"], [], ["coreutils"], None, 1, "m coreutils\nm procps\n",
     ["dnf install -y coreutils procps"]),
    (["zypper"], ["coreutils", "procps", "lsof"], [], None, 0, "",
     ["zypper --non-interactive install kmod"]),
    # another package manager holds the lock
    (["apt-get"], [], [], "locked", 123, "", ["apt-get install -y -q --no-install-recommends coreutils procps"]),
    (["apt-get"], ["coreutils", "procps"], [], "locked", 123, "", ["apt-get install -y -q --no-install-recommends kmod"]),
    (["zypper"], [], [], "locked", 123, "", ["zypper --non-interactive install coreutils procps"]),
    (["yum"], [], [], "locked", 123, "", ["yum install -y coreutils procps"]),
    # a lock that cannot be taken for want of rights is no reason to retry
    (["apt-get"], ["coreutils"], [], "denied", 1, "m procps\n",
     ["apt-get install -y -q --no-install-recommends procps", "apt-get update -q",
      "apt-get install -y -q --no-install-recommends procps"]),
])
def test_install(tmp_path, managers, installed, unavailable, locked, status, out, runs):
    m = Machine(tmp_path, managers, installed, unavailable, locked)
    log = tmp_path / "the log's $(path)"
    r = m.run("--install", "kestrix", "--logfile", log)
    assert (r.returncode, r.stdout) == (status, out), r.stderr
    assert m.calls() == runs
    if status == 0:
        assert m.installed() | set(out.split()[1::2]) >= set(ALL)
    if runs:
        text = log.read_text()
        assert re.search(STAMP + r"pm\.sh: ", text)
        assert f"{managers[0]} exit status" in text
        # The manager's own output goes to the log, never to standard output.
        assert ("Setting up" in text or "lock" in text or "Unable to locate" in text)


@pytest.mark.parametrize("args", [
    ["--check", "nosuch"], ["--install", "nosuch"], ["--check"], ["--bogus", "kestrix"],
    ["--install", "kestrix", "--logfile"],
])
def test_bad_arguments_fail_without_a_list(tmp_path, args):
    m = Machine(tmp_path)
    r = m.run(*args)
    assert r.returncode not in (0, 123, 124) and r.stdout == ""
    assert m.calls() == []
