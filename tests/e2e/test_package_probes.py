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


def disk_package(root: Path, files) -> Path:
    """A package whose manifest lists each (source, size, target) of
    `files`; a size of None leaves the source out."""
    (root / "installer").mkdir(parents=True)
    shutil.copy2(PACKAGE_DIR / "installer" / "check_disk_space.sh", root / "installer")
    lines = ["product corvane-kestrix-agent 1.0.0.0", "[program]"]
    for source, size, target in files:
        (root / source).parent.mkdir(parents=True, exist_ok=True)
        if size is not None:
            with open(root / source, "wb") as f:
                f.truncate(size)
        lines.append(f"file 0644 {source} {target}")
    (root / "Manifest.kestrix").write_text("\n".join(lines + ["end", ""]))
    return root


SMALL_FS = "/opt/corvane-kestrix-agent"
SECOND_FS = "/opt/kestrix-second"
# Names that a shell, sed, awk or a colon-separated output could take for
# something else.
ODD = "-odd:name\\%'\"*&|[x]"


def on_small_file_systems(*argv) -> list:
    """The command, run with 1 MiB tmpfs mounted at SMALL_FS and SECOND_FS."""
    mounts = " && ".join(f"mkdir -p {d} && mount -t tmpfs -o size=1m tmpfs {d}" for d in (SMALL_FS, SECOND_FS))
    return ["sh", "-c", f'{mounts} && exec "$@"', "sh", *argv]


@pytest.mark.parametrize("size, target, status", [
    (2 << 20, SMALL_FS + "/lib/${kversion}/big", 2),   # a directory still to be made
    (2 << 20, SMALL_FS + "/big", 2),
    (64 << 10, SMALL_FS + "/big", 0),
    (2 << 20, "/opt/elsewhere/big", 0),                # another file system, with room
])
def test_disk_space_probe_on_a_small_file_system(host, tmp_path, size, target, status):
    pkg = disk_package(tmp_path / "pkg", [("payload", size, target)])
    r = host.run(on_small_file_systems("./installer/check_disk_space.sh"), cwd=pkg)
    assert r.returncode == status, r.stdout + r.stderr
    if status == 2:
        assert r.stdout.count("\n") == 1 and r.stderr == ""
        assert r.stdout.startswith("Not enough disk space")
        assert SMALL_FS in r.stdout
    else:
        assert r.stdout == ""


KIB600 = 600 << 10  # 601 KiB with the probe's allowance per file; two fill more than 1 MiB


@pytest.mark.parametrize("files, message", [
    # Files that fit one by one, but not together.
    ([("p/a", KIB600, SMALL_FS + "/a"), ("p/b", KIB600, SMALL_FS + "/deep/new/b")],
     f"{SMALL_FS} needs 1202 KB, 1024 KB free"),
    # The same files on two file systems fit.
    ([("p/a", KIB600, SMALL_FS + "/a"), ("p/b", KIB600, SECOND_FS + "/b")], None),
    # Both file systems too small: both named, in the manifest's order.
    ([("p/a", 2 << 20, SECOND_FS + "/a"), ("p/b", KIB600, "/opt/elsewhere/b"), ("p/c", 2 << 20, SMALL_FS + "/c")],
     f"{SECOND_FS} needs 2049 KB, 1024 KB free; {SMALL_FS} needs 2049 KB, 1024 KB free"),
    # One source for two targets counts twice.
    ([("p/a", KIB600, SMALL_FS + "/a"), ("p/a", KIB600, SMALL_FS + "/b")],
     f"{SMALL_FS} needs 1202 KB, 1024 KB free"),
    # Odd characters in sources and targets.
    ([(ODD, 2 << 20, f"{SMALL_FS}/{ODD}/{ODD}")], f"{SMALL_FS} needs 2049 KB, 1024 KB free"),
    # A source that is missing is left to the back end to refuse.
    ([("p/a", KIB600, SMALL_FS + "/a"), ("p/missing", None, SMALL_FS + "/m")], None),
])
def test_disk_space_probe_sums_per_file_system(host, tmp_path, files, message):
    pkg = disk_package(tmp_path / "pkg", files)
    r = host.run(on_small_file_systems("./installer/check_disk_space.sh"), cwd=pkg)
    if message is None:
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    else:
        assert (r.returncode, r.stderr) == (2, ""), r.stdout + r.stderr
        assert r.stdout == f"Not enough disk space for the Corvane Kestrix Agent: {message}.\n"


def test_disk_space_probe_names_a_mount_point_with_blanks(host, tmp_path):
    # A manifest's paths hold no blanks, but a target may lie under a
    # symbolic link to a mount point that does.
    pkg = disk_package(tmp_path / "pkg", [("payload", 2 << 20, "/opt/kestrix-link/new/big")])
    script = ('mkdir -p "/opt/kestrix space" && mount -t tmpfs -o size=1m tmpfs "/opt/kestrix space" && '
              'ln -s "/opt/kestrix space" /opt/kestrix-link && exec ./installer/check_disk_space.sh')
    r = host.run(["sh", "-c", script], cwd=pkg)
    assert (r.returncode, r.stdout) == (
        2, "Not enough disk space for the Corvane Kestrix Agent: /opt/kestrix space needs 2049 KB, 1024 KB free.\n")


@pytest.mark.parametrize("files, code, out", [
    # A known shortage is the verdict; the file system that could not be
    # measured is named with it.
    ([("p/a", 2 << 20, SMALL_FS + "/a"), ("p/b", 1024, SECOND_FS + "/b")], 2,
     f"Not enough disk space for the Corvane Kestrix Agent: {SMALL_FS} needs 2049 KB, 1024 KB free; "
     f"cannot learn the free space of {SECOND_FS}.\n"),
    # Without one there is no verdict.
    ([("p/a", 1024, SMALL_FS + "/a"), ("p/b", 1024, SECOND_FS + "/b")], 1, ""),
])
def test_disk_space_probe_with_a_file_system_it_cannot_measure(host, tmp_path, files, code, out):
    pkg = disk_package(tmp_path / "pkg", files)
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    (stubs / "df").write_text(f'#!/bin/sh\nfor a; do [ "$a" = {SECOND_FS} ] && exit 1; done\n'
                              f'exec {shutil.which("df")} "$@"\n')
    (stubs / "df").chmod(0o755)
    r = host.run(["env", f"PATH={stubs}:{BASIC}", *on_small_file_systems("./installer/check_disk_space.sh")], cwd=pkg)
    assert (r.returncode, r.stdout) == (code, out), r.stderr
    if code == 1:
        assert f"cannot learn the free space of {SECOND_FS}" in r.stderr


def counted_commands(tmp_path: Path) -> tuple:
    """A directory of wrappers for every program in the basic PATH, each
    noting its start in a log before it runs the real one."""
    stubs = tmp_path / "counted"
    stubs.mkdir()
    log = tmp_path / "starts"
    for d in BASIC.split(":"):
        for prog in Path(d).iterdir():
            if prog.name in ("sh", "dash", "bash") or (stubs / prog.name).exists() or not os.access(prog, os.X_OK):
                continue
            (stubs / prog.name).write_text(f'#!/bin/sh\necho {prog.name} >> {log}\nexec {prog} "$@"\n')
            (stubs / prog.name).chmod(0o755)
    return stubs, log


def test_disk_space_probe_starts_no_process_per_file(tmp_path):
    stubs, log = counted_commands(tmp_path)
    starts = {}
    for count in (2, 2000):
        pkg = disk_package(tmp_path / f"pkg{count}", [
            (f"payload/f{i}", 100, str(tmp_path / f"target/d{i % 7}/f{i}")) for i in range(count)])
        log.write_text("")
        r = subprocess.run(["./installer/check_disk_space.sh"], cwd=pkg, env={"PATH": f"{stubs}:{BASIC}"},
                           capture_output=True, text=True, timeout=120)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
        starts[count] = log.read_text().split()
    assert "stat" in starts[2]  # the wrappers do see the probe's programs
    assert len(starts[2000]) <= len(starts[2]) + 3, starts[2000]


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
