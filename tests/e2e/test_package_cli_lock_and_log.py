"""The back end installer-cli: one run at a time, and its log where other
users can write."""

import shlex

import pytest

from package_cli import KVERSION, cli, exists, in_host
from package_cli import log, pkg  # noqa: F401  (fixtures)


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
