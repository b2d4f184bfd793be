"""The back end's package check before an upgrade, in a private host: it
changes nothing and names what is wrong; manifests with control characters
are refused before any change."""

import shutil
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, refresh_digests

KVERSION = "6.1.0-test"
AGENT = "/opt/corvane-kestrix-agent/bin/kestrix-agent"


def cli(host, pkg, *args, log, manifest="Manifest.kestrix", wrap=()):
    argv = [*wrap, Path(pkg) / "installer-cli", f"--logfile={log}", f"--define=kversion={KVERSION}", *args, manifest]
    return host.run(argv, cwd=pkg)


def copy_package(dest: Path, version: str) -> Path:
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True)
    (dest / "payload/share/VERSION").write_text(version + "\n")
    refresh_digests(dest)
    return dest


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    root = tmp_path_factory.mktemp("packages")
    return {"old": copy_package(root / "old", "1.0.0.0"), "new": copy_package(root / "new", "1.0.0.1")}


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install.log"


def version(host):
    return host.run([AGENT, "--version"]).stdout


def state(host):
    """The back end's state directory and its own files beside targets."""
    r = host.run(["sh", "-c", "ls -A /var/lib/corvane-kestrix-agent; echo --; find /opt/corvane-kestrix-agent "
                              "/etc/corvane-kestrix-agent /usr/share/corvane-kestrix-agent -name '.kestrix-*' "
                              "2>/dev/null; true"])
    names, own = r.stdout.split("--\n")
    return names.split(), sorted(Path(p).suffix for p in own.split())


@pytest.fixture
def installed(host, packages, log):
    assert cli(host, packages["old"], "-i", log=log).returncode == 0
    return host


def test_check_changes_nothing_and_names_what_is_wrong(installed, packages, log, tmp_path):
    host = installed
    assert cli(host, packages["new"], "--check", log=log).returncode == 0
    assert version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert state(host) == (["lock", "record"], [])

    cases = {
        "damaged": lambda p: (p / "payload/share/VERSION").write_text("1.0.0.2\n"),
        "missing": lambda p: (p / "payload/bin/kestrix-agent").unlink(),
        "not a file": lambda p: ((p / "payload/share/VERSION").unlink(), (p / "payload/share/VERSION").mkdir()),
    }
    expected = {"damaged": "digest mismatch: ", "missing": "payload/bin/kestrix-agent",
                "not a file": "payload/share/VERSION"}
    for name, spoil in cases.items():
        pkg = tmp_path / name
        shutil.copytree(packages["new"], pkg, symlinks=True)
        spoil(pkg)
        r = cli(host, pkg, "--check", log=log)
        assert r.returncode == 1, name
        assert r.stderr.startswith("installer-cli: ") and expected[name] in r.stderr, (name, r.stderr)
        assert version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
        assert state(host) == (["lock", "record"], [])


@pytest.mark.parametrize("char", [b"\0", b"\x01", b"\x1b", b"\x7f"])
def test_control_character_in_a_manifest_is_refused_before_any_change(host, packages, log, tmp_path, char):
    pkg = tmp_path / "pkg"
    shutil.copytree(packages["new"], pkg, symlinks=True)
    manifest = pkg / "Manifest.kestrix"
    manifest.write_bytes(manifest.read_bytes().replace(b"/opt/corvane-kestrix-agent/share/VERSION",
                                                       b"/opt/corvane-kestrix-agent/share/VER" + char + b"SION"))
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 1
    assert f"a control character (0x{char[0]:02x}) in the text; refused" in r.stderr
    assert not host.is_installed()
    assert state(host) == (["lock"], [])
    assert cli(host, packages["new"], "-i", log=log).returncode == 0
