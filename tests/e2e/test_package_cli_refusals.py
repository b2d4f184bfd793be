"""The back end installer-cli: manifests, command lines and targets it
refuses before it touches anything."""

import hashlib
import os
import re

import pytest

from kestrix import STAMP
from package_cli import AGENT, BODY, CONFIG, INSTALLED, cli, exists, in_host, manifest
from package_cli import log, pkg  # noqa: F401  (fixtures)


# Manifests that must be refused before any target is touched. The first
# entry of each would be installable.
GOOD = manifest(BODY)


@pytest.mark.parametrize("text, args, status, reason", [
    (manifest(BODY + "file 0644 payload/no-such-file /opt/kx/x\n"), ["-i"], 1, "missing source"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/${nosuch}/x\n"), ["-i"], 1, "no value for ${nosuch}"),
    (manifest(BODY + "file 0644 payload/share/VERSION\n"), ["-i"], 1, "manifest line 4"),
    (manifest(BODY + "file 0644 payload/share/VERSION opt/kx/x\n"), ["-i"], 1, "plain absolute path"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/../x\n"), ["-i"], 1, "plain absolute path"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/" + "d/" * 3000 + "x\n"), ["-i"], 1,
     "plain absolute path"),
    (manifest(BODY + "file 0648 payload/share/VERSION /opt/kx/x\n"), ["-i"], 1, "bad mode"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/VERSION/below\n"), ["-i"], 1,
     "not a directory: /opt/kx/VERSION"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/VERSION\n"), ["-i"], 1, "target listed twice"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/x sha256=" + "0" * 64 + "\n"), ["-i"], 1,
     "digest mismatch: ./payload/share/VERSION (manifest line 4)"),
    (manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/x sha256=0\n"), ["-i"], 1, "64 lower-case hex"),
    (manifest("file 0644 payload/share/VERSION /opt/kx/VERSION\n"), ["-i"], 1, "before the first [section]"),
    ("", ["-i"], 1, "manifest: empty"),
    ("# nothing but a comment\n\n", ["-i"], 1, "manifest: empty"),
    (GOOD[:-len("end\n")], ["-i"], 1, "manifest: truncated"),
    (GOOD[:-len("end\n")] + "file 0644 payload/sha", ["-i"], 1, "manifest line 4"),
    (BODY + "end\n", ["-i"], 1, "not a manifest"),
    (manifest(BODY, product="corvane-other-agent 1.0.0.0"), ["-i"], 1, "a manifest of another product"),
    (manifest(BODY, product="corvane-kestrix-agent 1.0"), ["-i"], 1, "bad product version"),
    (GOOD + "[more]\n", ["-i"], 1, "after the 'end' line"),
    (GOOD, ["-i", "-e"], 2, "bad command line"),
    (GOOD, ["-i", "--verify"], 2, "bad command line"),
    (GOOD, ["--bogus", "-i"], 2, "unknown option: --bogus"),
    (GOOD, ["--lock-wait=soon", "-i"], 2, "--lock-wait needs a number"),
    (GOOD, [], 2, "one of -i"),
])
def test_refused_runs_touch_nothing(host, pkg, log, text, args, status, reason):
    (pkg / "Manifest.kestrix").write_text(text)
    r = cli(host, pkg, *args, log=log)
    assert r.returncode == status, r.stdout + r.stderr
    assert reason in r.stderr
    assert re.search(STAMP + "installer-cli: .*" + re.escape(reason), log.read_text())
    assert not exists(host, "/opt/kx") and not host.is_installed()


@pytest.mark.parametrize("case", ["FIFO source", "FIFO manifest", "directory manifest"])
def test_refused_special_files_do_not_block(host, pkg, log, case):
    """Each would have the back end wait for a writer or read nothing."""
    name, reason = "Manifest.kestrix", "not a regular file"
    if case == "FIFO source":
        os.mkfifo(pkg / "payload/fifo")
        (pkg / name).write_text(manifest(BODY + "file 0644 payload/fifo /opt/kx/fifo\n"))
        reason = "source is not a regular file: ./payload/fifo"
    elif case == "FIFO manifest":
        name = "fifo.kestrix"
        os.mkfifo(pkg / name)
    else:
        name = "dir.kestrix"
        (pkg / name).mkdir()
    r = cli(host, pkg, "-i", log=log, manifest=name, timeout=60)
    assert r.returncode == 1, r.stdout + r.stderr
    assert reason in r.stderr
    assert not exists(host, "/opt/kx") and not host.is_installed()


@pytest.mark.parametrize("damage", ["empty", "truncated", "another product"])
@pytest.mark.parametrize("record", [True, False], ids=["record kept", "record lost"])
def test_removal_with_a_damaged_installed_manifest(host, pkg, log, damage, record):
    """Repaired from the back end's record; without one, nothing is removed
    and the way forward is named."""
    assert cli(host, pkg, "-i", log=log).returncode == 0
    installed = host.installed_manifest.read_text()
    damaged = {"empty": "",
               "truncated": installed[:installed.rindex("end\n")],
               "another product": installed.replace("corvane-kestrix-agent 1.0.0.0", "corvane-other 1.0.0.0")}[damage]
    host.installed_manifest.write_text(damaged)
    if not record:
        in_host(host, "rm /var/lib/corvane-kestrix-agent/record")
    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    if record:
        assert r.returncode == 0, r.stdout + r.stderr
        assert "repaired the damaged installed manifest" in log.read_text()
        assert not host.is_installed() and not host.upper("opt", AGENT).exists()
        return
    assert r.returncode == 1, r.stdout + r.stderr
    assert "installer-cli --restore-record MANIFEST" in r.stderr
    assert host.upper("opt", AGENT).is_file() and host.upper("etc", CONFIG).is_file()
    assert host.installed_manifest.read_text() == damaged


HOSTILE = {
    "symlink of another user": "mkdir /opt/real && ln -s /opt/real /opt/kx && chown -h nobody /opt/kx",
    "directory of another user": "mkdir /opt/kx && chown nobody /opt/kx",
    "directory others can write": "mkdir /opt/kx && chmod 0777 /opt/kx",
    "directory another group can write": "mkdir /opt/kx && chgrp 65534 /opt/kx && chmod 0775 /opt/kx",
    "sticky shared directory": "mkdir /opt/kx && chmod 1777 /opt/kx",
    "root's symlink into a user's directory": "mkdir /opt/real && chown nobody /opt/real && ln -s /opt/real /opt/kx",
}


@pytest.mark.parametrize("setup", HOSTILE.values(), ids=HOSTILE.keys())
def test_targets_that_others_can_change_are_refused(host, pkg, log, setup):
    (pkg / "Manifest.kestrix").write_text(manifest(
        "[program]\ndir 0755 /opt/kx/sub\nfile 0644 payload/share/VERSION /opt/kx/sub/deep/VERSION\n"))
    assert in_host(host, setup).returncode == 0
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "refused: " in r.stderr
    listing = in_host(host, "find /opt/kx/ /opt/real/ -mindepth 1 2>/dev/null; true").stdout
    assert listing == "", "the refused run made directories"
    assert not host.is_installed()


def last_digit_changed(digest):
    return digest[:-1] + ("0" if digest[-1] != "0" else "1")


def test_a_digest_wrong_only_in_its_last_digit_is_refused(host, pkg, log):
    digest = hashlib.sha256((pkg / "payload/share/VERSION").read_bytes()).hexdigest()
    (pkg / "Manifest.kestrix").write_text(manifest(
        BODY + f"file 0644 payload/share/VERSION /opt/kx/x sha256={last_digit_changed(digest)}\n"))
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "digest mismatch: ./payload/share/VERSION (manifest line 4)" in r.stderr
    assert not exists(host, "/opt/kx") and not host.is_installed()
