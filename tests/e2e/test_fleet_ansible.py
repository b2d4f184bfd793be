"""The Ansible role from its archive against a fleet of real SSH servers on
this machine: the example playbook's rolling installation, a second run
that changes nothing, an upgrade to a newer package built from these
sources that keeps the administrator's configuration, a forced
reinstallation that a failing batch stops, removal, check mode, and the
installer's exit codes as task results."""

import io
import os
import re
import subprocess
import tarfile
from pathlib import Path

import pytest

from fleet import Fleet, ansible_env, run_playbook
from kestrix import BUILD_DIR, PACKAGE_DIR

SOURCE_DIR = Path(__file__).resolve().parents[2]
AGENT = "/opt/corvane-kestrix-agent/bin/kestrix-agent"
CONFIG = "/etc/corvane-kestrix-agent/agent.conf"
MANIFEST = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
LOG = "/var/log/corvane-kestrix-install.log"
# In inventory order; the example playbook's batches are [alpha], [bravo,
# small], [charlie]. "small" has too little room for the agent.
FLEET = ["alpha", "bravo", "small", "charlie"]
HEALTHY = ["alpha", "bravo", "charlie"]
GROUP = "kestrix_agents"
# What this machine's root would get from an Ansible or SSH run that
# escaped the test's directories.
ROOT_PATHS = [Path("/root/.ansible"), Path("/root/.ssh")]


def build(build_dir: Path, *targets):
    r = subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", *targets],
                       capture_output=True, text=True, timeout=1200)
    assert r.returncode == 0, r.stdout[-5000:] + r.stderr


def cache_value(name: str) -> str:
    m = re.search(rf"^{name}:[A-Z]+=(.*)$", (BUILD_DIR / "CMakeCache.txt").read_text(), re.M)
    return m.group(1) if m else ""


def manifest_version(tarball: Path) -> str:
    with tarfile.open(tarball) as t:
        member = next(m for m in t.getmembers() if re.fullmatch(r"[^/]+/Manifest\.kestrix", m.name))
        text = t.extractfile(member).read().decode()
    return next(line.split()[2] for line in text.splitlines() if line.split()[:1] == ["product"])


def newer_package(version: str) -> Path:
    """The release tarball of these sources with another version number, from
    a build directory of its own: kept between runs, so that a second run
    only builds what changed, and built without optimisation, which
    compiles fastest."""
    build_dir = BUILD_DIR / "tests" / "fleet-newer-package"
    r = subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), f"-DKESTRIX_VERSION={version}",
                        "-DKESTRIX_BUILD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=None",
                        f"-DCMAKE_CXX_COMPILER={cache_value('CMAKE_CXX_COMPILER')}"],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    build(build_dir, "release_tarball")
    return build_dir / f"corvane-kestrix-agent-{version}.tar.gz"


@pytest.fixture(scope="module")
def role_dir(tmp_path_factory) -> Path:
    """The example playbook and the role, unpacked from their archive."""
    build(BUILD_DIR, "ansible_tarball")
    version = PACKAGE_DIR.name.rsplit("-", 1)[1]
    dest = tmp_path_factory.mktemp("role")
    with tarfile.open(BUILD_DIR / f"corvane-kestrix-agent-ansible-{version}.tar.gz") as t:
        t.extractall(dest)
    return dest / f"corvane-kestrix-agent-ansible-{version}"


@pytest.fixture(autouse=True)
def root_untouched():
    before = {p: p.exists() and sorted(os.listdir(p)) for p in ROOT_PATHS}
    yield
    assert {p: p.exists() and sorted(os.listdir(p)) for p in ROOT_PATHS} == before


class Rollout:
    """Runs of a playbook against the fleet, each with a fresh inventory."""

    def __init__(self, fleet: Fleet, tmp: Path, playbook: Path):
        self.fleet, self.tmp, self.playbook = fleet, tmp, playbook
        self.env = ansible_env(tmp / "ansible", fleet.dir / "known_hosts")
        self.logs = tmp / "logs"

    def run(self, *args, package=None, host_vars=None):
        group_vars = {"kestrix_agent_log_dest": str(self.logs)}
        if package:
            group_vars["kestrix_agent_package"] = str(package)
        inventory = self.fleet.inventory(self.tmp / "inventory.yml", GROUP, group_vars, host_vars)
        return run_playbook(self.env, self.playbook.parent, "-i", inventory, self.playbook.name, *args)


def installed_version(server):
    text = server.read(MANIFEST)
    return text and next(line.split()[2] for line in text.splitlines() if line.split()[:1] == ["product"])


def test_rolling_installation_upgrade_and_removal(tmp_path, role_dir):
    build(BUILD_DIR, "release_tarball")
    old = Path(f"{PACKAGE_DIR}.tar.gz")
    old_version = manifest_version(old)
    *head, last = old_version.split(".")
    new_version = ".".join([*head, str(int(last) + 1)])
    new = newer_package(new_version)
    assert manifest_version(new) == new_version

    with Fleet(tmp_path / "fleet", FLEET, small=["small"]) as fleet:
        rollout = Rollout(fleet, tmp_path, role_dir / "kestrix-agent.yml")

        # Check mode: every server would get the agent; none does.
        r = rollout.run("--check", package=old)
        assert (r.returncode, r.changed(), r.failed()) == (0, set(FLEET), set()), r
        said = [res["msg"] for task, _, res in r.results("alpha") if task.endswith("Report what would change")]
        assert said == [f"would install {old_version}"], r
        for name in FLEET:
            assert installed_version(fleet[name]) is None
            assert fleet[name].read(LOG) is None
            assert fleet[name].leftovers() == []
        assert not rollout.logs.exists()

        # The first run installs on the healthy servers; the small one fails
        # on disk space. One failure in the batch [bravo, small] is not more
        # than the playbook's 50 percent, so charlie's batch still runs.
        r = rollout.run(package=old)
        assert (r.returncode, r.changed(), r.failed()) == (2, set(HEALTHY), {"small"}), r
        assert re.fullmatch(r"not enough disk space: Not enough disk space for the Corvane Kestrix Agent: "
                            r"/opt/corvane-kestrix-agent needs \d+ KB, \d+ KB free\.", r.failure("small")), r
        for name in HEALTHY:
            server = fleet[name]
            assert installed_version(server) == old_version
            assert server.run(f"{AGENT} --version").stdout == f"Corvane Kestrix Agent {old_version}\n"
            assert server.exists(CONFIG)
        assert installed_version(fleet["small"]) is None
        for name in FLEET:
            log = fleet[name].read(LOG)
            assert "Installer started" in log
            assert (rollout.logs / f"{name}.log").read_text() == log
            assert fleet[name].leftovers() == []

        # The same package again: the installer does not even run.
        logs = {name: fleet[name].read(LOG) for name in HEALTHY}
        r = rollout.run(package=old)
        assert (r.returncode, r.changed(), r.failed()) == (2, set(), {"small"}), r
        assert {name: fleet[name].read(LOG) for name in HEALTHY} == logs

        # A newer package upgrades, keeping what the administrator wrote.
        for name in HEALTHY:
            fleet[name].write(CONFIG, f"server = {name}.example:7430\n")
        r = rollout.run(package=new)
        assert (r.returncode, r.changed(), r.failed()) == (2, set(HEALTHY), {"small"}), r
        for name in HEALTHY:
            server = fleet[name]
            assert installed_version(server) == new_version
            assert server.run(f"{AGENT} --version").stdout == f"Corvane Kestrix Agent {new_version}\n"
            assert server.read(CONFIG) == f"server = {name}.example:7430\n"

        # Forced, the same version is installed again; with no failure
        # allowed, the batch [bravo, small] stops the rollout before
        # charlie's.
        charlie_log = fleet["charlie"].read(LOG)
        r = rollout.run("-e", "kestrix_agent_force=true", "-e", "kestrix_max_fail_percentage=0", package=new)
        assert (r.returncode, r.hosts(), r.changed(), r.failed()) == \
            (2, {"alpha", "bravo", "small"}, {"alpha", "bravo"}, {"small"}), r
        assert fleet["charlie"].read(LOG) == charlie_log
        assert fleet["alpha"].read(LOG).count("Installer started") == 3

        # Removal everywhere, bravo keeping its configuration; then again,
        # with nothing left to remove.
        keep = {"bravo": {"kestrix_agent_keep_config": True}}
        r = rollout.run("-e", "kestrix_agent_state=absent", package=new, host_vars=keep)
        assert (r.returncode, r.changed(), r.failed()) == (0, set(HEALTHY), set()), r
        for name in HEALTHY:
            server = fleet[name]
            assert installed_version(server) is None
            assert not server.exists("/opt/corvane-kestrix-agent")
        for name in ["alpha", "charlie"]:
            assert not fleet[name].exists("/etc/corvane-kestrix-agent")
        assert fleet["bravo"].read(CONFIG) == "server = bravo.example:7430\n"
        assert fleet["bravo"].run(f"stat -c %a {CONFIG}").stdout == "640\n"
        r = rollout.run("-e", "kestrix_agent_state=absent", package=new, host_vars=keep)
        assert (r.returncode, r.changed(), r.failed()) == (0, set(), set()), r
        for name in FLEET:
            assert fleet[name].leftovers() == []


FIXTURE_INSTALLER = """#!/bin/sh
# Writes its arguments and numbered lines to its log, then ends with {code}.
log=/dev/null
for a in "$@"; do
    [ "$prev" = --log-path ] && log=$a
    prev=$a
done
echo "arguments: $*" >> "$log"
i=1
while [ $i -le 30 ]; do echo "log line $i" >> "$log"; i=$((i + 1)); done
echo "fixture: output"
echo "fixture: exit code {code}" >&2
exit {code}
"""


def fixture_tarball(path: Path, manifest: str, code: int) -> Path:
    """A release tarball whose bin/install only writes its log and ends
    with `code`."""
    with tarfile.open(path, "w:gz") as t:
        for name, text, mode in [("Manifest.kestrix", manifest, 0o644),
                                 ("bin/install", FIXTURE_INSTALLER.replace("{code}", str(code)), 0o755)]:
            data = text.encode()
            info = tarfile.TarInfo(f"fixture-9.9.9.9/{name}")
            info.size, info.mode = len(data), mode
            t.addfile(info, io.BytesIO(data))
    return path


def test_installer_exit_codes_and_bad_packages_as_task_results(tmp_path, role_dir):
    manifest = "product corvane-kestrix-agent 9.9.9.9\nend\n"
    packages = {
        "failing": fixture_tarball(tmp_path / "failing.tar.gz", manifest, 1),
        "refusing": fixture_tarball(tmp_path / "refusing.tar.gz", manifest, 2),
        "odd": fixture_tarball(tmp_path / "odd.tar.gz", manifest, 7),
        "unversioned": fixture_tarball(tmp_path / "unversioned.tar.gz", "end\n", 0),
        "missing": tmp_path / "no-such-package.tar.gz",
    }
    playbook = tmp_path / "playbook.yml"
    playbook.write_text(f"- hosts: {GROUP}\n  gather_facts: false\n  roles: [kestrix_agent]\n")
    with Fleet(tmp_path / "fleet", list(packages)) as fleet:
        rollout = Rollout(fleet, tmp_path, playbook)
        rollout.env["ANSIBLE_ROLES_PATH"] = str(role_dir / "roles")
        r = rollout.run(host_vars={name: {"kestrix_agent_package": str(p)} for name, p in packages.items()})
        assert (r.returncode, r.changed(), r.failed()) == (2, set(), set(packages)), r

        msg = r.failure("failing")
        head, tail = msg.split("\n", 1)
        assert head == "the installer failed (exit code 1): fixture: exit code 1", r
        assert tail == f"last lines of {LOG}:\n" + "\n".join(f"log line {i}" for i in range(11, 31)), r
        assert r.failure("refusing") == \
            "usage error: the installer refused its command line (exit code 2): fixture: exit code 2", r
        assert r.failure("odd") == "the installer ended with exit code 7: fixture: exit code 7", r
        assert r.failure("unversioned") == (f"{packages['unversioned']} is no installation package: it holds no "
                                            "Manifest.kestrix with a line \"product corvane-kestrix-agent VERSION\"")
        assert r.failure("missing") == (f"no installation package at {packages['missing']}: kestrix_agent_package "
                                        "must name its release tarball on the control machine")

        for name in ["failing", "refusing", "odd"]:
            log = (rollout.logs / f"{name}.log").read_text()
            assert log.startswith(f"arguments: -i --log-path {LOG}\n"), log
            assert fleet[name].leftovers() == []
        for name in ["unversioned", "missing"]:
            assert not (rollout.logs / f"{name}.log").exists()
