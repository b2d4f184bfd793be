"""The back end installer-cli's check of an installation against its record."""

import pytest

from package_cli import AGENT, CONFIG, INSTALLED, KMOD, cli, in_host
from package_cli import log, pkg  # noqa: F401  (fixtures)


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


def test_verify_finds_a_file_whose_digest_differs_only_in_its_last_digit(host, pkg, log):
    assert cli(host, pkg, "-i", log=log).returncode == 0
    record = host.installed_manifest.read_text()
    line = next(l for l in record.splitlines() if " /opt/corvane-kestrix-agent/share/VERSION sha256=" in l)
    digest = line.split("sha256=")[1]
    changed = digest[:-1] + ("0" if digest[-1] != "0" else "1")
    host.installed_manifest.write_text(record.replace(line, line.replace(digest, changed)))
    r = host.run([pkg / "installer-cli", f"--logfile={log}", "--verify", INSTALLED])
    assert r.returncode == 1, r.stdout + r.stderr
    assert r.stdout.splitlines()[0] == "changed: /opt/corvane-kestrix-agent/share/VERSION"
