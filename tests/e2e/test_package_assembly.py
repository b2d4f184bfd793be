"""The assembled installation package and its release tarball."""

import gettext
import os
import re
import subprocess
import tarfile

from kestrix import BUILD_DIR, PACKAGE_DIR

NAME = PACKAGE_DIR.name
PROGRAMS = ["bin/install", "installer-cli", "installer/pm.sh", "installer/check_selinux.sh",
            "installer/check_disk_space.sh", "payload/bin/kestrix-agent"]
FILES = ["LICENSE", "Manifest.kestrix", "resources/de/LC_MESSAGES/install.mo"]
ROLE_TARBALL = BUILD_DIR / f"corvane-kestrix-agent-ansible-{NAME.rsplit('-', 1)[1]}.tar.gz"


def test_package_root_holds_every_helper():
    for rel in PROGRAMS:
        assert os.access(PACKAGE_DIR / rel, os.X_OK), rel
    for rel in FILES:
        assert (PACKAGE_DIR / rel).stat().st_size > 0, rel


def test_german_catalogue_translates_the_installers_texts():
    de = gettext.translation("install", localedir=PACKAGE_DIR / "resources", languages=["de"])
    assert de.gettext("Next >") == "Weiter >"
    assert de.gettext("%s is not installed") == "%s ist nicht installiert"


RELEASE = [f"{NAME}.tar.gz", f"{NAME}.debug.tar.gz", "SHA256SUMS"]
# A function of each shipped program, and the source file that defines it.
FUNCTIONS = {"bin/install": ("run_installer", "installer_main.cpp"), "installer-cli": ("main", "main.cpp")}


def pack_release() -> dict:
    r = subprocess.run(["cmake", "--build", str(BUILD_DIR), "--target", "release_tarball"],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    return {name: (BUILD_DIR / name).read_bytes() for name in RELEASE}


def test_release_tarball_holds_the_package():
    pack_release()
    with tarfile.open(BUILD_DIR / f"{NAME}.tar.gz") as tar:
        members = {m.name: m for m in tar.getmembers()}
        readme = tar.extractfile(f"{NAME}/README").read().decode()
    for rel in PROGRAMS + FILES:
        assert f"{NAME}/{rel}" in members, rel
    for rel in PROGRAMS:
        assert members[f"{NAME}/{rel}"].mode & 0o111, rel
    assert all(m.uid == 0 and m.gid == 0 for m in members.values())
    assert readme.startswith(f"{NAME}\n"), readme
    for said in ["ssh-keygen -Y verify", "sha256sum -c SHA256SUMS", "./bin/install -i"]:
        assert said in readme, said


def test_release_packs_to_the_same_bytes():
    first = pack_release()
    # The package's directories as a later build would leave them: packed
    # again, nothing of the time of packing or building gets in.
    for dir in [PACKAGE_DIR, PACKAGE_DIR / "bin"]:
        os.utime(dir, (1e9, 1e9))
    assert pack_release() == first
    with tarfile.open(BUILD_DIR / f"{NAME}.tar.gz") as tar:
        assert len({m.mtime for m in tar.getmembers()}) == 1


def test_role_packs_to_the_same_bytes():
    def pack():
        r = subprocess.run(["cmake", "--build", str(BUILD_DIR), "--target", "ansible_tarball"],
                           capture_output=True, text=True, timeout=600)
        assert r.returncode == 0, r.stdout + r.stderr
        return ROLE_TARBALL.read_bytes()

    first = pack()
    assert pack() == first
    with tarfile.open(ROLE_TARBALL) as tar:
        members = tar.getmembers()
    assert len({m.mtime for m in members}) == 1
    assert {(m.uid, m.gid) for m in members} == {(0, 0)}
    assert {m.mode for m in members if m.isfile()} <= {0o644, 0o755}
    assert any(m.name.endswith("/roles/kestrix_agent/tasks/main.yml") for m in members)


def test_debug_tarball_has_line_information_for_each_program(tmp_path):
    pack_release()
    with tarfile.open(BUILD_DIR / f"{NAME}.debug.tar.gz") as tar:
        members = {m.name: m for m in tar.getmembers() if m.isfile()}
        tar.extractall(tmp_path)
    assert sorted(members) == sorted(f"{NAME}/{prog}.debug" for prog in FUNCTIONS)
    assert {m.mode for m in members.values()} == {0o644}
    for prog, (function, source) in FUNCTIONS.items():
        debug = tmp_path / NAME / f"{prog}.debug"
        r = subprocess.run(["gdb", "-batch", "-nx", "-ex", f"info line {function}", str(debug)],
                           capture_output=True, text=True, timeout=120)
        assert re.search(rf"^Line \d+ of \"[^\"]*/{re.escape(source)}\"", r.stdout, re.M), r.stdout + r.stderr
