"""The real package managers apt-get, dnf, yum and zypper in private hosts,
for the package-manager script: small packages and local repositories built
by the tests (rpmbuild and createrepo_c; dpkg-deb and dpkg-scanpackages),
and per host a private mount and network namespace in which only the
manager under test is on PATH.

The test packages, in both formats:
  ktest-core    mandatory (the rpm is ktest-core-ng, which provides
                ktest-core, as procps-ng provides procps)
  ktest-extra   optional
  ktest-broken  its pre-installation script fails
  ktest-hold    its pre-installation script makes /run/ktest-hold.held and
                waits for /run/ktest-hold.release: the installation that
                runs it holds its manager's lock meanwhile
"""

import os
import select
import shutil
import subprocess
import time
from pathlib import Path

from kestrix import IN_NAMESPACE

MANAGERS = ["apt-get", "dnf", "yum", "zypper"]
FAMILY = {"apt-get": "deb", "dnf": "rpm", "yum": "rpm", "zypper": "rpm"}
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
HELD = "/run/ktest-hold.held"
RELEASE = "/run/ktest-hold.release"

# How each manager installs a package on its own, as an administrator would.
INSTALL = {
    "apt-get": ["apt-get", "install", "-y", "-q"],
    "dnf": ["dnf", "install", "-y"],
    "yum": ["yum", "install", "-y"],
    "zypper": ["zypper", "--non-interactive", "install"],
}

RPM_SPEC = r"""
Name: ktest
Version: 1
Release: 1
Summary: Test packages
License: MIT
BuildArch: noarch
%description
Test packages.

%package -n ktest-core-ng
Summary: mandatory
Provides: ktest-core
%description -n ktest-core-ng
mandatory

%package -n ktest-extra
Summary: optional
%description -n ktest-extra
optional

%package -n ktest-broken
Summary: fails to install
%description -n ktest-broken
fails to install

%package -n ktest-hold
Summary: holds its manager's lock
%description -n ktest-hold
holds its manager's lock

%install
mkdir -p %{buildroot}/usr/share/ktest
for p in core-ng extra broken hold; do echo $p > %{buildroot}/usr/share/ktest/$p; done

%files -n ktest-core-ng
/usr/share/ktest/core-ng
%files -n ktest-extra
/usr/share/ktest/extra
%files -n ktest-broken
/usr/share/ktest/broken
%files -n ktest-hold
/usr/share/ktest/hold

# Lua scriptlets: a shell scriptlet would require /bin/sh, which no rpm
# package provides on this Debian machine.
%pre -n ktest-broken -p <lua>
error("ktest-broken refuses to install")

%pre -n ktest-hold -p <lua>
io.open("/run/ktest-hold.held", "w"):close()
for i = 1, 1200 do
    if posix.access("/run/ktest-hold.release") then break end
    rpm.execute("/bin/sleep", "0.1")
end
"""

DEB_PREINST = {
    "ktest-broken": 'echo "ktest-broken refuses to install" >&2\nexit 1\n',
    "ktest-hold": "touch /run/ktest-hold.held\ni=0\n"
                  "while [ ! -e /run/ktest-hold.release ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n",
}


def build_rpm_repo(work: Path) -> Path:
    """The rpm packages and an rpm-md repository of them, in work/repo."""
    top, repo = work / "rpmbuild", work / "repo"
    (work / "ktest.rpmspec").write_text(RPM_SPEC)
    # rpmbuild's own home and database: this machine's are never read.
    env = dict(os.environ, HOME=str(work), LC_ALL="C")
    subprocess.run(["rpmbuild", "-bb", "--quiet", "--nodeps", "--define", f"_topdir {top}",
                    "--define", f"_dbpath {work / 'rpmdb'}", str(work / "ktest.rpmspec")],
                   env=env, check=True, capture_output=True, timeout=300)
    repo.mkdir()
    for rpm in (top / "RPMS" / "noarch").glob("*.rpm"):
        shutil.copy2(rpm, repo)
    subprocess.run(["createrepo_c", "-q", str(repo)], check=True, capture_output=True, timeout=120)
    return repo


def build_deb_repo(work: Path) -> Path:
    """The .deb packages and a flat apt repository of them, in work/repo."""
    repo = work / "repo"
    repo.mkdir()
    for name in ["ktest-core", "ktest-extra", "ktest-broken", "ktest-hold"]:
        root = work / "src" / name
        (root / "DEBIAN").mkdir(parents=True)
        (root / "usr/share/ktest").mkdir(parents=True)
        (root / "usr/share/ktest" / name).write_text(name + "\n")
        (root / "DEBIAN/control").write_text(
            f"Package: {name}\nVersion: 1\nArchitecture: all\n"
            "Maintainer: Kestrix tests <tests@corvane.invalid>\nDescription: test package\n")
        if name in DEB_PREINST:
            (root / "DEBIAN/preinst").write_text("#!/bin/sh\n" + DEB_PREINST[name])
            (root / "DEBIAN/preinst").chmod(0o755)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", str(root), str(repo / f"{name}_1_all.deb")],
                       check=True, capture_output=True, timeout=120)
    index = subprocess.run(["dpkg-scanpackages", "-m", "."], cwd=repo, check=True, capture_output=True,
                           timeout=120).stdout
    (repo / "Packages").write_bytes(index)
    return repo


# Runs inside the new namespaces, as root: private /run and /root, only the
# manager under test on PATH, and the test repository as the only source.
SETUP = r"""
set -eu
manager=$1
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -m 1777 /run/lock
mount -t tmpfs -o mode=0700 tmpfs /root
# Reached through a path that apt's unprivileged user may walk.
mkdir /run/ktest-repo
mount --bind "$2" /run/ktest-repo
repo=/run/ktest-repo
hide="apt-get dnf yum zypper"
case $manager in
apt-get) rm -f /usr/bin/dnf /usr/bin/dnf-3 /usr/bin/zypper ;;
dnf) rm -f /usr/bin/apt-get /usr/bin/zypper ;;
yum) rm -f /usr/bin/apt-get /usr/bin/zypper /usr/bin/dnf; ln -s dnf-3 /usr/bin/yum ;;  # as RHEL 8 and later
zypper) rm -f /usr/bin/apt-get /usr/bin/dnf /usr/bin/dnf-3 ;;
esac
for m in $hide; do
    found=$(command -v "$m" || true)
    if [ "$m" = "$manager" ]; then [ -n "$found" ]; else [ -z "$found" ]; fi ||
        { echo "setup: $m is ${found:-not} on PATH" >&2; exit 1; }
done
if [ "$manager" = apt-get ]; then
    rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
    echo "deb [trusted=yes] file:$repo ./" > /etc/apt/sources.list
else
    # rpm's database where Fedora and openSUSE keep it, not in root's home
    mkdir -p /etc/rpm /etc/yum.repos.d /etc/zypp/repos.d
    echo "%_dbpath /var/lib/rpm" > /etc/rpm/macros
    rm -f /etc/yum.repos.d/* /etc/zypp/repos.d/*
    printf '[ktest]\nname=ktest\nbaseurl=file://%s\ngpgcheck=0\n' "$repo" > /etc/yum.repos.d/ktest.repo
    printf '[ktest]\nname=ktest\nbaseurl=dir://%s\ngpgcheck=0\nautorefresh=1\ntype=rpm-md\n' "$repo" \
        > /etc/zypp/repos.d/ktest.repo
fi
echo ready
read -r _ || true
"""


class ManagerHost:
    """A private host with one real package manager and the test repository.
    The namespaces live as long as their first process, which waits for its
    standard input to close; every command runs in them through nsenter."""

    def __init__(self, state: Path, manager: str, repo: Path, timeout=60.0):
        self.manager = manager
        self.started = []
        state.mkdir(parents=True, exist_ok=True)
        (state / "printk").write_text("4\t4\t1\t7\n")
        self.anchor = subprocess.Popen(
            [str(IN_NAMESPACE), str(state), "unshare", "--net", "sh", "-c", SETUP, "setup", manager, str(repo)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.anchor.stdout], [], [], timeout)
        if not ready or self.anchor.stdout.readline() != "ready\n":
            self.close()
            raise AssertionError(f"the {manager} host did not start: {self.anchor.stderr.read()}")

    def wrap(self, argv, env=None) -> list:
        full = {"PATH": PATH, "HOME": "/root", "LC_ALL": "C", **(env or {})}
        return ["nsenter", "-t", str(self.anchor.pid), "-m", "-n", "--", "env", "-i",
                *[f"{k}={v}" for k, v in full.items()], *map(str, argv)]

    def run(self, argv, env=None, timeout=300) -> subprocess.CompletedProcess:
        return subprocess.run(self.wrap(argv, env), capture_output=True, text=True, timeout=timeout)

    def popen(self, argv, env=None, **kw) -> subprocess.Popen:
        p = subprocess.Popen(self.wrap(argv, env), text=True, **kw)
        self.started.append(p)
        return p

    def path(self, p: str) -> Path:
        """A path of this host, as seen from outside it."""
        return Path(f"/proc/{self.anchor.pid}/root{p}")

    def start_holder(self, timeout=120.0) -> subprocess.Popen:
        """An installation by the manager itself that holds its lock until
        release_holder: it waits in ktest-hold's pre-installation script."""
        env = {"DEBIAN_FRONTEND": "noninteractive"}
        holder = self.popen(INSTALL[self.manager] + ["ktest-hold"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        wait_until(lambda: self.path(HELD).exists() or holder.poll() is not None, timeout,
                   f"{self.manager} installing ktest-hold to reach its pre-installation script")
        assert holder.poll() is None, holder.stdout.read()
        return holder

    def release_holder(self, holder: subprocess.Popen, timeout=120.0) -> str:
        self.path(RELEASE).touch()
        out, _ = holder.communicate(timeout=timeout)
        assert holder.returncode == 0, out
        return out

    def close(self):
        if self.anchor.poll() is None:
            try:
                self.path(RELEASE).touch()  # no holder waits for ever
            except OSError:
                pass
        for p in self.started:
            try:
                p.wait(timeout=120)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if self.anchor.stdin:
            self.anchor.stdin.close()
        try:
            self.anchor.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.anchor.kill()
            self.anchor.wait()


def wait_until(predicate, timeout: float, what: str):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def table(path: Path, rows: str) -> Path:
    """A package table for pm.sh (KESTRIX_PM_PACKAGES)."""
    path.write_text(rows)
    return path
