"""The Ansible role's rollout against ansible.builtin.apt installing a .deb
of the same files, on N SSH servers of the test fleet (tests/e2e/fleet.py:
each an sshd on a loopback port in its own private host), the whole
rollout timed in one ansible-playbook run, forks N, no batches:

    /usr/bin/python3 bench/fleet_rollout_bench.py build [N...]

(as root, with dpkg-deb, BusyBox and ansible-core; N defaults to 10 and 30).
For each N the two alternate on fresh fleets, two rounds each, and the best
round counts. The role gets the release tarball pinned by its digest; the
apt play copies the .deb (the files of the release's manifest, with the
same modes) to the server and installs it with `apt: deb=`. Both start
from a server without the agent."""

import hashlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from against_dpkg import build_deb, release_tarball  # noqa: E402
from fleet import Fleet, ansible_env, run_playbook  # noqa: E402

ROUNDS = 2
GROUP = "kestrix_agents"
KVERSION = subprocess.run(["uname", "-r"], capture_output=True, text=True, check=True).stdout.strip()
APT_PLAY = f"""- hosts: {GROUP}
  gather_facts: false
  tasks:
    - name: Copy the package
      ansible.builtin.copy:
        src: "{{{{ deb }}}}"
        dest: /root/kestrix-bench.deb
        mode: "0600"
    - name: Install it
      ansible.builtin.apt:
        deb: /root/kestrix-bench.deb
"""
ROLE_PLAY = f"- hosts: {GROUP}\n  gather_facts: false\n  roles: [kestrix_agent]\n"


def deb_of_release(tarball: Path, out: Path) -> Path:
    """A .deb holding the target files of the release's manifest."""
    work = out.parent / "deb-work"
    with tarfile.open(tarball) as t:
        t.extractall(work)
    pkg = next(work.glob("corvane-kestrix-agent-*"))
    root = work / "root"
    version = ""
    for line in (pkg / "Manifest.kestrix").read_text().splitlines():
        w = line.split()
        if w[:1] == ["product"]:
            version = w[2]
        if w[:1] == ["file"]:
            dest = root / w[3].replace("${kversion}", KVERSION).lstrip("/")
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(pkg / w[2], dest)
            dest.chmod(int(w[1], 8))
    build_deb(root, version, out, compress=True)
    shutil.rmtree(work)
    return out


def rollout(dir: Path, n: int, role_dir: Path, play: str, group_vars: dict) -> float:
    """Seconds of one ansible-playbook run of `play` on a fresh fleet of n."""
    names = [f"s{i:02d}" for i in range(n)]
    with Fleet(dir / "fleet", names) as fleet:
        env = ansible_env(dir / "ansible", fleet.dir / "known_hosts", role_dir / "ansible.cfg")
        env["ANSIBLE_ROLES_PATH"] = str(role_dir / "roles")
        env["ANSIBLE_FORKS"] = str(n)
        inventory = fleet.inventory(dir / "inventory.yml", GROUP, group_vars)
        (dir / "play.yml").write_text(play)
        start = time.monotonic()
        r = run_playbook(env, dir, "-i", inventory, "play.yml")
        took = time.monotonic() - start
        if r.returncode != 0 or r.failed():
            sys.exit(f"the rollout failed:\n{r}")
    return took


def main():
    build = Path(sys.argv[1]).resolve()
    counts = [int(c) for c in sys.argv[2:]] or [10, 30]
    for target in ["release_tarball", "ansible_tarball"]:
        subprocess.run(["cmake", "--build", str(build), "--target", target], check=True, stdout=subprocess.DEVNULL)
    tarball = release_tarball(build)
    with tempfile.TemporaryDirectory(prefix="fleet-bench.", dir=build) as scratch:
        scratch = Path(scratch)
        with tarfile.open(next(build.glob("corvane-kestrix-agent-ansible-*.tar.gz"))) as t:
            t.extractall(scratch / "role")
        role_dir = next((scratch / "role").iterdir())
        deb = deb_of_release(tarball, scratch / "kestrix-bench.deb")
        role_vars = {"kestrix_agent_package": str(tarball),
                     "kestrix_agent_package_sha256": hashlib.sha256(tarball.read_bytes()).hexdigest(),
                     "kestrix_agent_log_dest": str(scratch / "logs")}
        print("| servers | role | apt module | ratio |\n|---|---|---|---|")
        for n in counts:
            best = {"role": float("inf"), "apt": float("inf")}
            for i in range(ROUNDS):
                for name, play, group_vars in [("role", ROLE_PLAY, role_vars), ("apt", APT_PLAY, {"deb": str(deb)})]:
                    dir = scratch / f"{name}-{n}-{i}"
                    dir.mkdir()
                    best[name] = min(best[name], rollout(dir, n, role_dir, play, group_vars))
                    shutil.rmtree(dir, ignore_errors=True)
            print(f"| {n} | {best['role']:.1f} s | {best['apt']:.1f} s | {best['role'] / best['apt']:.2f}x |",
                  flush=True)


if __name__ == "__main__":
    main()
