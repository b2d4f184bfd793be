"""The assembled installation package and its release tarball."""

import gettext
import os
import subprocess
import tarfile

from kestrix import BUILD_DIR, PACKAGE_DIR

NAME = PACKAGE_DIR.name
PROGRAMS = ["bin/install", "installer-cli", "installer/pm.sh", "installer/check_selinux.sh",
            "installer/check_disk_space.sh", "payload/bin/kestrix-agent"]
FILES = ["LICENSE", "Manifest.kestrix", "resources/de/LC_MESSAGES/install.mo"]


def test_package_root_holds_every_helper():
    for rel in PROGRAMS:
        assert os.access(PACKAGE_DIR / rel, os.X_OK), rel
    for rel in FILES:
        assert (PACKAGE_DIR / rel).stat().st_size > 0, rel


def test_german_catalogue_translates_the_installers_texts():
    de = gettext.translation("install", localedir=PACKAGE_DIR / "resources", languages=["de"])
    assert de.gettext("Next >") == "Weiter >"
    assert de.gettext("%s is not installed") == "%s ist nicht installiert"


def test_release_tarball_holds_the_package():
    r = subprocess.run(["cmake", "--build", str(BUILD_DIR), "--target", "release_tarball"],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    with tarfile.open(BUILD_DIR / f"{NAME}.tar.gz") as tar:
        members = {m.name: m for m in tar.getmembers()}
    for rel in PROGRAMS + FILES:
        assert f"{NAME}/{rel}" in members, rel
    for rel in PROGRAMS:
        assert members[f"{NAME}/{rel}"].mode & 0o111, rel
    assert all(m.uid == 0 and m.gid == 0 for m in members.values())
