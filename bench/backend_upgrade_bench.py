"""The back end's upgrade against dpkg's: `installer-cli -u` of a newer
version against `dpkg -i` of the newer .deb holding exactly the same target
files, alternating, in a private mount namespace (the tests'
`in_namespace.sh`: /opt, /usr, /etc and /var, dpkg's database with them, are
overlays whose changes stay in a scratch directory).

    nice /usr/bin/python3 bench/backend_upgrade_bench.py build [ROUNDS] [COUNT...]

(as root, with dpkg-deb; the payloads go to build/bench-upgrade and are
removed at the end). The two versions differ in a tenth of their files: half
of those changed in content, the other half files of the old version only
replaced by files of the new version only."""

import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

from against_dpkg import DEB_NAME, build_deb, in_namespace

COUNTS = [2000, 20000]
FILE_SIZE = 4 << 10
PER_DIR = 100
TOP = "/opt/corvane-kestrix-agent"


def version_files(count: int, new: bool):
    """(relative path, seed of the content) of one version's files."""
    out = []
    for i in range(count):
        differs = i % 10 == 0
        if differs and i % 20 == 0:
            out.append((f"d{i // PER_DIR:03d}/{'n' if new else 'o'}{i:05d}", (i, new)))  # in one version only
        else:
            out.append((f"d{i // PER_DIR:03d}/f{i:05d}", (i, new and differs)))
    return out


def make_version(cli: Path, root: Path, version: str, count: int, new: bool):
    """A package directory (back end, payload, manifest) and a .deb of the
    same target files."""
    pkg, deb_root = root / f"pkg-{version}", root / f"deb-{version}"
    pkg.mkdir(parents=True)
    shutil.copy2(cli, pkg / "installer-cli")
    lines = [f"product corvane-kestrix-agent {version}", "[program]", f"dir 0755 {TOP}"]
    dirs = set()
    for rel, seed in version_files(count, new):
        d = rel.split("/")[0]
        if d not in dirs:
            dirs.add(d)
            lines.append(f"dir 0755 {TOP}/{d}")
        data = random.Random(repr(seed)).randbytes(FILE_SIZE)
        for base in (pkg / "payload", deb_root / TOP.lstrip("/")):
            (base / rel).parent.mkdir(parents=True, exist_ok=True)
            (base / rel).write_bytes(data)
        lines.append(f"file 0644 payload/{rel} {TOP}/{rel} sha256={hashlib.sha256(data).hexdigest()}")
    (pkg / "Manifest.kestrix").write_text("\n".join(lines + ["end", ""]))
    build_deb(deb_root, version, root / f"{version}.deb")
    return pkg


def inner(scratch: str, rounds: int):
    """Runs inside the namespace: prints the best time of each upgrade."""
    scratch = Path(scratch)
    old, new = scratch / "pkg-1.0.0.0", scratch / "pkg-1.0.0.1"

    def run(argv, cwd=None):
        r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"{argv}: exit status {r.returncode}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")

    def cli(pkg, mode):
        return [str(pkg / "installer-cli"), "--verbose", "--progress", "--logfile=/var/log/bench.log", mode,
                "Manifest.kestrix"], pkg

    sides = {
        "cli": (lambda: run(*cli(old, "-i")), lambda: run(*cli(new, "-u")),
                lambda: run([str(new / "installer-cli"), "-e", "/usr/share/corvane-kestrix-agent/Manifest.kestrix"])),
        "dpkg": (lambda: run(["dpkg", "-i", str(scratch / "1.0.0.0.deb")]),
                 lambda: run(["dpkg", "-i", str(scratch / "1.0.0.1.deb")]), lambda: run(["dpkg", "-r", DEB_NAME])),
    }
    best = {side: float("inf") for side in sides}
    for _ in range(rounds):
        for side, (install, upgrade, remove) in sides.items():
            install()
            subprocess.run(["sync"], check=True)
            start = time.monotonic()
            upgrade()
            best[side] = min(best[side], time.monotonic() - start)
            remove()
            if os.path.exists(TOP):
                sys.exit(f"{side}: the product's directory is still there after the removal")
    print(json.dumps(best))


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], int(sys.argv[3]))
        return
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    counts = [int(c) for c in sys.argv[3:]] or COUNTS
    cli = next(build.glob("corvane-kestrix-agent-*/installer-cli"))
    scratch = build / "bench-upgrade"
    shutil.rmtree(scratch, ignore_errors=True)
    try:
        for count in counts:
            scratch.mkdir()
            make_version(cli, scratch, "1.0.0.0", count, False)
            make_version(cli, scratch, "1.0.0.1", count, True)
            r = in_namespace(__file__, scratch, rounds, f"{count} files")
            print(f"| {count:,} files | {r['cli']:.2f} s | {r['dpkg']:.2f} s | {r['cli'] / r['dpkg']:.2f}x |", flush=True)
            shutil.rmtree(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
