"""Crash consistency of the back end: an installation, an upgrade, a removal
keeping the configuration, an installation over it and a removal are each
killed by SIGKILL at many points, chosen by system call (strace's fault
injection). After each kill the next run of the
back end must leave the host exactly as it was before or after the killed run
(every product file's presence, content and mode, and the installed
manifest), and the run after it must do its own job.

The whole test runs inside one private host: this file, run as a program
there, plays every run and reports what it found."""

import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
PRODUCT = ["/opt/corvane-kestrix-agent", "/etc/corvane-kestrix-agent", "/usr/share/corvane-kestrix-agent",
           "/var/lib/corvane-kestrix-agent"]
FILES = 300

# The system calls at which a run is killed, and how many points of each,
# spread from the first call to the last.
KILL_AT = {"openat": 3, "write": 2, "mkdir": 1, "link": 2, "rename": 4, "renameat": 2, "unlink": 2,
           "unlinkat": 1, "rmdir": 1, "fchmod": 1, "syncfs": 2, "fsync": 2}


def make_package(root: Path, version: str) -> Path:
    """A product of a few hundred files in three directories, and a
    configuration file."""
    lines = [f"product corvane-kestrix-agent {version}", "[program]", "dir 0755 /opt/corvane-kestrix-agent"]
    payload = []
    for sub in "abc":
        lines.append(f"dir 0755 /opt/corvane-kestrix-agent/{sub}")
    for i in range(FILES):
        rel = f"payload/{'abc'[i % 3]}/f{i:03d}"
        payload.append((rel, f"/opt/corvane-kestrix-agent/{rel[8:]}", f"{version} file {i}\n" * (1 + i % 7)))
    payload.append(("payload/agent.conf", "/etc/corvane-kestrix-agent/agent.conf", f"default {version}\n"))
    for n, (rel, target, content) in enumerate(payload):
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(content)
        if n == FILES:
            lines += ["[config]", "dir 0755 /etc/corvane-kestrix-agent"]
        digest = hashlib.sha256(content.encode()).hexdigest()
        lines.append(f"file {'0755' if n % 5 == 0 else '0644'} {rel} {target} sha256={digest}")
    (root / "Manifest.kestrix").write_text("\n".join(lines + ["end", ""]))
    return root / "Manifest.kestrix"


# Inside the private host.

def snapshot():
    """Every product path with its kind, mode and content; and the back
    end's state directory apart."""
    def entry(p):
        st = os.lstat(p)
        kind = "d" if stat.S_ISDIR(st.st_mode) else "l" if stat.S_ISLNK(st.st_mode) else "f"
        data = hashlib.sha256(open(p, "rb").read()).hexdigest() if kind == "f" else ""
        return [kind, oct(st.st_mode & 0o7777), data]
    tree = {}
    for top in PRODUCT[:-1]:
        if os.path.lexists(top):
            tree[top] = entry(top)
            for d, dirs, files in os.walk(top):
                for n in dirs + files:
                    tree[os.path.join(d, n)] = entry(os.path.join(d, n))
    state = sorted(os.listdir(PRODUCT[-1])) if os.path.isdir(PRODUCT[-1]) else []
    return tree, state


def save(dest: Path):
    for top in PRODUCT:
        if os.path.lexists(top):
            shutil.copytree(top, dest / top[1:], symlinks=True)


def restore(src: Path):
    for top in PRODUCT:
        shutil.rmtree(top, ignore_errors=True)
        if os.path.lexists(src / top[1:]):
            shutil.copytree(src / top[1:], top, symlinks=True)


def back_end(cli, args, strace=()):
    env = dict(os.environ)
    if strace and "ASAN_OPTIONS" in env:
        # LeakSanitizer cannot work in a traced process; the untraced runs keep it.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return subprocess.run([*strace, cli, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=env).returncode


def syscall_counts(cli, args, table: Path) -> dict:
    """How often an uninterrupted run makes each system call."""
    back_end(cli, args, ["strace", "-qq", "-c", "-o", str(table)])
    counts = {}
    for line in table.read_text().splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[3].isdigit():
            counts[parts[-1]] = int(parts[3])
    return counts


def spread(count, k):
    if k == 1:
        return [max(1, count // 2)]
    return sorted({1 + round(i * (count - 1) / (k - 1)) for i in range(k)})


def differences(tree, other):
    return [k for k in sorted(set(tree) | set(other)) if tree.get(k) != other.get(k)][:5]


def play(cli: str, work: Path, runs) -> dict:
    """Plays each run from the host after the previous one, killed at each
    chosen point, then recovered and run again; returns the findings."""
    log = ["--verbose", "--progress", "--logfile=/var/log/cli.log"]
    saved, snaps = [], []
    for n, (_, args) in enumerate(runs + [("", None)]):
        saved.append(work / f"state{n}")
        saved[-1].mkdir()
        save(saved[-1])
        snaps.append(snapshot()[0])
        if args and back_end(cli, log + args) != 0:
            return {"points": 0, "faults": [f"run {n} failed without a kill"]}
    points, faults = 0, []
    for n, (name, args) in enumerate(runs):
        before, after = snaps[n], snaps[n + 1]
        restore(saved[n])
        counts = syscall_counts(cli, log + args, work / "counts")
        for call, k in KILL_AT.items():
            for when in spread(counts[call], k) if counts.get(call) else []:
                where = f"{name}, killed at {call} #{when}"
                restore(saved[n])
                inject = ["strace", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                          "-e", f"inject={call}:signal=KILL:when={when}"]
                status = back_end(cli, log + args, inject)
                if status == 0:
                    continue  # the run made fewer such calls this time (progress lines go by time)
                if status not in (-9, 128 + 9):
                    faults.append(f"{where}: not killed (status {status})")
                    continue
                back_end(cli, log + ["--verify", INSTALLED])  # the next run; it recovers first
                mid, state = snapshot()
                again = back_end(cli, log + args)
                final = snapshot()[0]
                points += 1
                if mid not in (before, after):
                    faults.append(f"{where}: neither before nor after; differs from before at "
                                  f"{differences(mid, before)}, from after at {differences(mid, after)}")
                if [s for s in state if s not in ("lock", "record")]:
                    faults.append(f"{where}: left {state} in the state directory")
                if final != after or (again != 0 and mid != after):
                    faults.append(f"{where}: the next run did not do its job (status {again}); "
                                  f"differs from after at {differences(final, after)}")
    return {"points": points, "faults": faults}


def test_killed_runs_leave_the_host_before_or_after(tmp_path, capsys):
    from kestrix import IN_NAMESPACE, PACKAGE_DIR

    pkgs = [make_package(tmp_path / f"pkg{v}", v) for v in ("1.0.0.0", "1.0.0.1")]
    (tmp_path / "work").mkdir()
    # The private host's layers in memory: a kill does not depend on the
    # disk, and the many syncs of the runs then cost nothing on a machine
    # whose disk is shared with other work. The memory is mounted below the
    # host rather than as an overlay over it, which the kernel would refuse
    # where this machine's directories are overlays already.
    state = tmp_path / "host"
    state.mkdir()
    argv = ["/usr/bin/python3", __file__, PACKAGE_DIR / "installer-cli", tmp_path / "work", *pkgs]
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount -t tmpfs -o mode=0755 tmpfs "$2" && exec "$@"', "sh",
                        IN_NAMESPACE, state, *argv], capture_output=True, text=True, timeout=600,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stdout + r.stderr
    found = json.loads(r.stdout)
    assert found["faults"] == []
    with capsys.disabled():
        print(f"\ncrash consistency: {found['points']} kill points, each followed by a clean recovery")
    assert found["points"] >= 40


if __name__ == "__main__":
    cli, work, pkg1, pkg2 = sys.argv[1:5]
    runs = [("install", ["-i", pkg1]),
            ("upgrade", ["-u", pkg2]),
            ("removal keeping the configuration", ["-e", "--skip-sections", "config", INSTALLED]),
            ("installation over the configuration", ["-i", pkg1]),
            ("removal", ["-e", INSTALLED])]
    print(json.dumps(play(cli, Path(work), runs)))
