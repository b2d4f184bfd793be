"""The Ansible role from its archive, with its shipped ansible.cfg and a
control machine whose tar is BusyBox's, against one fleet of real SSH
servers on this machine: the example playbook's rolling installation (one
server through sudo), a second run that changes nothing, a tampered tarball
that no server gets, an upgrade to a second build of the next version that
keeps the administrator's configuration, a refused and an asked-for
downgrade, a forced reinstallation that a failing batch stops, removal,
check mode; the installer's exit codes, a bin/install that cannot be
started, a list given for the package and an unreachable server as task
results; and packages refused on the control machine before any server is
reached."""

import hashlib
import io
import os
import re
import shutil
import subprocess
import signal
import tarfile
import time
from pathlib import Path

import pytest

from fleet import Fleet, PlaybookRun, ansible_env, finish_playbook, run_playbook, start_playbook
from kestrix import BUILD_DIR, PACKAGE_DIR, SOURCE_DIR

AGENT = "/opt/corvane-kestrix-agent/bin/kestrix-agent"
CONFIG = "/etc/corvane-kestrix-agent/agent.conf"
MANIFEST = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
LOG = "/var/log/corvane-kestrix-install.log"
# The rollout's servers in inventory order; the example playbook's batches
# are [alpha], [bravo, small], [charlie]. "small" has too little room for
# the agent. "charlie" is logged in to as a user who becomes root through
# sudo. "delta" mounts its /tmp noexec and takes part only in runs of
# fixture packages.
ROLLOUT = ["alpha", "bravo", "small", "charlie"]
HEALTHY = ["alpha", "bravo", "charlie"]
SERVERS = ROLLOUT + ["delta"]
GROUP = "kestrix_agents"
REFUSED = "the release tarball was refused on the control machine; no server of this batch was touched:"
NOT_REACHED = "not reached: the release tarball was refused on the control machine (see alpha)"
# What this machine's root would get from an Ansible or SSH run that
# escaped the test's directories.
ROOT_PATHS = [Path("/root/.ansible"), Path("/root/.ssh")]


def build(build_dir: Path, *targets):
    r = subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", *targets],
                       capture_output=True, text=True, timeout=1200)
    assert r.returncode == 0, r.stdout[-5000:] + r.stderr


def manifest_version(tarball: Path) -> str:
    with tarfile.open(tarball) as t:
        member = next(m for m in t.getmembers() if re.fullmatch(r"[^/]+/Manifest\.kestrix", m.name))
        text = t.extractfile(member).read().decode()
    return next(line.split()[2] for line in text.splitlines() if line.split()[:1] == ["product"])


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


class SigningKey:
    """An SSH signing key of a release's publisher, and the allowed-signers
    file that names it."""
    NAMESPACE = "corvane-kestrix-release"

    def __init__(self, dir: Path, name: str):
        dir.mkdir(parents=True, exist_ok=True)
        self.key = dir / name
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", str(self.key)],
                       check=True, capture_output=True, timeout=30)
        self.signers = dir / f"{name}.allowed_signers"
        self.signers.write_text(f"{name}@corvane.example {self.key.with_suffix('.pub').read_text()}")

    def sign(self, sums: Path):
        sums.with_name("SHA256SUMS.sig").unlink(missing_ok=True)
        subprocess.run(["ssh-keygen", "-q", "-Y", "sign", "-f", str(self.key), "-n", self.NAMESPACE, str(sums)],
                       check=True, capture_output=True, timeout=30)


def write_sums(dir: Path, *tarballs, key=None):
    """SHA256SUMS in `dir` as sha256sum writes it, signed by `key` if given."""
    (dir / "SHA256SUMS").write_text("".join(f"{sha256(t)}  {t.name}\n" for t in tarballs))
    if key:
        key.sign(dir / "SHA256SUMS")


def next_version(version: str) -> str:
    *head, last = version.split(".")
    return ".".join([*head, str(int(last) + 1)])


# What a second build takes from the test build's settings, so that the two
# releases differ only in their version.
BUILD_SETTINGS = ["CMAKE_BUILD_TYPE", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "KESTRIX_STATIC", "KESTRIX_SANITIZERS"]


def build_settings(build_dir: Path) -> list:
    """cmake's arguments for a build with `build_dir`'s generator and settings."""
    cache = dict(re.findall(r"^(\w+):\w+=(.*)$", (build_dir / "CMakeCache.txt").read_text(), flags=re.M))
    return ["-G", cache["CMAKE_GENERATOR"], *(f"-D{k}={cache[k]}" for k in BUILD_SETTINGS if k in cache)]


@pytest.fixture(scope="module")
def role_dir(tmp_path_factory) -> Path:
    """The example playbook, the role and ansible.cfg, unpacked from their
    archive."""
    build(BUILD_DIR, "ansible_tarball")
    version = PACKAGE_DIR.name.rsplit("-", 1)[1]
    dest = tmp_path_factory.mktemp("role")
    with tarfile.open(BUILD_DIR / f"corvane-kestrix-agent-ansible-{version}.tar.gz") as t:
        t.extractall(dest)
    return dest / f"corvane-kestrix-agent-ansible-{version}"


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    """One fleet for every case: each case leaves its servers without the
    agent, and the cases with fixture packages write a log of their own."""
    with Fleet(tmp_path_factory.mktemp("fleet"), SERVERS,
               options={"small": ["small=4"], "charlie": ["sudo-user=deployer"],
                        "delta": ["noexec-tmp"]}) as fleet:
        yield fleet


@pytest.fixture(scope="module")
def release(tmp_path_factory, keys) -> Path:
    """The release tarball, packed once for every case, in a directory of
    its own with its SHA256SUMS signed by the publisher."""
    build(BUILD_DIR, "release_tarball")
    dir = tmp_path_factory.mktemp("release")
    package = dir / f"{PACKAGE_DIR.name}.tar.gz"
    shutil.copy(f"{PACKAGE_DIR}.tar.gz", package)
    write_sums(dir, package, key=keys["publisher"])
    return package


@pytest.fixture(scope="module")
def newer_release(tmp_path_factory, keys, release) -> Path:
    """The next version's release tarball, from a build of these sources of
    its own (kept beside the test build's files for the next run), in a
    directory of its own with its SHA256SUMS signed by the publisher."""
    version = next_version(manifest_version(release))
    build_dir = BUILD_DIR / "next-release"
    r = subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), *build_settings(BUILD_DIR),
                        "-DKESTRIX_BUILD_TESTS=OFF", f"-DKESTRIX_VERSION={version}"],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-5000:] + r.stderr
    build(build_dir, "release_tarball")
    dir = tmp_path_factory.mktemp("newer")
    package = dir / f"corvane-kestrix-agent-{version}.tar.gz"
    shutil.copy(build_dir / package.name, package)
    write_sums(dir, package, key=keys["publisher"])
    return package


@pytest.fixture(scope="module")
def keys(tmp_path_factory) -> dict:
    """The publisher's signing key, which the rollouts allow, and another."""
    dir = tmp_path_factory.mktemp("keys")
    return {name: SigningKey(dir, name) for name in ["publisher", "stranger"]}


@pytest.fixture(autouse=True)
def root_untouched():
    before = {p: p.exists() and sorted(os.listdir(p)) for p in ROOT_PATHS}
    yield
    assert {p: p.exists() and sorted(os.listdir(p)) for p in ROOT_PATHS} == before


class Rollout:
    """Runs of a playbook against servers of the fleet (and `unreachable`
    ones that no server answers for), each with a fresh inventory: the
    example playbook, or the role for every server in one batch, which
    takes a third of the time where the batches are not what is tried."""

    def __init__(self, fleet: Fleet, tmp: Path, role_dir: Path, names, unreachable=(), signers=None):
        self.fleet, self.tmp = fleet, tmp
        self.names, self.unreachable = names, unreachable
        self.signers = signers
        self.env = ansible_env(tmp / "ansible", fleet.dir / "known_hosts", role_dir / "ansible.cfg")
        self.env["ANSIBLE_ROLES_PATH"] = str(role_dir / "roles")
        self.logs = tmp / "logs"
        self.example = role_dir / "kestrix-agent.yml"
        self.plain = tmp / "playbook.yml"
        self.plain.write_text(f"- hosts: {GROUP}\n  gather_facts: false\n  roles: [kestrix_agent]\n")

    def run(self, *args, **settings) -> PlaybookRun:
        return run_playbook(self.env, *self._command(*args, **settings))

    def start(self, *args, **settings):
        """The run started; finish() waits for its end."""
        return start_playbook(self.env, *self._command(*args, **settings))

    def finish(self, p) -> PlaybookRun:
        return finish_playbook(self.env, p)

    def _command(self, *args, package=None, host_vars=None, batches=False, **group_vars):
        group_vars["kestrix_agent_log_dest"] = str(self.logs)
        if self.signers:
            group_vars.setdefault("kestrix_agent_allowed_signers", str(self.signers))
        if package:
            group_vars["kestrix_agent_package"] = str(package)
        inventory = self.fleet.inventory(self.tmp / "inventory.yml", GROUP, group_vars, host_vars,
                                         self.names, self.unreachable)
        playbook = self.example if batches else self.plain
        return playbook.parent, "-i", inventory, playbook.name, *args

    def logins(self) -> dict:
        return {name: self.fleet[name].logins() for name in self.names}


def installed_version(server):
    text = server.read(MANIFEST)
    return text and next(line.split()[2] for line in text.splitlines() if line.split()[:1] == ["product"])


def tampered_copy(package: Path, dest: Path, key=None) -> Path:
    """`package` with one byte of its compressed data changed. Without `key`,
    beside it the release's SHA256SUMS and signature; with one, a SHA256SUMS
    that matches the changed tarball, signed by `key` unless it is "unsigned"."""
    dest.mkdir()
    copy = dest / package.name
    data = bytearray(package.read_bytes())
    data[len(data) // 2] ^= 0x01
    copy.write_bytes(data)
    if key is None:
        for name in ["SHA256SUMS", "SHA256SUMS.sig"]:
            shutil.copy(package.parent / name, dest / name)
    else:
        write_sums(dest, copy, key=None if key == "unsigned" else key)
    return copy


def test_rolling_installation_upgrade_and_removal(tmp_path, role_dir, fleet, keys, release, newer_release):
    publisher = keys["publisher"]
    old, new = release, newer_release
    old_version, new_version = manifest_version(old), manifest_version(new)
    tampered = tampered_copy(new, tmp_path / "tampered")
    replaced = tampered_copy(new, tmp_path / "replaced", "unsigned")
    foreign = tampered_copy(new, tmp_path / "foreign", keys["stranger"])

    # Check mode: the installer's dry run on each server. Every healthy
    # server would get the agent; the small one would fail on disk space,
    # and delta, whose /tmp is noexec, could not start the installer; none
    # is changed.
    r = Rollout(fleet, tmp_path, role_dir, SERVERS, signers=publisher.signers).run("--check", package=old)
    assert (r.returncode, r.changed(), r.failed()) == (2, set(HEALTHY), {"small", "delta"}), r
    said = [res["msg"] for task, _, res in r.results("alpha") if task.endswith("Report what would change")]
    assert said == [f"would install {old_version}"], r
    assert re.fullmatch(r"would fail: not enough disk space: Not enough disk space for the Corvane Kestrix Agent: "
                        r"/opt/corvane-kestrix-agent needs \d+ KB, \d+ KB free\.", r.failure("small")), r
    assert re.fullmatch(r"bin/install could not be started from /tmp/kestrix-agent\.[^/ ]+: Permission denied; "
                        r"its file system may be mounted noexec: .*", r.failure("delta")), r
    rollout = Rollout(fleet, tmp_path, role_dir, ROLLOUT, signers=publisher.signers)
    for name in SERVERS:
        assert installed_version(fleet[name]) is None
        assert fleet[name].read(LOG) is None
        assert fleet[name].leftovers() == []
    assert not rollout.logs.exists()

    # The example playbook's first run installs on the healthy servers; the
    # small one fails on disk space. One failure in the batch [bravo, small]
    # is not more than the 50 percent the inventory's group variables allow,
    # so charlie's batch still runs.
    r = rollout.run(package=old, batches=True, kestrix_max_fail_percentage=50)
    assert (r.returncode, r.changed(), r.failed()) == (2, set(HEALTHY), {"small"}), r
    assert re.fullmatch(r"not enough disk space: Not enough disk space for the Corvane Kestrix Agent: "
                        r"/opt/corvane-kestrix-agent needs \d+ KB, \d+ KB free\.", r.failure("small")), r
    for name in HEALTHY:
        server = fleet[name]
        assert installed_version(server) == old_version
        assert server.run(f"{AGENT} --version").stdout == f"Corvane Kestrix Agent {old_version}\n"
        assert server.exists(CONFIG)
    # charlie's agent came through sudo: deployer logged in, root owns it.
    assert fleet["charlie"].login_names() == {"deployer"}
    assert fleet["charlie"].run(f"stat -c %U:%G {AGENT} {CONFIG}").stdout == "root:root\n" * 2
    assert installed_version(fleet["small"]) is None
    for name in ROLLOUT:
        log = fleet[name].read(LOG)
        assert "Installer started" in log
        assert (rollout.logs / f"{name}.log").read_text() == log
        assert fleet[name].leftovers() == []

    # The same package again: the installer does not even run.
    logs = {name: fleet[name].read(LOG) for name in HEALTHY}
    r = rollout.run(package=old)
    assert (r.returncode, r.changed(), r.failed()) == (2, set(), {"small"}), r
    assert {name: fleet[name].read(LOG) for name in HEALTHY} == logs

    # A tarball that no longer matches its signed SHA256SUMS, one replaced
    # together with an unsigned SHA256SUMS that matches it, and one whose
    # SHA256SUMS another key signed stop the play on the control machine:
    # no server is even logged in to, and each ends failed.
    logins = rollout.logins()
    r = rollout.run(package=tampered, host_vars={"bravo": {"kestrix_agent_package": str(replaced)},
                                                 "charlie": {"kestrix_agent_package": str(foreign)}})
    assert (r.returncode, r.changed(), r.failed()) == (2, set(), set(ROLLOUT)), r
    assert r.failure("alpha").splitlines() == [
        REFUSED,
        f"{tampered} does not match its SHA-256 digest in {tampered.parent}/SHA256SUMS: it is damaged or not "
        f"the release's tarball (its digest {sha256(tampered)}, expected {sha256(new)})",
        f"{replaced.parent}/SHA256SUMS is not signed: there is no {replaced.parent}/SHA256SUMS.sig, and "
        "kestrix_agent_allowed_signers wants a signature",
        f"{foreign.parent}/SHA256SUMS.sig is no good signature of {foreign.parent}/SHA256SUMS by a key of "
        f"{publisher.signers}"], r
    for name in ["bravo", "small", "charlie"]:
        assert r.failure(name) == NOT_REACHED, r
    assert rollout.logins() == logins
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

    # The older package is refused where the newer one is installed, in
    # check mode as in a real run; asked for by name, it would be installed.
    logs = {name: fleet[name].read(LOG) for name in HEALTHY}
    r = rollout.run("--check", package=old, host_vars={"alpha": {"kestrix_agent_allow_downgrade": True}})
    assert (r.returncode, r.changed(), r.failed()) == (2, {"alpha"}, {"bravo", "small", "charlie"}), r
    for name in ["bravo", "charlie"]:
        assert r.failure(name) == (f"refusing to downgrade {new_version} to {old_version}: the installed "
                                   "version is newer than the package's; set kestrix_agent_allow_downgrade to "
                                   "install the older version"), r
    said = [res["msg"] for task, _, res in r.results("alpha") if task.endswith("Report what would change")]
    assert said == [f"would downgrade {new_version} to {old_version}"], r
    assert {name: installed_version(fleet[name]) for name in HEALTHY} == dict.fromkeys(HEALTHY, new_version)
    assert {name: fleet[name].read(LOG) for name in HEALTHY} == logs

    # Asked for by name, the older version is installed for real, keeping
    # the configuration.
    r = Rollout(fleet, tmp_path, role_dir, ["alpha"], signers=publisher.signers).run(
        package=old, kestrix_agent_allow_downgrade=True)
    assert (r.returncode, r.changed(), r.failed()) == (0, {"alpha"}, set()), r
    assert installed_version(fleet["alpha"]) == old_version
    assert fleet["alpha"].read(CONFIG) == "server = alpha.example:7430\n"

    # Forced, the newer version is installed again (alpha comes back from
    # its downgrade); with no failure allowed (the default), the batch
    # [bravo, small] stops the rollout: charlie's batch fails as not
    # reached.
    charlie_log = fleet["charlie"].read(LOG)
    r = rollout.run("-e", "kestrix_agent_force=true", package=new, batches=True)
    assert (r.returncode, r.changed(), r.failed()) == (2, {"alpha", "bravo"}, {"small", "charlie"}), r
    assert r.failure("charlie") == ("not reached: an earlier batch had 1 of 2 servers failed (small), more than "
                                    "kestrix_max_fail_percentage (0 percent) allows"), r
    assert fleet["charlie"].read(LOG) == charlie_log
    assert fleet["alpha"].read(LOG).count("Installer started") == 4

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
    for name in ROLLOUT:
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
{end}
"""
FIXTURE_MANIFEST = "product corvane-kestrix-agent 9.9.9.9\nend\n"
FIXTURE_LOG = "/var/log/fixture-install.log"


def fixture_tarball(path: Path, code, manifest=FIXTURE_MANIFEST, installer=True) -> Path:
    """A release tarball whose bin/install only writes its log and ends
    with `code`, or with code "hang" waits for ever."""
    files = [("Manifest.kestrix", manifest, 0o644)]
    end = "exec sleep 3600" if code == "hang" else f"exit {code}"
    if installer:
        files.append(("bin/install", FIXTURE_INSTALLER.replace("{code}", str(code)).replace("{end}", end), 0o755))
    with tarfile.open(path, "w:gz") as t:
        for name, text, mode in files:
            data = text.encode()
            info = tarfile.TarInfo(f"fixture-9.9.9.9/{name}")
            info.size, info.mode = len(data), mode
            t.addfile(info, io.BytesIO(data))
    return path


def test_installer_results_as_task_results(tmp_path, role_dir, fleet):
    packages = {name: fixture_tarball(tmp_path / f"{name}.tar.gz", code)
                for name, code in [("alpha", 1), ("bravo", 2), ("charlie", 7), ("delta", 0), ("small", "hang")]}
    # charlie's digest is given; the others' are in an unsigned SHA256SUMS,
    # which the administrator accepts.
    write_sums(tmp_path, packages["alpha"], packages["bravo"], packages["delta"], packages["small"])
    host_vars = {name: {"kestrix_agent_package": str(p)} for name, p in packages.items()}
    host_vars["charlie"]["kestrix_agent_package_sha256"] = sha256(packages["charlie"]).upper()
    host_vars["small"].update(kestrix_agent_timeout=2, kestrix_agent_timeout_grace=5)
    # Servers that fail before any of them is reached: nothing listens for
    # them, so that a connection would show as unreachable.
    host_vars["listed"] = {"kestrix_agent_package": [str(packages["alpha"]), str(packages["bravo"])]}
    host_vars["misspelled"] = {"kestrix_agent_keep_configuration": True}

    rollout = Rollout(fleet, tmp_path, role_dir, SERVERS, unreachable=["gone", "listed", "misspelled"])
    r = rollout.run(host_vars=host_vars, kestrix_agent_log_path=FIXTURE_LOG, kestrix_agent_accept_unsigned=True)
    assert (r.returncode, r.changed(), r.failed()) == (4, set(), {*SERVERS, "gone", "listed", "misspelled"}), r

    log_tail = f"last lines of {FIXTURE_LOG}:\n" + "\n".join(f"log line {i}" for i in range(11, 31))
    head, tail = r.failure("alpha").split("\n", 1)
    assert head == "the installer failed (exit code 1): fixture: exit code 1", r
    assert tail == log_tail, r
    assert r.failure("bravo") == \
        "usage error: the installer refused its command line (exit code 2): fixture: exit code 2", r
    assert r.failure("charlie") == "the installer ended with exit code 7: fixture: exit code 7", r
    assert re.fullmatch(r"bin/install could not be started from /tmp/kestrix-agent\.[^/ ]+: Permission denied; "
                        r"its file system may be mounted noexec: set kestrix_agent_tmp_dir to a directory "
                        r"that allows running programs", r.failure("delta")), r
    head, tail = r.failure("small").split("\n", 1)
    assert head == "the installer did not end within 2 s (kestrix_agent_timeout) and was stopped with SIGTERM", r
    assert tail == log_tail, r
    assert "sleep" not in fleet["small"].commands(), "the hanging installer lives on"
    assert r.failure("listed") == (f"kestrix_agent_package must be a string, not a list: "
                                   f"[\"{packages['alpha']}\", \"{packages['bravo']}\"]"), r
    assert r.failure("misspelled") == \
        "unknown variable kestrix_agent_keep_configuration: did you mean kestrix_agent_keep_config?", r
    # Nothing answers for "gone": the first task that needs the server finds
    # it unreachable and nothing more is tried there, whatever words the SSH
    # client chose.
    statuses = [status for _, status, _ in r.results("gone")]
    assert statuses[-1] == "unreachable" and set(statuses[:-1]) <= {"ok"}, r
    assert (r.stats()["gone"]["unreachable"], r.stats()["gone"]["changed"]) == (1, 0), r

    for name in ["alpha", "bravo", "charlie", "small"]:
        log = (rollout.logs / f"{name}.log").read_text()
        assert log.startswith(f"arguments: -i --log-path {FIXTURE_LOG}\n"), log
    assert not (rollout.logs / "delta.log").exists()
    assert fleet["delta"].read(FIXTURE_LOG) is None
    for name in SERVERS:
        assert fleet[name].leftovers() == []


def test_bad_packages_stop_the_play_before_any_server(tmp_path, role_dir, fleet, keys):
    listed, unlisted, unsigned = tmp_path / "listed", tmp_path / "unlisted", tmp_path / "unsigned"
    for dir in (listed, unlisted, unsigned):
        dir.mkdir()
    tampered = fixture_tarball(listed / "tampered.tar.gz", 0)
    unversioned = fixture_tarball(listed / "unversioned.tar.gz", 0, manifest="end\n")
    no_installer = fixture_tarball(listed / "no-installer.tar.gz", 0, installer=False)
    write_sums(listed, tampered, unversioned, no_installer, key=keys["publisher"])
    fixture_tarball(tampered, 3)
    unlisted_package = fixture_tarball(unlisted / "unlisted.tar.gz", 0)
    other_digest = fixture_tarball(unlisted / "other-digest.tar.gz", 0)
    untrusted = fixture_tarball(unsigned / "untrusted.tar.gz", 0)
    write_sums(unsigned, untrusted)
    missing = tmp_path / "no-such-package.tar.gz"
    host_vars = {
        "alpha": {"kestrix_agent_package": str(tampered)},
        "bravo": {"kestrix_agent_package": str(unversioned)},
        "small": {"kestrix_agent_package": str(no_installer)},
        "charlie": {"kestrix_agent_package": str(unlisted_package)},
        "delta": {"kestrix_agent_package": str(other_digest), "kestrix_agent_package_sha256": sha256(tampered)},
        "gone": {"kestrix_agent_package": str(missing)},
        # No signature asked for, and no unsigned release accepted.
        "untrusted": {"kestrix_agent_package": str(untrusted), "kestrix_agent_allowed_signers": ""},
    }

    rollout = Rollout(fleet, tmp_path, role_dir, SERVERS, unreachable=["gone", "untrusted"],
                      signers=keys["publisher"].signers)
    logins = rollout.logins()
    r = rollout.run(host_vars=host_vars, kestrix_agent_log_path=FIXTURE_LOG)
    assert (r.returncode, r.changed(), r.failed()) == (2, set(), {*SERVERS, "gone", "untrusted"}), r
    assert r.failure("alpha").splitlines() == [
        REFUSED,
        f"{tampered} does not match its SHA-256 digest in {listed}/SHA256SUMS: it is damaged or not the "
        f"release's tarball (its digest {sha256(tampered)}, expected {listed_digest(listed, tampered)})",
        f"{unversioned} is no installation package: it holds no Manifest.kestrix with a line "
        "\"product corvane-kestrix-agent VERSION\"",
        f"{no_installer} is no installation package: it holds no bin/install",
        f"{unlisted_package} cannot be checked: no SHA256SUMS beside it lists it ({unlisted}/SHA256SUMS), "
        "and kestrix_agent_package_sha256 is not set",
        f"{other_digest} does not match its SHA-256 digest in kestrix_agent_package_sha256: it is damaged or "
        f"not the release's tarball (its digest {sha256(other_digest)}, expected {sha256(tampered)})",
        f"no installation package at {missing}: kestrix_agent_package must name its release tarball on the "
        "control machine",
        f"{untrusted} cannot be trusted: its only reference is {unsigned}/SHA256SUMS, which anyone who can "
        "replace the tarball can replace too; give kestrix_agent_allowed_signers to check its signature, pin "
        "the tarball with kestrix_agent_package_sha256, or set kestrix_agent_accept_unsigned: true"], r
    # Every other server of the batch ends failed, saying why.
    for name in ["bravo", "small", "charlie", "delta", "gone", "untrusted"]:
        assert r.failure(name) == NOT_REACHED, r
    assert rollout.logins() == logins
    assert not rollout.logs.exists()


def listed_digest(dir: Path, tarball: Path) -> str:
    line = next(line for line in (dir / "SHA256SUMS").read_text().splitlines() if line.endswith(f"  {tarball.name}"))
    return line.split()[0]


def wait_for(what: str, condition, wait=300.0):
    end = time.monotonic() + wait
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"waited {wait} s for {what}")
        time.sleep(0.1)


def test_interrupted_removal_and_missing_needs(tmp_path, role_dir, fleet, keys, release):
    """A removal that keeps the configuration, cut short once its installer
    runs: agent.conf stays where it is, and the next run finishes the
    removal and clears the package copy a cut run leaves in /tmp. Beside
    it, servers that lack what the role needs get the role's own words."""
    package = release
    server = fleet["charlie"]
    conf = "server = charlie.example:7430\n"
    rollout = Rollout(fleet, tmp_path, role_dir, ["charlie"], signers=keys["publisher"].signers)
    r = rollout.run(package=package)
    assert (r.returncode, r.changed()) == (0, {"charlie"}), r
    server.write(CONFIG, conf)

    # The log holds the runs of earlier cases on this server too.
    started = server.read(LOG).count("Installer started")
    p = rollout.start("-e", "kestrix_agent_state=absent", package=package, kestrix_agent_keep_config=True)
    wait_for("the removal's installer",
             lambda: p.poll() is not None or server.read(LOG).count("Installer started") > started)
    try:
        os.killpg(p.pid, signal.SIGINT)
    except ProcessLookupError:
        pass  # the run was quicker
    rollout.finish(p)
    assert server.read(CONFIG) == conf

    server.run("mkdir /tmp/kestrix-agent.cut && echo copy > /tmp/kestrix-agent.cut/.package.tar.gz")
    lacking = {"alpha": {"ansible_python_interpreter": "/usr/bin/no-python3"},
               "bravo": {"kestrix_agent_tmp_dir": "/srv/no-such-dir"}}
    rollout = Rollout(fleet, tmp_path, role_dir, ["alpha", "bravo", "charlie"], signers=keys["publisher"].signers)
    r = rollout.run("-e", "kestrix_agent_state=absent", package=package, kestrix_agent_keep_config=True,
                    host_vars=lacking)
    assert (r.returncode, r.failed()) == (2, {"alpha", "bravo"}), r
    assert r.failure("alpha") == ("the server has no Python 3 (/usr/bin/no-python3 not found), which Ansible's "
                                  "modules need: install python3 or set ansible_python_interpreter"), r
    assert r.failure("bravo") == "kestrix_agent_tmp_dir /srv/no-such-dir does not exist on the server", r
    assert installed_version(server) is None
    assert server.read(CONFIG) == conf
    assert server.leftovers() == []
    server.run("rm -rf /etc/corvane-kestrix-agent")
