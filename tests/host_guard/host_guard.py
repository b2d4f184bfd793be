"""Checks that a whole test run leaves this machine as it found it.

    host_guard.py record STATE_FILE    before the first test
    host_guard.py compare STATE_FILE   after the last one

The tests work in private mount namespaces; this is the check that they
really do. It looks at the package databases, caches and sources of every
package manager the tests drive, the product's own directories and default
log, and the kernel's printk levels: every path's type, mode, size and
modification time, and the content of the dpkg and printk files.
"""

import hashlib
import json
import os
import stat
import sys

WATCHED = [
    "/var/lib/dpkg", "/var/lib/apt", "/var/cache/apt", "/etc/apt",
    "/var/lib/rpm", "/usr/lib/sysimage/rpm", "/var/lib/dnf", "/var/cache/dnf", "/etc/dnf",
    "/etc/yum.repos.d", "/var/cache/yum", "/var/lib/zypp", "/var/cache/zypp", "/etc/zypp",
    # Debian's rpm keeps its database in root's home; the managers' own logs
    # and zypper's lock.
    "/root/.rpmdb", os.path.expanduser("~/.rpmdb"), "/etc/rpm",
    "/var/log/apt", "/var/log/dpkg.log", "/var/log/dnf.log", "/var/log/dnf.librepo.log", "/var/log/dnf.rpm.log",
    "/var/log/hawkey.log", "/var/log/zypper.log", "/var/log/zypp", "/run/zypp.pid",
    "/usr/share/corvane-kestrix-agent", "/opt/corvane-kestrix-agent", "/etc/corvane-kestrix-agent",
    "/var/lib/corvane-kestrix-agent", "/var/log/corvane-kestrix-install.log",
]
HASHED = ["/var/lib/dpkg/status", "/proc/sys/kernel/printk"]


def describe(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return [stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_size, st.st_mtime_ns]


def snapshot():
    seen = {}
    for top in WATCHED:
        seen[top] = describe(top)
        if seen[top] is None or not os.path.isdir(top) or os.path.islink(top):
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            for name in dirnames + filenames:
                p = os.path.join(dirpath, name)
                seen[p] = describe(p)
    for p in HASHED:
        try:
            with open(p, "rb") as f:
                seen[p + " (content)"] = hashlib.sha256(f.read()).hexdigest()
        except FileNotFoundError:
            seen[p + " (content)"] = None
    return seen


def main():
    what, state = sys.argv[1], sys.argv[2]
    if what == "record":
        with open(state, "w") as f:
            json.dump(snapshot(), f)
        return 0
    with open(state) as f:
        before = json.load(f)
    after = snapshot()
    changed = sorted(p for p in before.keys() | after.keys() if before.get(p) != after.get(p))
    for p in changed[:40]:
        print(f"changed by the test run: {p}: {before.get(p)} -> {after.get(p)}")
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main())
