"""The back end's runs of an upgrade, one by one, in a private host: the
package check that changes nothing, a removal whose backups are held, the
installation that commits it or brings the old version back, any other run
that finds it held, manifests with control characters, and a recovery that
cannot complete."""

import shutil
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, refresh_digests

KVERSION = "6.1.0-test"
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
AGENT = "/opt/corvane-kestrix-agent/bin/kestrix-agent"
REMOVE_HELD = ["-e", "--skip-sections", "config", "--hold-backups"]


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
    assert state(host) == (["lock"], [])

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
        assert state(host) == (["lock"], [])


def test_held_removal_is_committed_by_the_installation(installed, packages, log):
    host = installed
    assert cli(host, packages["old"], *REMOVE_HELD, log=log, manifest=INSTALLED).returncode == 0
    assert not host.is_installed()
    names, own = state(host)
    assert names == ["held", "lock"] and own and set(own) == {".held"}
    assert cli(host, packages["new"], "-i", "--commit-held", log=log).returncode == 0
    assert version(host) == "Corvane Kestrix Agent 1.0.0.1\n"
    assert state(host) == (["lock"], [])
    assert cli(host, packages["new"], "--verify", log=log, manifest=INSTALLED).returncode == 0


@pytest.mark.parametrize("next_run", [
    ["--verify"],                      # any other run restores the held version first
    ["-i"],                            # an installation without --commit-held, too
])
def test_held_removal_found_by_another_run_brings_the_old_version_back(installed, packages, log, next_run):
    host = installed
    assert cli(host, packages["old"], *REMOVE_HELD, log=log, manifest=INSTALLED).returncode == 0
    manifest = INSTALLED if next_run == ["--verify"] else "Manifest.kestrix"
    assert cli(host, packages["old"], *next_run, log=log, manifest=manifest).returncode == 0
    assert "restoring the version that an unfinished upgrade had taken away" in log.read_text()
    assert version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert state(host) == (["lock"], [])


def test_failing_installation_restores_the_held_removal(installed, packages, log, tmp_path):
    host = installed
    broken = tmp_path / "broken"
    shutil.copytree(packages["new"], broken, symlinks=True)
    (broken / "payload/share/VERSION").write_text("changed after the digests\n")
    assert cli(host, packages["old"], *REMOVE_HELD, log=log, manifest=INSTALLED).returncode == 0
    r = cli(host, broken, "-i", "--commit-held", log=log)
    assert r.returncode == 1 and "digest mismatch" in r.stderr
    assert version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert host.is_installed()
    assert state(host) == (["lock"], [])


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


def test_recovery_that_cannot_complete_says_what_and_what_to_do(installed, packages, log):
    host = installed
    assert cli(host, packages["old"], *REMOVE_HELD, log=log, manifest=INSTALLED).returncode == 0
    # The agent's directory read-only for this run: the held version cannot come back.
    ro = ["sh", "-c", "mount --bind /opt/corvane-kestrix-agent/bin /opt/corvane-kestrix-agent/bin && "
                      "mount -o remount,bind,ro /opt/corvane-kestrix-agent/bin && exec \"$@\"", "ro"]
    r = cli(host, packages["old"], "--verify", log=log, manifest=INSTALLED, wrap=ro)
    assert r.returncode == 1
    assert f"could not restore {AGENT} (its old content is /opt/corvane-kestrix-agent/bin/.kestrix-" in r.stderr
    assert "Read-only file system" in r.stderr
    assert "put the backup back or take away what is in the way, then run the installer again" in r.stderr
    # Once the cause is gone, the next run finishes the recovery.
    assert cli(host, packages["old"], "--verify", log=log, manifest=INSTALLED).returncode == 0
    assert version(host) == "Corvane Kestrix Agent 1.0.0.0\n"
    assert state(host) == (["lock"], [])
