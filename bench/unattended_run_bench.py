"""The whole unattended run against the system's own package manager:
`bin/install -i` of the release package, `bin/install -i` of a newer
version (an upgrade) and `bin/install -r`, against `dpkg -i` of a .deb
holding exactly the same target files, `dpkg -i` of the newer .deb and
`dpkg -r`, alternating, in a private mount namespace (the tests'
`in_namespace.sh`: /opt, /usr, /etc and /var, dpkg's database with them,
are overlays whose changes stay in a scratch directory).

    /usr/bin/python3 bench/unattended_run_bench.py build [ROUNDS] [COUNT...]

(as root, with dpkg-deb; the release tarball is packed first; the
payloads, some hundreds of MB, go to build/bench-unattended and are removed
at the end)."""

import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tarfile
import time
from pathlib import Path

from against_dpkg import DEB_NAME, build_deb, in_namespace, release_tarball

COUNTS = [200, 2000, 20000]
FILE_SIZE = 4 << 10
PER_DIR = 100  # files per directory of the added payload
KVERSION = os.uname().release
# Packages this machine has, so that the package step checks and installs
# nothing, as on a machine that already has them.
PM_TABLE = "kestrix m coreutils\nkestrix m procps\n"
OPS = ["install", "upgrade", "remove"]


def release_package(build: Path, dest: Path) -> Path:
    """The release tarball's package, unpacked into dest."""
    with tarfile.open(release_tarball(build)) as t:
        t.extractall(dest)
    return next(dest.glob("corvane-kestrix-agent-*"))


def add_payload(pkg: Path, version: str, count: int, seed: int):
    """count random files of FILE_SIZE, in directories of PER_DIR, added to
    the package's manifest with their digests, and the manifest's version
    set to `version`. Returns the manifest's file entries (mode, source,
    target) with ${kversion} expanded."""
    lines = (pkg / "Manifest.kestrix").read_text().splitlines()
    lines = [re.sub(r"^product (\S+) \S+$", rf"product \1 {version}", l) for l in lines]
    (pkg / "payload/share/VERSION").write_text(version + "\n")
    end = lines.index("end")
    extra = ["[data]", "dir 0755 /opt/corvane-kestrix-agent/data"]
    rand = random.Random(seed)
    for i in range(count):
        d = f"data/d{i // PER_DIR:03d}"
        if i % PER_DIR == 0:
            (pkg / "payload" / d).mkdir(parents=True)
            extra.append(f"dir 0755 /opt/corvane-kestrix-agent/{d}")
        data = rand.randbytes(FILE_SIZE)
        (pkg / "payload" / d / f"f{i:05d}").write_bytes(data)
        extra.append(f"file 0644 payload/{d}/f{i:05d} /opt/corvane-kestrix-agent/{d}/f{i:05d}")
    lines[end:end] = extra
    out, files = [], []
    for line in lines:
        w = line.split()
        if w and w[0] == "file":
            digest = hashlib.sha256((pkg / w[2]).read_bytes()).hexdigest()
            line = " ".join(w[:4] + [f"sha256={digest}"])
            files.append((int(w[1], 8), w[2], w[3].replace("${kversion}", KVERSION)))
        out.append(line)
    (pkg / "Manifest.kestrix").write_text("\n".join(out) + "\n")
    return files


def deb_of(pkg: Path, files, version: str, out: Path):
    """A .deb holding the package's target files."""
    root = out.parent / (out.stem + "-root")
    for mode, source, target in files:
        dest = root / target.lstrip("/")
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(pkg / source, dest)
        dest.chmod(mode)
    build_deb(root, version, out)


def inner(scratch: str, rounds: int):
    """Runs inside the namespace: prints the best time of each step."""
    scratch = Path(scratch)
    env = dict(os.environ, KESTRIX_PM_PACKAGES=str(scratch / "pm-table"))
    log = scratch / "install.log"

    def timed(argv):
        subprocess.run(["sync"], check=True)
        start = time.monotonic()
        r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        elapsed = time.monotonic() - start
        if r.returncode != 0:
            sys.exit(f"{argv}: exit status {r.returncode}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
        return elapsed

    steps = {
        "installer": [[str(scratch / "v1/bin/install"), "--log-path", str(log), "-i"],
                      [str(scratch / "v2/bin/install"), "--log-path", str(log), "-i"],
                      [str(scratch / "v2/bin/install"), "--log-path", str(log), "-r"]],
        "dpkg": [["dpkg", "-i", str(scratch / "v1.deb")], ["dpkg", "-i", str(scratch / "v2.deb")],
                 ["dpkg", "-r", DEB_NAME]],
    }
    best = {side: [float("inf")] * 3 for side in steps}
    for _ in range(rounds):
        for side, argvs in steps.items():
            for i, argv in enumerate(argvs):
                best[side][i] = min(best[side][i], timed(argv))
            if os.path.exists("/opt/corvane-kestrix-agent"):
                sys.exit(f"{side}: the product's directory is still there after the removal")
    print(json.dumps(best))


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], int(sys.argv[3]))
        return
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    counts = [int(c) for c in sys.argv[3:]] or COUNTS
    # Packed afresh: a tarball of an older build would be measured otherwise.
    subprocess.run(["cmake", "--build", str(build), "--target", "release_tarball"], check=True,
                   stdout=subprocess.DEVNULL)
    scratch = build / "bench-unattended"
    shutil.rmtree(scratch, ignore_errors=True)
    results = {}
    try:
        for count in counts:
            scratch.mkdir()
            (scratch / "pm-table").write_text(PM_TABLE)
            for name, version, seed in (("v1", "1.0.0.0", 1), ("v2", "1.0.0.1", 2)):
                pkg = release_package(build, scratch / f"unpacked-{name}")
                files = add_payload(pkg, version, count, seed)
                pkg.rename(scratch / name)
                deb_of(scratch / name, files, version, scratch / f"{name}.deb")
            results[count] = r = in_namespace(__file__, scratch, rounds, f"{count} files")
            cells = " | ".join(f"{r['installer'][i]:.2f} s | {r['dpkg'][i]:.2f} s | {r['installer'][i] / r['dpkg'][i]:.2f}x"
                               for i in range(3))
            print(f"| {count:,} files | {cells} |", flush=True)
            shutil.rmtree(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if 2000 in results and 20000 in results:
        for i, op in enumerate(OPS):
            ratio = (results[20000]["installer"][i] / 20000) / (results[2000]["installer"][i] / 2000)
            print(f"{op}: time per file at 20,000 against 2,000: {ratio:.2f}x")


if __name__ == "__main__":
    main()
