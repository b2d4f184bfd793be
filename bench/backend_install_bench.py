"""The back end against unpacking an archive: `installer-cli -i` of a
payload against `tar -x && sync -f` of the same payload, alternating, in a
private mount namespace whose product directories are bind mounts of a
scratch directory on this machine's disk.

    /usr/bin/python3 bench/backend_install_bench.py build [ROUNDS]

(as root; the payloads, several GB at most, go to build/bench-backend and are
removed at the end)."""

import hashlib
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
IN_NAMESPACE = HERE.parent / "tests/e2e/in_namespace.sh"
CASES = [("1,000 files of 16 KiB", 1000, 16 << 10), ("5,000 files of 16 KiB", 5000, 16 << 10),
         ("20,000 files of 16 KiB", 20000, 16 << 10), ("4 files of 100 MB", 4, 100_000_000)]
TARGET = "/opt/corvane-kestrix-agent"
TAR_TARGET = "/opt/kestrix-tar"


def make_payload(root: Path, count: int, size: int):
    """Random files in one directory, the manifest the build would write
    for them, and a tar archive of the same files."""
    (root / "payload").mkdir(parents=True)
    lines = ["product corvane-kestrix-agent 1.0.0.0", "[program]", f"dir 0755 {TARGET}"]
    for i in range(count):
        data = os.urandom(size)
        name = f"file{i:05d}"
        (root / "payload" / name).write_bytes(data)
        lines.append(f"file 0644 payload/{name} {TARGET}/{name} sha256={hashlib.sha256(data).hexdigest()}")
    (root / "Manifest.kestrix").write_text("\n".join(lines + ["end", ""]))
    subprocess.run(["tar", "-cf", str(root / "payload.tar"), "-C", str(root / "payload"), "."], check=True)


def inner(cli: str, root: str, scratch: str, rounds: int):
    """Runs inside the namespace: prints the best time of each side."""
    for d, target in (("installed", TARGET), ("unpacked", TAR_TARGET)):
        os.makedirs(target, exist_ok=True)
        os.makedirs(f"{scratch}/{d}", exist_ok=True)
        subprocess.run(["mount", "--bind", f"{scratch}/{d}", target], check=True)

    def fresh():
        for target in (TARGET, TAR_TARGET):
            subprocess.run(["find", target, "-mindepth", "1", "-delete"], check=True)
        for f in ("/usr/share/corvane-kestrix-agent/Manifest.kestrix",):
            if os.path.exists(f):
                os.unlink(f)
        subprocess.run(["sync"], check=True)

    def timed(argv, **kw):
        fresh()
        start = time.monotonic()
        subprocess.run(argv, check=True, **kw)
        return time.monotonic() - start

    best = {"cli": float("inf"), "tar": float("inf")}
    for _ in range(rounds):
        best["cli"] = min(best["cli"], timed(
            [cli, "--verbose", "--progress", "--logfile=/var/log/bench.log", "-i", "Manifest.kestrix"],
            cwd=root, stdout=subprocess.DEVNULL))
        best["tar"] = min(best["tar"], timed(
            ["sh", "-c", f"tar -xf payload.tar -C {TAR_TARGET} && sync -f {TAR_TARGET}"], cwd=root))
    print(best["cli"], best["tar"])


def main():
    if sys.argv[1] == "--inner":
        inner(*sys.argv[2:5], int(sys.argv[5]))
        return
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    cli = next(build.glob("corvane-kestrix-agent-*/installer-cli"))
    scratch = build / "bench-backend"
    shutil.rmtree(scratch, ignore_errors=True)
    rows = []
    try:
        for title, count, size in CASES:
            root = scratch / "pkg"
            make_payload(root, count, size)
            (scratch / "host").mkdir(exist_ok=True)
            out = subprocess.run([str(IN_NAMESPACE), str(scratch / "host"), "/usr/bin/python3", __file__, "--inner",
                                  str(cli), str(root), str(scratch), str(rounds)],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                sys.exit(out.stderr)
            out = out.stdout
            t_cli, t_tar = map(float, out.split())
            rows.append((title, count, t_cli, t_tar))
            print(f"| {title} | {t_cli:.3f} s | {t_tar:.3f} s | {t_cli / t_tar:.2f}x |", flush=True)
            shutil.rmtree(scratch, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    per_file = {count: t / count for _, count, t, _ in rows}
    if 1000 in per_file and 20000 in per_file:
        print(f"time per file at 20,000 against 1,000: {per_file[20000] / per_file[1000]:.2f}x")


if __name__ == "__main__":
    main()
