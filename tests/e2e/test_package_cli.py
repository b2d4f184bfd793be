"""The back end installer-cli of the reference package: installing,\nupgrading, removing and checking the demo agent in a private host, its\nprogress lines, refused manifests and targets, failed and interrupted\nruns, its lock and its log."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR, STAMP, refresh_digests

KVERSION = "6.1.0-test"
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
AGENT = "corvane-kestrix-agent/bin/kestrix-agent"          # under /opt
CONFIG = "corvane-kestrix-agent/agent.conf"                # under /etc
KMOD = f"corvane-kestrix-agent/kmodules/{KVERSION}/kestrix_dummy.ko"  # under /opt


def cli(host, pkg, *args, log, manifest="Manifest.kestrix", progress=True, timeout=120):
    argv = [Path(pkg) / "installer-cli", "--verbose", f"--logfile={log}"]
    argv += ["--progress"] if progress else []
    argv += [f"--define=kversion={KVERSION}", *args, manifest]
    return host.run(argv, cwd=pkg, timeout=timeout)


def exists(host, path):
    """Whether `path` exists as the host's programs see it."""
    return host.run(["test", "-e", path]).returncode == 0


def progress_value(field):
    """The percentage the installer reads from `field`: a decimal number
    kept within 0 and 100, or None when there is no number."""
    m = re.match(r"\s*([+-]?\d+)", field)
    return min(100, max(0, int(m.group(1)))) if m else None


def progress_lines(stdout):
    """(percentage, message) of each line the installer takes for progress,
    read the installer's way: the three characters after "[" as a decimal
    number, the message from the eighth character on."""
    return [(progress_value(line[1:4]), line[7:]) for line in stdout.splitlines() if line.startswith("[")]


@pytest.fixture
def pkg(tmp_path):
    """A copy of the real package that a test may change."""
    dest = tmp_path / "pkg"
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True)
    return dest


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install log with 'quotes' and $signs"


def expanded_manifest(pkg):
    return (Path(pkg) / "Manifest.kestrix").read_text().replace("${kversion}", KVERSION)


def manifest(body, product="corvane-kestrix-agent 1.0.0.0"):
    """A manifest with its product line and its end line around `body`."""
    return f"product {product}\n{body}end\n"


def in_host(host, script, **kw):
    """Runs a shell script in one private host, so that mounts it makes last
    for the whole script."""
    return host.run(["sh", "-c", script], **kw)


def leftovers(host, top, rel):
    """The back end's own files (new or old contents) left in a directory."""
    d = host.upper(top, rel)
    return sorted(p.name for p in d.iterdir() if p.name.startswith(".kestrix-")) if d.is_dir() else []


def state_files(host):
    d = host.upper("var", "lib/corvane-kestrix-agent")
    return sorted(p.name for p in d.iterdir()) if d.is_dir() else []


def assert_progress_well_formed(stdout):
    raw = [line for line in stdout.splitlines() if line.startswith("[")]
    assert raw, stdout
    for line in raw:
        # Right-aligned in three characters, padded with blanks.
        assert re.fullmatch(r"\[( {2}\d| [1-9]\d|100)%\] \S.*", line), line
    values = [p for p, _ in progress_lines(stdout)]
    assert values == sorted(values) and values[-1] == 100 and all(0 <= v <= 100 for v in values)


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


# Manifests that must be refused before any target is touched. The first
# entry of each would be installable.
BODY = "[program]\nfile 0644 payload/share/VERSION /opt/kx/VERSION\n"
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
def test_removal_with_a_damaged_record_removes_nothing(host, pkg, log, damage):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    record = host.installed_manifest.read_text()
    damaged = {"empty": "",
               "truncated": record[:record.rindex("end\n")],
               "another product": record.replace("corvane-kestrix-agent 1.0.0.0", "corvane-other 1.0.0.0")}[damage]
    host.installed_manifest.write_text(damaged)
    r = cli(host, pkg, "-e", log=log, manifest=INSTALLED)
    assert r.returncode == 1, r.stdout + r.stderr
    assert host.upper("opt", AGENT).is_file() and host.upper("etc", CONFIG).is_file()
    assert host.installed_manifest.read_text() == damaged


@pytest.mark.parametrize("mount", ["ro,mode=0755", "size=64k,mode=0755"], ids=["read-only", "full"])
def test_failed_run_leaves_every_earlier_target_as_it_was(host, pkg, log, mount):
    """The last file cannot be written: the replaced and the new files before
    it are back as they were, and nothing of the run is left."""
    (pkg / "payload/big").write_bytes(b"b" * (1 << 20))
    (pkg / "Manifest.kestrix").write_text(manifest(
        "[program]\nfile 0644 payload/share/VERSION /opt/kx/old.txt\n"
        "file 0644 payload/share/VERSION /opt/kx/new.txt\n"
        "dir 0750 /opt/kx/made\n"
        "file 0644 payload/big /opt/kx/mnt/big\n"))
    host.upper("opt", "kx/mnt").mkdir(parents=True)
    host.upper("opt", "kx/old.txt").write_text("old content\n")
    pkgq = shlex.quote(str(pkg))
    r = in_host(host, f"mount -t tmpfs -o {mount} tmpfs /opt/kx/mnt && cd {pkgq} && "
                      f"./installer-cli --logfile={shlex.quote(str(log))} -i Manifest.kestrix; "
                      "echo status=$?; ls -A /opt/kx/mnt")
    assert r.stdout.startswith("status=1\n"), r.stdout + r.stderr
    assert r.stdout == "status=1\n", "the run left files on the failing file system"
    assert host.upper("opt", "kx/old.txt").read_text() == "old content\n"
    assert sorted(p.name for p in host.upper("opt", "kx").iterdir()) == ["mnt", "old.txt"]
    assert not host.is_installed() and state_files(host) == ["lock"]
    assert "rolled back: every target is as it was before the run" in log.read_text()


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


HOSTILE = {
    "symlink of another user": "mkdir /opt/real && ln -s /opt/real /opt/kx && chown -h nobody /opt/kx",
    "directory of another user": "mkdir /opt/kx && chown nobody /opt/kx",
    "directory others can write": "mkdir /opt/kx && chmod 0777 /opt/kx",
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


VERIFY_CASES = {
    "intact": ("true", 0, []),
    "file changed": (f"echo 9.9 > /opt/corvane-kestrix-agent/share/VERSION", 1,
                     ["changed: /opt/corvane-kestrix-agent/share/VERSION"]),
    "file removed": (f"rm /opt/{KMOD}", 1, [f"missing: /opt/{KMOD}"]),
    "mode changed": (f"chmod 0700 /opt/{AGENT}", 1, [f"wrong mode: /opt/{AGENT} has 0700, not 0755"]),
    "file replaced by a link": (f"ln -sf /bin/true /opt/{AGENT}", 1, [f"not a regular file: /opt/{AGENT}"]),
    "configuration edited": (f"echo edited > /etc/{CONFIG}", 0,
                             [f"changed (configuration, not counted): /etc/{CONFIG}"]),
}


@pytest.mark.parametrize("change, status, lines", VERIFY_CASES.values(), ids=VERIFY_CASES.keys())
def test_verify_reports_every_damaged_file(host, pkg, log, change, status, lines):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    assert in_host(host, change).returncode == 0
    r = host.run([pkg / "installer-cli", f"--logfile={log}", "--verify", INSTALLED])
    assert r.returncode == status, r.stdout + r.stderr
    out = r.stdout.splitlines()
    assert out[:-1] == lines
    assert out[-1] == f"verified 10 entries of {INSTALLED}: " + ("1 problem(s)" if status else "all intact")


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


def test_one_run_at_a_time(host, pkg, log, tmp_path):
    """A second run waits for the lock of the first, for a bounded time."""
    q = shlex.quote
    ready = q(str(tmp_path / "ready"))
    lock = "/var/lib/corvane-kestrix-agent/lock"
    hold = f"""mkdir -p -m 0700 /var/lib/corvane-kestrix-agent; rm -f {ready}
        flock -o {lock} sh -c 'echo $$ > {ready}; exec sleep $0' $1 &
        i=0; while [ ! -s {ready} ]; do i=$((i + 1)); [ $i -lt 400 ] || exit 99; sleep 0.05; done
        holder=$(cat {ready})"""
    cmd = f"cd {q(str(pkg))} && ./installer-cli --logfile={q(str(log))} --define=kversion={KVERSION}"
    r = in_host(host, f"""set -- 30
        {hold}
        {cmd} --lock-wait=1 -i Manifest.kestrix; echo status=$?; kill $holder; wait""", timeout=60)
    assert "status=1" in r.stdout, r.stdout + r.stderr
    assert "another run of installer-cli is in progress (process " in r.stderr
    assert not host.is_installed()
    r = in_host(host, f"""set -- 1
        {hold}
        {cmd} --lock-wait=30 -i Manifest.kestrix; echo status=$?; wait""", timeout=60)
    assert "status=0" in r.stdout, r.stdout + r.stderr
    assert host.is_installed()


@pytest.mark.parametrize("plant, written", [
    ("ln -s /etc/kx-precious {log} && chown -h nobody {log}", False),
    ("ln -s /etc/kx-absent {log}", False),
    ("ln -s /etc/kx-precious {log}", True),
    ("mkfifo {log}", False),
], ids=["another user's symlink", "dangling symlink", "root's symlink", "FIFO"])
def test_log_in_a_shared_directory_is_never_followed_into_root_files(host, pkg, tmp_path, plant, written):
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    log = shared / "install.log"
    assert in_host(host, "echo precious > /etc/kx-precious && " + plant.format(log=shlex.quote(str(log)))).returncode == 0
    r = cli(host, pkg, "-i", log=log, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stderr.count("warning: not writing the log") == (0 if written else 1), r.stderr
    precious = host.upper("etc", "kx-precious").read_text()
    assert precious.startswith("precious\n") and ("installer-cli: started" in precious) == written
    assert not exists(host, "/etc/kx-absent")


def test_interrupted_install_leaves_old_or_new_never_a_mix(host, pkg, log):
    """Runs are stopped in the middle: the back end blocks on a full pipe of
    output lines that the test does not read, then gets the signal."""
    # Enough "installed ..." lines to fill the pipe before the run commits.
    names = [f"file-with-a-rather-long-name-{i:04d}" for i in range(2500)]
    (pkg / "payload/many").mkdir()
    for n in names:
        (pkg / "payload/many" / n).write_text(f"new {n}\n")
    (pkg / "Manifest.kestrix").write_text(manifest(
        "[program]\n" + "".join(f"file 0644 payload/many/{n} /opt/kx/{n}\n" for n in names)))
    refresh_digests(pkg)
    upper = host.upper("opt", "kx")
    upper.mkdir(parents=True)
    for n in names[::2]:
        (upper / n).write_text(f"old {n}\n")
    before = {n: f"old {n}\n" for n in names[::2]}
    after = {n: f"new {n}\n" for n in names}

    def contents():
        return {p.name: p.read_text() for p in upper.iterdir()}

    def interrupt(sig):
        argv = host.wrap([pkg / "installer-cli", f"--logfile={log}", "--verbose", "--progress",
                          "-i", "Manifest.kestrix"])
        proc = subprocess.Popen(argv, cwd=pkg, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            wchan = Path(f"/proc/{proc.pid}/wchan")
            deadline = time.monotonic() + 30
            while not wchan.read_text().endswith("pipe_write"):
                assert proc.poll() is None, "the run ended before its output filled the pipe"
                assert time.monotonic() < deadline, "the run never blocked on its output"
                time.sleep(0.01)
            proc.send_signal(sig)  # the back end itself: the wrapper execs it
            proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode

    for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL]:
        assert interrupt(sig) == -sig
        now = contents()
        # A file that was there is the old one or the new one, never a mix.
        # A killed run leaves its other work (new files, new contents beside
        # their targets) to the next run.
        for name in before:
            assert now[name] in (before[name], after[name]), name
        if sig != signal.SIGKILL:
            assert now == before
            assert state_files(host) == ["lock"]
            assert f"interrupted by signal {int(sig)}" in log.read_text()
    # A process killed outright cleans nothing up; the next run does.
    assert cli(host, pkg, "-i", log=log).returncode == 0
    assert contents() == after and state_files(host) == ["lock"]
    assert "rolled back the interrupted install run" in log.read_text()

