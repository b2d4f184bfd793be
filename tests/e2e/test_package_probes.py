"""The SELinux and disk-space probes of the reference package, and the
shell scripts' lint."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR

SCRIPTS = Path(__file__).resolve().parents[2] / "package" / "root"
SELINUX = PACKAGE_DIR / "installer" / "check_selinux.sh"
BASIC = "/usr/bin:/bin"


@pytest.mark.parametrize("enforce, getenforce, status", [
    ("1\n", None, 0),
    ("0\n", None, 1),
    ("0\n", "Enforcing", 1),      # the kernel's flag wins
    (None, "Enforcing", 0),
    (None, "Permissive", 1),
    (None, "Disabled", 1),
    (None, None, 1),              # no SELinux at all
])
def test_selinux_probe(tmp_path, enforce, getenforce, status):
    fs = tmp_path / "selinuxfs"
    fs.mkdir()
    if enforce is not None:
        (fs / "enforce").write_text(enforce)
    stubs = tmp_path / "bin"
    stubs.mkdir()
    if getenforce is not None:
        (stubs / "getenforce").write_text(f"#!/bin/sh\necho {getenforce}\n")
        (stubs / "getenforce").chmod(0o755)
    env = {"PATH": f"{stubs}:{BASIC}", "SELINUXFS": str(fs)}
    r = subprocess.run([SELINUX], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == status, r.stdout + r.stderr


def disk_package(root: Path, size: int, target: str) -> Path:
    """A package whose manifest lists one file of `size` bytes."""
    (root / "installer").mkdir(parents=True)
    shutil.copy2(PACKAGE_DIR / "installer" / "check_disk_space.sh", root / "installer")
    with open(root / "payload", "wb") as f:
        f.truncate(size)
    (root / "Manifest.kestrix").write_text(f"[program]\nfile 0644 payload {target}\n")
    return root


SMALL_FS = "/opt/corvane-kestrix-agent"


@pytest.mark.parametrize("size, target, status", [
    (2 << 20, SMALL_FS + "/lib/${kversion}/big", 2),   # a directory still to be made
    (2 << 20, SMALL_FS + "/big", 2),
    (64 << 10, SMALL_FS + "/big", 0),
    (2 << 20, "/opt/elsewhere/big", 0),                # another file system, with room
])
def test_disk_space_probe_on_a_small_file_system(host, tmp_path, size, target, status):
    pkg = disk_package(tmp_path / "pkg", size, target)
    script = (f"mkdir -p {SMALL_FS} && mount -t tmpfs -o size=1m tmpfs {SMALL_FS} && "
              "./installer/check_disk_space.sh")
    r = host.run(["sh", "-c", script], cwd=pkg)
    assert r.returncode == status, r.stdout + r.stderr
    if status == 2:
        assert r.stdout.count("\n") == 1 and r.stderr == ""
        assert r.stdout.startswith("Not enough disk space")
        assert SMALL_FS in r.stdout
    else:
        assert r.stdout == ""


def test_disk_space_probe_passes_the_real_package_here(host):
    r = host.run(["./installer/check_disk_space.sh"], cwd=PACKAGE_DIR)
    assert (r.returncode, r.stdout) == (0, "")


def test_disk_space_probe_without_a_manifest_gives_no_verdict(tmp_path):
    r = subprocess.run([PACKAGE_DIR / "installer" / "check_disk_space.sh"], cwd=tmp_path,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode not in (0, 2)


def test_shell_scripts_pass_shellcheck():
    scripts = sorted(SCRIPTS.glob("installer/*.sh")) + [SCRIPTS / "payload/bin/kestrix-agent"]
    r = subprocess.run(["shellcheck", "--shell=sh", *map(str, scripts)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
