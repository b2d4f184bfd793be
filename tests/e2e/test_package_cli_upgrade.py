"""The back end's upgrade as one run (-u) in a private host: it leaves exactly
the new version or, failing, exactly the old one; it refuses a file that is
not the product's, and a target that changes between file and directory;
signals before and after its commit; the query of what the back end can do."""

import os
import signal

import pytest

from package_cli import INSTALLED, PRODUCT_CONFIG, PRODUCT_DIR, VERSIONS, assert_progress_well_formed, cli, \
    expected_files, host_files, in_host, make_version, progress_lines, state_files

OLD, NEW = VERSIONS
KEPT = f"setting = {OLD}\n"  # the configuration an upgrade keeps


@pytest.fixture(scope="module")
def versions(tmp_path_factory):
    root = tmp_path_factory.mktemp("versions")
    return {v: make_version(root / v, v) for v in VERSIONS}


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install.log"


@pytest.fixture
def old_installed(host, versions, log):
    assert cli(host, versions[OLD], "-i", log=log).returncode == 0
    return host


def assert_exactly(host, version, config=None):
    files, own = host_files(host)
    assert own == []
    want = expected_files(version, config=config)
    assert sorted(set(files) ^ set(want))[:5] == [] and files == want


def test_one_run_leaves_exactly_the_new_version_and_keeps_the_configuration(old_installed, versions, log):
    host = old_installed
    in_host(host, f"echo 'setting = mine' > {PRODUCT_CONFIG}")
    r = cli(host, versions[NEW], "-u", log=log)
    assert r.returncode == 0, r.stderr
    assert_exactly(host, NEW, config="setting = mine\n")
    assert not host.upper("opt", PRODUCT_DIR[5:] + "/gone").exists()
    assert state_files(host) == ["lock", "record"]
    # One progress bar, from 0 to 100 once.
    assert_progress_well_formed(r.stdout)
    assert progress_lines(r.stdout)[0][0] == 0
    assert [p for p, _ in progress_lines(r.stdout)].count(100) == 1
    text = log.read_text()
    assert f"upgraded from {OLD} to {NEW}: removed 21 file(s) the new version lacks" in text
    assert cli(host, versions[NEW], "--verify", log=log, manifest=INSTALLED).returncode == 0


def test_with_nothing_installed_it_is_an_installation(host, versions, log):
    assert cli(host, versions[NEW], "-u", log=log).returncode == 0
    assert_exactly(host, NEW)
    assert "no version is installed: the upgrade is an installation" in log.read_text()


# Each failure is set up in the same private host as the runs, so that its
# mounts last for them; the listing is taken there too.
FAILURES = {
    "read-only directory": "mount --bind {d}/c {d}/c && mount -o remount,bind,ro {d}/c",
    "full file system": "dd if=/dev/zero of={d}/filler bs=4k 2>/dev/null; true",
}


@pytest.mark.parametrize("failure", FAILURES)
def test_failed_upgrade_leaves_exactly_the_old_version(host, versions, log, failure):
    fill = FAILURES[failure].format(d=PRODUCT_DIR)
    cli_path = versions[OLD] / "installer-cli"
    run = f"--logfile={log} --define=kversion=x"
    script = (f"mkdir -p {PRODUCT_DIR} && mount -t tmpfs -o size=2m,mode=0755 tmpfs {PRODUCT_DIR} && "
              f"{cli_path} {run} -i {versions[OLD]}/Manifest.kestrix >/dev/null && {fill} && "
              f"{{ {cli_path} {run} -u {versions[NEW]}/Manifest.kestrix >/dev/null; echo \"status $?\" >&2; }} && "
              f"rm -f {PRODUCT_DIR}/filler && "
              "find /opt/corvane-kestrix-agent /etc/corvane-kestrix-agent -type f | sort | xargs -d '\\n' head -v")
    r = in_host(host, script)
    assert "status 1" in r.stderr, r.stderr
    assert f"installer-cli: the upgrade failed and everything was rolled back: version {OLD} is installed" \
        in r.stderr.splitlines()
    listed = {}
    for block in r.stdout.split("==> ")[1:]:
        name, content = block.split(" <==\n", 1)
        listed[name] = content.rstrip("\n") + "\n"
    assert not [p for p in listed if "/.kestrix-" in p]
    assert listed == expected_files(OLD)
    assert "roll-back of the upgrade run: took away " in log.read_text()
    assert state_files(host) == ["lock", "record"]


FOREIGN = "/etc/kx-foreign"


@pytest.mark.parametrize("mode", ["-i", "-u", "--check"])
def test_a_file_that_is_not_the_products_is_refused_unless_taken_over(host, versions, log, tmp_path, mode):
    in_host(host, f"echo someone else > {FOREIGN}")
    pkg = make_version(tmp_path / "foreign", NEW, extra=f"[extra]\nfile 0644 payload/share/x {FOREIGN}\n")
    (pkg / "payload/share").mkdir(exist_ok=True)
    (pkg / "payload/share/x").write_text("ours\n")
    r = cli(host, pkg, mode, log=log)
    assert r.returncode == 1
    assert f"{FOREIGN} exists and belongs to no installed version of the product" in r.stderr
    assert host.upper("etc", FOREIGN[5:]).read_text() == "someone else\n"
    assert not host.is_installed()

    text = (pkg / "Manifest.kestrix").read_text()
    (pkg / "Manifest.kestrix").write_text(text.replace(f"{FOREIGN}\n", f"{FOREIGN} takeover\n"))
    assert cli(host, pkg, mode, log=log).returncode == 0
    if mode != "--check":
        assert host.upper("etc", FOREIGN[5:]).read_text() == "ours\n"
        assert cli(host, pkg, "-e", log=log, manifest=INSTALLED).returncode == 0
        assert not host.upper("etc", FOREIGN[5:]).exists()


def test_removal_leaves_a_file_the_installed_version_does_not_name(old_installed, versions, log, tmp_path):
    host = old_installed
    in_host(host, f"echo someone else > {FOREIGN}")
    pkg = make_version(tmp_path / "foreign", OLD, extra=f"[extra]\nfile 0644 payload/share/x {FOREIGN}\n")
    (pkg / "payload/share").mkdir(exist_ok=True)
    (pkg / "payload/share/x").write_text("ours\n")
    assert cli(host, pkg, "-e", log=log).returncode == 0
    assert host.upper("etc", FOREIGN[5:]).read_text() == "someone else\n"
    assert f"not removed: {FOREIGN} belongs to no installed version of the product" in log.read_text()
    assert not host.is_installed()


@pytest.mark.parametrize("change", ["file becomes a directory", "directory becomes a file"])
def test_a_target_that_changes_kind_is_refused_before_any_change(old_installed, versions, log, tmp_path, change):
    host = old_installed
    pkg = make_version(tmp_path / "kind", NEW)
    text = (pkg / "Manifest.kestrix").read_text()
    if change == "file becomes a directory":
        target = f"{PRODUCT_DIR}/share/VERSION"
        text = text.replace(f"{target} sha256=", f"{target}2 sha256=").replace("[config]", f"dir 0755 {target}\n[config]")
    else:
        target = f"{PRODUCT_DIR}/gone"
        (pkg / "payload/gone").write_text("now a file\n")
        text = text.replace("[config]", f"file 0644 payload/gone {target}\n[config]")
    (pkg / "Manifest.kestrix").write_text(text)
    r = cli(host, pkg, "-u", log=log)
    assert r.returncode == 1
    assert f"refused before any change: {target} is " in r.stderr
    assert f"version {OLD} is installed" in r.stderr
    assert_exactly(host, OLD)


def strace_signal(call, when, sig):
    # LeakSanitizer cannot work under ptrace: a sanitizer build's leak check
    # is left out of the traced run.
    asan = os.environ.get("ASAN_OPTIONS", "")
    return ["env", f"ASAN_OPTIONS={asan}:detect_leaks=0" if asan else "ASAN_OPTIONS=detect_leaks=0",
            "strace", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e", f"inject={call}:signal={sig}:when={when}"]


@pytest.mark.parametrize("when, status, version", [
    (1, 128 + signal.SIGTERM, OLD),   # as the journal is written: rolled back, ended by the signal
    (2, 0, NEW),                      # as the journal commits: the run completes
])
def test_signal_before_and_after_the_commit(old_installed, versions, log, when, status, version):
    # The state directory's renames: the journal's writing, then its commit.
    host = old_installed
    r = host.run(["sh", "-c", '"$@"; echo "status $?" >&2', "sh", *strace_signal("renameat", when, "TERM"),
                  versions[NEW] / "installer-cli", f"--logfile={log}", "-u", versions[NEW] / "Manifest.kestrix"])
    assert f"status {status}" in r.stderr, r.stderr
    assert_exactly(host, version, config=KEPT)
    assert state_files(host) == ["lock", "record"]
    text = log.read_text()
    if status:
        assert "interrupted by signal 15" in text
    else:
        assert "signal 15 came after the commit: the run completed, as committed" in text
        assert "finished, exit status 0" in text


def test_a_closed_output_before_the_commit_rolls_back(old_installed, versions, log):
    host = old_installed
    # The reader is gone before the run starts: its first progress line fails.
    closed = "import os, subprocess, sys; r, w = os.pipe(); os.close(r); " \
             "print('status', subprocess.run(sys.argv[1:], stdout=w).returncode, file=sys.stderr)"
    r = host.run(["python3", "-c", closed, versions[NEW] / "installer-cli", f"--logfile={log}", "--progress", "-u",
                  versions[NEW] / "Manifest.kestrix"])
    assert "status 1" in r.stderr, r.stderr
    assert "the standard output was closed" in r.stderr
    assert_exactly(host, OLD)


def test_capabilities(host, versions, log):
    r = host.run([versions[NEW] / "installer-cli", f"--logfile={log}", "--capabilities"])
    assert (r.returncode, r.stdout, r.stderr) == (0, "upgrade\nrecover\n", "")
    assert not log.exists()
    assert state_files(host) == []
