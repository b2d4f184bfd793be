"""What the benchmarks that measure the installer against dpkg share: the
release tarball of a build, a .deb of given files, and the run of a
benchmark's inner part in a private mount namespace (the tests'
`in_namespace.sh`: /opt, /usr, /etc and /var, dpkg's database with them,
are overlays whose changes stay in a scratch directory)."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
IN_NAMESPACE = HERE.parent / "tests/e2e/in_namespace.sh"
DEB_NAME = "kestrix-bench"


def release_tarball(build: Path) -> Path:
    """The build's release tarball (not its debug or Ansible tarball)."""
    return sorted(build.glob("corvane-kestrix-agent-[0-9]*[0-9].tar.gz"))[-1]


def build_deb(root: Path, version: str, out: Path, compress=False):
    """`out`, a .deb of the files under `root` (which it takes away),
    uncompressed unless asked: dpkg's fastest case."""
    (root / "DEBIAN").mkdir()
    (root / "DEBIAN/control").write_text(
        f"Package: {DEB_NAME}\nVersion: {version}\nArchitecture: all\nMaintainer: Bench <bench@localhost>\n"
        "Description: the agent's files, for a benchmark\n")
    subprocess.run(["dpkg-deb", "--root-owner-group", *([] if compress else ["-Znone"]), "--build", str(root),
                    str(out)], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(root)
    return out


def machine_state() -> str:
    load = open("/proc/loadavg").read().split()[:3]
    return f"load {' '.join(load)}, {os.cpu_count()} cores"


def in_namespace(script: str, scratch: Path, rounds: int, label: str):
    """Runs `script --inner SCRATCH ROUNDS` in a private host under scratch
    and returns what it printed as JSON; the load before and after goes to
    stderr, marked with `label`."""
    (scratch / "host").mkdir()
    print(f"{label}: {machine_state()} before", file=sys.stderr, flush=True)
    out = subprocess.run([str(IN_NAMESPACE), str(scratch / "host"), "/usr/bin/python3", script, "--inner",
                          str(scratch), str(rounds)], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(out.stderr)
    print(f"{label}: {machine_state()} after", file=sys.stderr, flush=True)
    return json.loads(out.stdout)
