"""The back end installer-cli of the reference package: installing,
upgrading and removing the demo agent in a private host, and its progress
lines."""

import re
import shlex
import shutil

import pytest

from kestrix import STAMP, refresh_digests
from package_cli import (AGENT, BODY, CONFIG, INSTALLED, KMOD, KVERSION, assert_progress_well_formed, cli, exists,
                         expanded_manifest, in_host, leftovers, manifest, progress_lines, state_files)
from package_cli import log, pkg  # noqa: F401  (fixtures)


def test_install_upgrade_keeping_config_then_remove(host, pkg, log):
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    assert_progress_well_formed(r.stdout)
    assert any(msg == "Installation completed" for _, msg in progress_lines(r.stdout))

    agent = host.upper("opt", AGENT)
    assert agent.read_bytes() == (pkg / "payload/bin/kestrix-agent").read_bytes()
    assert agent.stat().st_mode & 0o7777 == 0o755
    assert host.upper("etc", CONFIG).stat().st_mode & 0o7777 == 0o640
    assert host.upper("opt", KMOD).is_file()
    assert host.is_installed()
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)
    entries = [l for l in host.installed_manifest.read_text().splitlines() if l.strip() and l[0] != "#"]
    assert entries[0] == "product corvane-kestrix-agent 1.0.0.0" and entries[-1] == "end"
    run = host.run(["/opt/" + AGENT, "--version"])
    assert (run.returncode, run.stdout) == (0, "Corvane Kestrix Agent 1.0.0.0\n")

    # The administrator edits the configuration; a new version comes out.
    host.upper("etc", CONFIG).write_text("server = corvane.example:7430\n")
    (pkg / "payload/share/VERSION").write_text("1.0.0.1\n")
    (pkg / "payload/etc/agent.conf").write_text("server = default:1\n")
    refresh_digests(pkg)

    r = cli(host, pkg, "-e", "--skip-sections", "config", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert_progress_well_formed(r.stdout)
    assert not host.is_installed()
    assert not exists(host, "/opt/" + AGENT) and not exists(host, "/opt/" + KMOD)
    assert not exists(host, "/opt/corvane-kestrix-agent")
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"

    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    run = host.run(["/opt/" + AGENT, "--version"])
    assert run.stdout == "Corvane Kestrix Agent 1.0.0.1\n"
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)

    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not host.is_installed()
    for path in ["/opt/corvane-kestrix-agent", "/etc/corvane-kestrix-agent",
                 "/usr/share/corvane-kestrix-agent"]:
        assert not exists(host, path), path
    assert state_files(host) == ["lock"]

    entries = log.read_text().splitlines()
    assert entries and all(re.match(STAMP + "installer-cli: ", e) for e in entries)
    assert sum("finished, exit status 0" in e for e in entries) == 4


def test_second_installation_replaces_program_files_and_keeps_the_configuration(host, pkg, log):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    host.upper("etc", CONFIG).write_text("server = corvane.example:7430\n")
    (pkg / "payload/share/VERSION").write_text("1.0.0.1\n")
    (pkg / "payload/etc/agent.conf").write_text("server = default:1\n")
    refresh_digests(pkg)

    # Installed again over the first, without a removal in between.
    r = cli(host, pkg, "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    assert host.run(["/opt/" + AGENT, "--version"]).stdout == "Corvane Kestrix Agent 1.0.0.1\n"
    assert host.upper("etc", CONFIG).read_text() == "server = corvane.example:7430\n"
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)


def test_xen_install_leaves_kernel_modules_out_and_removal_takes_all(host, pkg, log):
    r = cli(host, pkg, "--no-kmods", "-k", "kmodules", "-i", log=log)
    assert r.returncode == 0, r.stdout + r.stderr
    assert host.upper("opt", AGENT).is_file()
    assert not exists(host, "/opt/corvane-kestrix-agent/kmodules")
    # The record lists the whole product, so that a later plain removal
    # (or one after a non-Xen installation) finds every file.
    assert host.installed_manifest.read_text() == expanded_manifest(pkg)
    r = cli(host, pkg, "--no-kmods", "-k", "kmodules", "--verify", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr

    r = cli(host, pkg, "--no-kmods", "-k", "kmodules", "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not exists(host, "/opt/corvane-kestrix-agent") and not host.is_installed()


@pytest.mark.parametrize("skip", [["--skip-sections=config,kmodules"],
                                  ["--skip-sections", "config", "--skip-sections", "kmodules"]])
def test_removal_leaves_every_skipped_section(host, pkg, log, skip):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    r = cli(host, pkg, "-e", *skip, log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not exists(host, "/opt/" + AGENT) and not host.is_installed()
    assert host.upper("etc", CONFIG).is_file() and host.upper("opt", KMOD).is_file()


def test_silent_without_progress_and_verbose(host, pkg, log):
    r = host.run([pkg / "installer-cli", f"--logfile={log}", f"--define=kversion={KVERSION}",
                  "-i", "Manifest.kestrix"], cwd=pkg)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert host.is_installed()


@pytest.mark.parametrize("setup", [
    "mkdir -p /opt/corvane-kestrix-agent && mount -t tmpfs -o mode=0755 tmpfs /opt/corvane-kestrix-agent",
    "mkdir -p /opt/agent-data && ln -s /opt/agent-data /opt/corvane-kestrix-agent",
], ids=["mount point", "symlink"])
def test_product_directory_elsewhere_survives_upgrade_and_removal(host, pkg, log, setup):
    """An administrator put the agent's directory on its own file system or
    behind a symlink: it stays in place, and every run succeeds."""
    (pkg / "payload/share/VERSION").write_text("1.0.0.1\n")
    upgraded = pkg.parent / "pkg2"
    shutil.copytree(pkg, upgraded, symlinks=True)
    (pkg / "payload/share/VERSION").write_text("1.0.0.0\n")
    refresh_digests(pkg)
    refresh_digests(upgraded)
    q = shlex.quote
    base = f"--logfile={q(str(log))} --define=kversion={KVERSION}"
    r = in_host(host, f"""set -e
        {setup}
        cd {q(str(pkg))} && ./installer-cli {base} -i Manifest.kestrix
        ./installer-cli {base} -e --skip-sections config {INSTALLED}
        cd {q(str(upgraded))} && ./installer-cli {base} -i Manifest.kestrix
        /opt/{AGENT} --version
        ./installer-cli {base} -e {INSTALLED}
        ls -A /opt/corvane-kestrix-agent/
        test ! -e {INSTALLED} && echo removed""")
    assert (r.returncode, r.stdout) == (0, "Corvane Kestrix Agent 1.0.0.1\nremoved\n"), r.stdout + r.stderr
    assert log.read_text().count("left the directory /opt/corvane-kestrix-agent in place") == 2


def test_removal_refuses_a_directory_in_place_of_a_file_and_removes_nothing(host, pkg, log):
    (pkg / "Manifest.kestrix").write_text(manifest(BODY + "file 0644 payload/share/VERSION /opt/kx/other\n"))
    assert cli(host, pkg, "-i", log=log).returncode == 0
    # Something put a directory where the product had a file.
    host.run(["sh", "-c", "rm /opt/kx/other && mkdir /opt/kx/other"])
    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 1
    assert "is a directory, not removed: /opt/kx/other" in log.read_text()
    assert exists(host, "/opt/kx/VERSION") and host.is_installed()


def test_removal_of_files_already_gone_succeeds(host, pkg, log):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    host.run(["rm", "/opt/" + AGENT])
    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0
    assert not host.is_installed() and not exists(host, "/opt/corvane-kestrix-agent")
def test_many_files_replaced_and_removed_leave_no_backup_behind(host, pkg, log):
    """The backups of a run go away a few at a time: every one of them must."""
    dirs = ["a", "b", "c"]
    names = [f"{d}/f{i:03d}" for d in dirs for i in range(100)]
    for n in names:
        (pkg / "payload" / n).parent.mkdir(parents=True, exist_ok=True)
        (pkg / "payload" / n).write_text(f"old {n}\n")
    (pkg / "Manifest.kestrix").write_text(manifest(
        "[program]\ndir 0755 /opt/kx\n" + "".join(f"dir 0755 /opt/kx/{d}\n" for d in dirs) +
        "".join(f"file 0644 payload/{n} /opt/kx/{n}\n" for n in names)))
    refresh_digests(pkg)
    assert cli(host, pkg, "-i", log=log).returncode == 0
    for n in names:
        (pkg / "payload" / n).write_text(f"new {n}\n")
    refresh_digests(pkg)

    r = cli(host, pkg, "-i", log=log)  # every file replaced, its backup removed after the commit
    assert r.returncode == 0, r.stdout + r.stderr
    for d in dirs:
        assert leftovers(host, "opt", f"kx/{d}") == [], d
    assert all(host.upper("opt", f"kx/{n}").read_text() == f"new {n}\n" for n in names)

    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not exists(host, "/opt/kx") and not host.is_installed()
    assert state_files(host) == ["lock"]
