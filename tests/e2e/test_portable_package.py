"""The release package on a machine that has nothing but the package: a
chroot holding the unpacked release tarball, a static busybox and one
terminfo entry, in a private mount namespace, so that no shared library,
locale data or catalogue of this machine can serve its programs."""

import hashlib
import os
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest

from kestrix import BUILD_DIR, HERE, PACKAGE_DIR, Terminal

IN_CHROOT = HERE / "in_chroot.sh"
PROGRAMS = ["bin/install", "installer-cli"]
TERM = "screen"  # what the harness's tmux panes emulate
KVERSION = "6.1.0-test"

pytestmark = pytest.mark.skipif(os.environ.get("KESTRIX_STATIC", "ON") == "OFF",
                                reason="this build links the programs against shared libraries")


def terminfo_entry(name):
    for d in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"):
        p = Path(d) / name[0] / name
        if p.is_file():
            return p
    raise AssertionError(f"no terminfo entry for {name} on this machine")


def release_package(dest: Path) -> Path:
    """The release tarball unpacked into `dest`, after checking its sums and
    that its programs are stripped with a link to their debug file."""
    r = subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "release_tarball"],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    tarball = BUILD_DIR / f"{PACKAGE_DIR.name}.tar.gz"
    sums = dict(reversed(line.split("  ", 1)) for line in (tarball.parent / "SHA256SUMS").read_text().splitlines())
    debug = tarball.with_name(tarball.name.replace(".tar.gz", ".debug.tar.gz"))
    for f in (tarball, debug):
        assert sums[f.name] == hashlib.sha256(f.read_bytes()).hexdigest(), f"{f.name} does not match SHA256SUMS"
    with tarfile.open(tarball) as t:
        t.extractall(dest)
    pkg = dest / PACKAGE_DIR.name
    with tarfile.open(debug) as t:
        debug_files = sorted(m.name for m in t.getmembers() if m.isfile())
    assert debug_files == sorted(f"{pkg.name}/{p}.debug" for p in PROGRAMS)
    for prog in PROGRAMS:
        sections = subprocess.run(["readelf", "-S", "-W", pkg / prog], capture_output=True, text=True).stdout
        assert ".debug_info" not in sections and ".symtab" not in sections, f"{prog} is not stripped"
        link = dest / "debuglink"
        subprocess.run(["objcopy", "--dump-section", f".gnu_debuglink={link}", pkg / prog, dest / "scratch"], check=True)
        assert link.read_bytes().startswith(f"{Path(prog).name}.debug\0".encode()), f"{prog} has no debug link"
    return pkg


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    """The chroot: /pkg, /bin/busybox with its shell, one terminfo entry,
    and the empty directories a run writes to."""
    root = tmp_path_factory.mktemp("chroot")
    shutil.move(release_package(tmp_path_factory.mktemp("release")), root / "pkg")
    (root / "bin").mkdir()
    shutil.copy2("/bin/busybox", root / "bin" / "busybox")
    for applet in ("sh", "env", "uname", "cat", "ls"):
        (root / "bin" / applet).symlink_to("busybox")
    entry = root / "usr/share/terminfo" / TERM[0] / TERM
    entry.parent.mkdir(parents=True)
    shutil.copy2(terminfo_entry(TERM), entry)
    for d in ("var/log", "var/lib", "run/lock", "tmp"):
        (root / d).mkdir(parents=True)
    return root


def in_chroot(root, *argv, lang="C"):
    """The command line of `argv` run in the chroot with a bare environment."""
    return [IN_CHROOT, root, "/bin/env", "-i", "PATH=/bin", f"TERM={TERM}", f"LANG={lang}", *argv]


def run(root, *argv, lang="C", cwd="/pkg"):
    cmd = in_chroot(root, "/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", cwd, *argv, lang=lang)
    return subprocess.run(list(map(str, cmd)), capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("prog", PROGRAMS)
def test_programs_need_no_shared_library(root, prog):
    out = subprocess.run(["ldd", root / "pkg" / prog], capture_output=True, text=True)
    assert "not a dynamic executable" in out.stdout + out.stderr


@pytest.mark.parametrize("lang,expected", [
    ("C", "Corvane Kestrix Agent installation"),
    # No locale data of any kind in the chroot but the package's own.
    ("de_DE.UTF-8", "Corvane Kestrix Agent Installation"),
])
def test_version_report(root, lang, expected):
    r = run(root, "bin/install", "--version", lang=lang)
    assert r.returncode == 0, r.stderr
    assert r.stderr.startswith(expected + " "), r.stderr


def test_unattended_installation_by_the_back_end(root):
    r = run(root, "./installer-cli", "--verbose", "--logfile=/var/log/cli.log", "--progress",
            f"--define=kversion={KVERSION}", "-i", "Manifest.kestrix")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "[100%]" in r.stdout
    agent = root / "opt/corvane-kestrix-agent"
    assert (agent / "bin/kestrix-agent").read_bytes() == (root / "pkg/payload/bin/kestrix-agent").read_bytes()
    assert (agent / f"kmodules/{KVERSION}/kestrix_dummy.ko").is_file()
    assert (root / "etc/corvane-kestrix-agent/agent.conf").stat().st_mode & 0o777 == 0o640
    assert (root / "var/log/cli.log").stat().st_size > 0


def test_interactive_screen_in_a_terminal(root):
    """The welcome screen in German, with its frame drawn, then cancelled."""
    with Terminal(in_chroot(root, "/pkg/bin/install", lang="de_DE.UTF-8")) as t:
        t.wait_for("Willkommen beim Corvane Kestrix Agent Installer!", "Mit „Abbrechen“ können Sie", "┌", "┘")
        t.keys("Tab", "Enter")
        t.wait_for("Möchten Sie wirklich abbrechen?")
        t.keys("Tab", "Enter")
        assert t.exit_code() == 10
    assert "Installer started." in (root / "var/log/corvane-kestrix-install.log").read_text()
