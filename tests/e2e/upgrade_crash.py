"""Crash trials of an upgrade, shared by the suite's test and the crash
stress under bench/: two versions of the product whose file sets differ, the
old one installed in a private host, the upgrade (`bin/install -i` of the
new one) started, and every process of it stopped, then killed, at a chosen
moment, as a power loss, the OOM killer or a reboot would end it; then the
next command (`-i`, `-r`, or an interactive start), and a look at what the
host holds.

The host's product is compared with the two versions' manifests, file by
file and by digest: a host holds exactly one version or, after a removal,
nothing; no file of the other version, no file of the back end's own
(`.kestrix-...`), and the administrator's configuration as it was."""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

from kestrix import PACKAGE_DIR, Host, Terminal, descendants, process_alive

INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
CONFIG = "/etc/corvane-kestrix-agent/agent.conf"
PRODUCT_DIRS = ["/opt/corvane-kestrix-agent", "/etc/corvane-kestrix-agent", "/usr/share/corvane-kestrix-agent"]
STATE_DIR = "/var/lib/corvane-kestrix-agent"
KVERSION = os.uname().release  # the installer defines kversion as `uname -r`
OLD, NEW = "1.0.0.0", "1.0.0.1"
PER_DIR = 100
FILE_SIZE = 4 << 10
# Packages this machine has, so that the package step installs nothing.
PM_TABLE = "kestrix m coreutils\nkestrix m procps\n"
EDIT = "# kept by the administrator\n"
COMMANDS = ["-i", "-r", "interactive"]
WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
ACTIONS = "Please select action to perform"
LICENCE = "License Agreement"


def data_files(count: int, version: str):
    """(name, content) of the data files of a version: the old one has files
    0 to count-1; the new one drops the first tenth, has new files for them
    at the end, and changes the next tenth, so that any file left of the
    other version shows."""
    tenth = count // 10
    names = range(count) if version == OLD else range(tenth, count + tenth)
    for i in names:
        changed = version == NEW and i < 2 * tenth
        yield f"d{i // PER_DIR:04d}/f{i:06d}", (f"{i} {'changed' if changed else 'same'}\n".encode() * 512)[:FILE_SIZE]


def make_package(dest: Path, version: str, count: int) -> Path:
    """The reference package as `version` with `count` data files under
    /opt/corvane-kestrix-agent/data, its manifest carrying every digest."""
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True)
    (dest / "payload/share/VERSION").write_text(version + "\n")
    lines = (dest / "Manifest.kestrix").read_text().splitlines()
    lines = [re.sub(r"^product (\S+) \S+$", rf"product \1 {version}", line) for line in lines]
    extra = ["[data]", "dir 0755 /opt/corvane-kestrix-agent/data"]
    dirs = set()
    for name, content in data_files(count, version):
        d = name.split("/")[0]
        if d not in dirs:
            dirs.add(d)
            (dest / "payload/data" / d).mkdir(parents=True)
            extra.append(f"dir 0755 /opt/corvane-kestrix-agent/data/{d}")
        (dest / "payload/data" / name).write_bytes(content)
        extra.append(f"file 0644 payload/data/{name} /opt/corvane-kestrix-agent/data/{name}")
    end = lines.index("end")
    lines[end:end] = extra
    out = []
    for line in lines:
        w = line.split()
        if w and w[0] == "file":
            digest = hashlib.sha256((dest / w[2]).read_bytes()).hexdigest()
            line = " ".join(w[:4] + [f"sha256={digest}"])
        out.append(line)
    (dest / "Manifest.kestrix").write_text("\n".join(out) + "\n")
    return dest


def expected_files(pkg: Path) -> dict:
    """Target -> (mode, digest) of every file a version installs, its
    configuration as the administrator edited it."""
    files = {}
    for line in (pkg / "Manifest.kestrix").read_text().splitlines():
        w = line.split()
        if w and w[0] == "file":
            files[w[3].replace("${kversion}", KVERSION)] = (w[1][-3:], w[4].split("=", 1)[1])
    config = (pkg / "payload/etc/agent.conf").read_bytes() + EDIT.encode()
    files[CONFIG] = (files[CONFIG][0], hashlib.sha256(config).hexdigest())
    return files


# What the host holds, read inside it by this file run as a program.
def look_inside() -> dict:
    files, others, own = {}, [], []
    for top in PRODUCT_DIRS:
        for d, dirs, names in os.walk(top):
            for n in dirs + names:
                p = os.path.join(d, n)
                if n.startswith(".kestrix-"):
                    own.append(p)
                elif os.path.isfile(p) and not os.path.islink(p):
                    with open(p, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    files[p] = (oct(os.lstat(p).st_mode & 0o777)[2:], digest)
                elif not os.path.isdir(p):
                    others.append(p)
    product = ""
    if os.path.isfile(INSTALLED):
        product = next((l.split()[2] for l in open(INSTALLED, errors="replace") if l.startswith("product ")), "?")
    state = sorted(os.listdir(STATE_DIR)) if os.path.isdir(STATE_DIR) else []
    dirs = [top for top in PRODUCT_DIRS if os.path.lexists(top)]
    return {"files": files, "others": others, "own": own, "product": product, "state": state, "dirs": dirs}


def look(host: Host) -> dict:
    r = host.run(["/usr/bin/python3", __file__, "--look"], timeout=600)
    if r.returncode != 0:
        raise RuntimeError(f"cannot look at the host: {r.stderr}")
    found = json.loads(r.stdout)
    found["files"] = {k: tuple(v) for k, v in found["files"].items()}
    return found


def judge(found: dict, versions: dict, allowed) -> str:
    """The version the host holds, one of `allowed` ("old", "new" or
    "none"); or what is wrong, in a line."""
    faults = []
    if found["own"]:
        faults.append(f"{len(found['own'])} files of the back end's own, e.g. {found['own'][0]}")
    if found["others"]:
        faults.append(f"not regular files: {found['others'][:3]}")
    held = "none" if not found["files"] and not found["dirs"] else None
    for name, files in versions.items():
        want = dict(files, **{INSTALLED: None})
        got = {k: (None if k == INSTALLED else v) for k, v in found["files"].items()}
        if got == want and found["product"] == (OLD if name == "old" else NEW):
            held = name
    if held is None:
        faults.append(describe_mix(found, versions))
    elif held not in allowed:
        faults.append(f"holds {held}, not {' or '.join(allowed)}")
    if pending(found) or (held == "none" and "record" in found["state"]):
        faults.append(f"the back end's state directory holds {found['state']}")
    return "; ".join(faults) if faults else held


def pending(found: dict) -> list:
    """The back end's state files beyond its lock and its copy of the
    installed manifest: an operation not yet finished or rolled back."""
    return [s for s in found["state"] if s not in ("lock", "record")]


def describe_mix(found: dict, versions: dict) -> str:
    have = found["files"]
    parts = [f"installed manifest says {found['product'] or 'nothing'}"]
    for name, files in versions.items():
        missing = [k for k in files if k not in have]
        differ = [k for k in files if k in have and have[k] != files[k]]
        foreign = [k for k in have if k not in files and k != INSTALLED]
        parts.append(f"against {name}: {len(missing)} missing, {len(differ)} different, {len(foreign)} not of it")
    return "a mix: " + ", ".join(parts)


# Ending every process of a run at once.
def stop_and_kill(root: int):
    """SIGSTOP to every process of the tree below `root` (until no new one
    shows, so that none forks, reacts to a death or passes a signal on),
    then SIGKILL to all; returns once none of them runs."""
    stopped = set()
    while True:
        tree = [root, *descendants(root)]
        new = [p for p in tree if p not in stopped]
        if not new and all(not process_alive(p) or stopped_state(p) for p in tree):
            break
        for p in new:
            try:
                os.kill(p, signal.SIGSTOP)
            except ProcessLookupError:
                pass
            stopped.add(p)
    for p in stopped:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    end = time.monotonic() + 60
    while any(process_alive(p) for p in stopped):
        if time.monotonic() > end:
            raise RuntimeError("killed processes did not end")
        time.sleep(0.005)


def stopped_state(pid: int) -> bool:
    """Whether the process can no longer do anything of its own: stopped,
    ended, or inside the kernel (D) with the stop pending, which takes hold
    before it returns to its own code. A parent of posix_spawn waits in D
    until its child runs its program, which a stopped child never does."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return text[text.rindex(")") + 2] in "TtZXD"


@dataclass
class Setup:
    """The two versions and what each installs."""
    root: Path
    count: int
    packages: dict = field(default_factory=dict)
    versions: dict = field(default_factory=dict)

    def make(self):
        for name, version in (("old", OLD), ("new", NEW)):
            self.packages[name] = make_package(self.root / name, version, self.count)
            self.versions[name] = expected_files(self.packages[name])
        (self.root / "pm-table").write_text(PM_TABLE)
        return self

    @property
    def env(self) -> dict:
        return dict(os.environ, KESTRIX_PM_PACKAGES=str(self.root / "pm-table"))


def install_old(setup: Setup, host: Host, log: Path):
    """The old version, installed by its back end alone, and its
    configuration edited as an administrator would."""
    pkg = setup.packages["old"]
    r = host.run([pkg / "installer-cli", f"--logfile={log}", f"--define=kversion={KVERSION}", "-i",
                  pkg / "Manifest.kestrix"], timeout=600)
    if r.returncode != 0:
        raise RuntimeError(f"the old version did not install: {r.stdout}{r.stderr}")
    conf = host.upper("etc", "corvane-kestrix-agent/agent.conf")
    conf.write_bytes(conf.read_bytes() + EDIT.encode())


def upgrade(setup: Setup, host: Host, log: Path) -> subprocess.Popen:
    argv = host.wrap([setup.packages["new"] / "bin/install", "-i", "--log-path", log])
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=setup.env)


def timed_upgrade(setup: Setup, host: Host, log: Path) -> float:
    """How long a whole upgrade takes here, uninterrupted."""
    install_old(setup, host, log)
    start = time.monotonic()
    status = upgrade(setup, host, log).wait(timeout=1800)
    elapsed = time.monotonic() - start
    if status != 0:
        raise RuntimeError(f"an uninterrupted upgrade failed with {status}; see {log}")
    outcome = judge(look(host), setup.versions, ["new"])
    if outcome != "new":
        raise RuntimeError(f"an uninterrupted upgrade left {outcome}")
    return elapsed


@dataclass
class Trial:
    seed: int
    command: str
    when: str = ""          # how far into the upgrade the kill came
    after_kill: str = ""    # what the host held then (pending: a journal)
    status: str = ""        # the next command's exit status
    outcome: str = ""       # old, new, none, or what is wrong


def next_command(setup: Setup, host: Host, log: Path, command: str):
    """Runs the next command after the crash; returns (exit status, the
    versions it may leave, a fault seen on the way or "")."""
    pkg = setup.packages["new"]
    if command != "interactive":
        r = host.run([pkg / "bin/install", command, "--log-path", log], env=setup.env, timeout=1800)
        said = (r.stdout + r.stderr).strip().splitlines()
        fault = "" if r.returncode == 0 else f"exit {r.returncode}: {said[-1] if said else ''}"
        return r.returncode, (["new"] if command == "-i" else ["none"]), fault
    # The installer in a terminal: it must see the product installed and
    # offer its actions; the administrator then cancels.
    argv = ["env", f"KESTRIX_PM_PACKAGES={setup.root / 'pm-table'}",
            *host.wrap([pkg / "bin/install", "--log-path", log])]
    with Terminal(argv) as t:
        try:
            result = cancelled_at_the_actions(t)
        except AssertionError as e:
            result = "none", ["old", "new"], " ".join(str(e).split())[:300]
    # A run left on a screen ends with the terminal; the host is looked at
    # once nothing of it runs.
    end = time.monotonic() + 120
    while processes_with(str(log)):
        if time.monotonic() > end:
            raise RuntimeError("the interactive run did not end with its terminal")
        time.sleep(0.01)
    return result


def processes_with(text: str) -> list:
    """The live processes with `text` in their command line."""
    found = []
    for proc in Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and text.encode() in (proc / "cmdline").read_bytes():
                found.append(int(proc.name))
        except OSError:
            pass
    return [p for p in found if process_alive(p)]


def cancelled_at_the_actions(t: Terminal):
    t.wait_for(WELCOME, timeout=300)
    t.keys("Enter")
    screen = t.wait_until(lambda s: ACTIONS in s or LICENCE in s or "Error" in s,
                          "neither the actions nor the licence", timeout=300)
    if ACTIONS not in screen:
        return "none", ["old", "new"], "offered no actions: " + " ".join(screen.split())[:200]
    t.keys("Tab", "Tab", "Enter")
    t.wait_for("Are you sure you want to cancel?")
    t.keys("Tab", "Enter")
    return t.exit_code(timeout=300), ["old", "new"], ""


def after_seconds(delay: float):
    """A moment of the upgrade: `delay` seconds after its start."""
    def wait(run, log):
        start = time.monotonic()
        while run.poll() is None and time.monotonic() - start < delay:
            time.sleep(min(0.005, max(0.0, delay - (time.monotonic() - start))))
        return f"{delay:.3f} s"
    return wait


def log_entries(log: Path) -> int:
    try:
        return log.read_bytes().count(b"\n")
    except FileNotFoundError:
        return 0


def after_entries(count: int):
    """A moment of the upgrade: once it has written `count` log entries (of
    the installer and of the back end)."""
    def wait(run, log):
        start = log_entries(log)
        while run.poll() is None and log_entries(log) - start < count:
            time.sleep(0.002)
        return f"entry {count}"
    return wait


def run_trial(setup: Setup, host: Host, log: Path, trial: Trial, moment) -> Trial:
    """One trial on a fresh host: the upgrade killed at `moment`, a function
    that waits for it, given the run and its log."""
    install_old(setup, host, log)
    run = upgrade(setup, host, log)
    when = moment(run, log)
    if run.poll() is None:
        stop_and_kill(run.pid)
        run.wait()
        trial.when = when
    else:
        trial.when = f"after its end ({run.returncode})"
    found = look(host)
    trial.after_kill = "pending" if pending(found) else \
        judge(found, setup.versions, ["old", "new"])
    status, allowed, fault = next_command(setup, host, log, trial.command)
    trial.status = str(status)
    outcome = judge(look(host), setup.versions, allowed)
    faults = [f for f in (fault and f"the next command: {fault}", outcome if outcome not in allowed else "") if f]
    if str(status) not in ("0", "10") and not fault:
        faults.append(f"the next command exited with {status}")
    trial.outcome = "; ".join(faults) if faults else outcome
    return trial


def broken(trial: Trial) -> bool:
    return trial.outcome not in ("old", "new", "none")


if __name__ == "__main__" and sys.argv[1:] == ["--look"]:
    print(json.dumps(look_inside()))
