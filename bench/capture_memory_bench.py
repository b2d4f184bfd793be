#!/usr/bin/python3
"""Peak memory of the installer while it captures a large output of the
package-manager script.

An unattended installation (-i) in a private mount namespace, like the
end-to-end tests, whose pm.sh prints SIZE bytes of package list for
--check (mandatory packages, so the installation step follows) and SIZE
bytes of left-out packages for --install. The installer's peak resident
memory (/usr/bin/time -f %M) is set against SIZE, and against the same run
with an output of 1 KiB.

    /usr/bin/python3 bench/capture_memory_bench.py [BUILD_DIR] [SIZE_MB...]

BUILD_DIR defaults to ./build; sizes default to 100 and 1000 (MB, 10^6
bytes). The log goes to /dev/null, so that the disk holds no copy.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
os.environ.setdefault("KESTRIX_BUILD_DIR", str(BUILD))
os.environ.setdefault("KESTRIX_PACKAGE_DIR", str(BUILD / "corvane-kestrix-agent-1.0.0.0"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from kestrix import Answer, Host, fixture_package  # noqa: E402

SIZES_MB = [int(a) for a in sys.argv[2:]] or [100, 1000]


def listing(size, mark):
    """Shell code printing `size` bytes of list lines."""
    return f"yes '{mark} libexample-package-{mark}' | head -c {size}; "


def peak_kib(size):
    with tempfile.TemporaryDirectory(prefix="kestrix-bench.") as tmp:
        tmp = Path(tmp)
        pkg = fixture_package(tmp / "pkg", cli=[Answer(0, "[100%] done\n")],
                              pm=[Answer(0, "", listing(size, "m")), Answer(0, "", listing(size, "o"))])
        host = Host(tmp / "host")
        cmd = host.wrap(["/usr/bin/time", "-f", "%M", "-o", tmp / "peak",
                         pkg / "bin" / "install", "-i", "--log-path", "/dev/null"])
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, timeout=3600)
        if r.returncode != 0:
            sys.exit(f"the installation failed ({r.returncode}): {r.stderr}")
        return int((tmp / "peak").read_text().split()[-1])


def main():
    base = peak_kib(1024)
    print(f"{'pm.sh output':>14} | {'peak':>12} | {'peak / output':>13} | {'above 1 KiB run':>15}")
    print(f"{'1 KiB':>14} | {base:>8,} KiB | {'':>13} | {'':>15}")
    for mb in SIZES_MB:
        size = mb * 10**6
        peak = peak_kib(size)
        print(f"{mb:>11} MB | {peak:>8,} KiB | {peak * 1024 / size:>12.3f}x | "
              f"{(peak - base) * 1024 / size:>14.3f}x")


if __name__ == "__main__":
    main()
