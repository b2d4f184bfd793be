#!/usr/bin/python3
"""Benchmark of the back-end progress runner with the screen open.

The installer runs interactively in an 80x24 tmux pane (inside a private
mount namespace, like the end-to-end tests) with a back end that prints
1,000,000 progress lines; `whiptail --gauge` is fed the same percentages in
the same kind of pane, in the same run, alternating with the installer.
Two inputs: the percentage changing on every line (i % 101), and changing
once per 1,000 lines. Also: the time from start to the welcome screen
against whiptail's start to its first screen, and the installer's peak
memory for a short and a long run.

    /usr/bin/python3 bench/progress_bench.py [BUILD_DIR]

BUILD_DIR defaults to ./build; it must hold the assembled package.
"""

import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
os.environ.setdefault("KESTRIX_BUILD_DIR", str(BUILD))
os.environ.setdefault("KESTRIX_PACKAGE_DIR", str(BUILD / "corvane-kestrix-agent-1.0.0.0"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from kestrix import Answer, Host, Terminal, fixture_package  # noqa: E402

LINES = int(os.environ.get("BENCH_LINES", 1_000_000))
ROUNDS = 2
INPUTS = {
    "every line": lambda i: i % 101,
    "per 1000 lines": lambda i: (i // 1000) % 101,
}


def write_inputs(work: Path, name: str, value, lines: int):
    """The back end's progress lines and whiptail's percentages."""
    backend = work / f"backend-{name}-{lines}.txt"
    gauge = work / f"gauge-{name}-{lines}.txt"
    with backend.open("w") as b, gauge.open("w") as g:
        for i in range(lines):
            v = value(i)
            b.write(f"[{v:3d}%] step {i}\n")
            g.write(f"{v}\n")
    return backend, gauge


def stamp_cmd(path: Path) -> str:
    return f"date +%s.%N > {path}"


def read_stamp(path: Path) -> float:
    end = time.monotonic() + 30
    while not path.exists() or not path.read_text().strip():
        if time.monotonic() > end:
            raise RuntimeError(f"no time stamp in {path}")
        time.sleep(0.01)
    return float(path.read_text())


def wait_settled(t: Terminal, text: str):
    t.wait_for(text, timeout=60)
    time.sleep(0.3)


def run_installer(host: Host, work: Path, data: Path, tag: str):
    """One interactive installation whose back end prints `data`; returns the
    back end's run time in seconds and the installer's peak memory in KiB."""
    start, end, mem = work / f"{tag}.start", work / f"{tag}.end", work / f"{tag}.mem"
    shell = f"{stamp_cmd(start)}; cat {data}; {stamp_cmd(end)}\n"
    pkg = fixture_package(work / f"pkg-{tag}", cli=[Answer(0, "", shell)], pm=[Answer(0, "")])
    argv = ["/usr/bin/time", "-f", "%M", "-o", mem, pkg / "bin" / "install", "--log-path", work / f"{tag}.log"]
    with Terminal(host.wrap(argv)) as t:
        wait_settled(t, "Welcome to")
        t.keys("Enter")
        wait_settled(t, "License Agreement")
        t.keys("BTab", "Enter")
        t.wait_for("Installation Completed", timeout=600)
        time.sleep(0.3)
        t.keys("Enter")
        if t.exit_code(timeout=60) != 0:
            raise RuntimeError("the installer failed:\n" + t.text())
    return read_stamp(end) - read_stamp(start), int(mem.read_text().split()[-1])


def run_whiptail(work: Path, data: Path, tag: str) -> float:
    start, end = work / f"{tag}.start", work / f"{tag}.end"
    cmd = f"{stamp_cmd(start)}; whiptail --gauge 'Please wait' 6 54 0 < {data}; {stamp_cmd(end)}"
    with Terminal(["sh", "-c", cmd]) as t:
        t.exit_code(timeout=600)
    return read_stamp(end) - read_stamp(start)


def first_screen(argv, needle: str, work: Path, tag: str, keys=("Enter",), wrap=lambda a: a) -> float:
    """Seconds from the program's start (stamped by the shell that execs it)
    to `needle` on the screen."""
    start = work / f"{tag}.start"
    quoted = " ".join("'" + str(a).replace("'", "'\\''") + "'" for a in argv)
    with Terminal(wrap(["sh", "-c", f"{stamp_cmd(start)}; exec {quoted}"])) as t:
        while needle not in t.text():
            time.sleep(0.005)
        seen = time.time()
        took = seen - read_stamp(start)
        t.keys(*keys)
        time.sleep(0.3)
    return took


def main():
    work = Path(tempfile.mkdtemp(prefix="kestrix-bench."))
    work.chmod(0o755)
    host = Host(work / "host")
    print(f"{LINES:,} lines per run, {ROUNDS} rounds, 80x24 tmux pane; best of the rounds\n")
    peaks = {}
    for name, value in INPUTS.items():
        backend, gauge = write_inputs(work, name.replace(" ", "-"), value, LINES)
        ours, theirs = [], []
        for r in range(ROUNDS):
            theirs.append(run_whiptail(work, gauge, f"wt-{name}-{r}".replace(" ", "-")))
            took, peak = run_installer(host, work, backend, f"in-{name}-{r}".replace(" ", "-"))
            ours.append(took)
            peaks[f"{LINES:,} lines, {name}"] = peak
        o, w = LINES / min(ours), LINES / min(theirs)
        print(f"percentage changing {name}:")
        print(f"  installer {o:12,.0f} lines/s   (runs: {', '.join(f'{x:.2f}s' for x in ours)})")
        print(f"  whiptail  {w:12,.0f} lines/s   (runs: {', '.join(f'{x:.2f}s' for x in theirs)})")
        print(f"  ratio     {o / w:12.2f}x\n")

    small, _ = write_inputs(work, "small", INPUTS["every line"], 1000)
    _, peaks["1,000 lines"] = run_installer(host, work, small, "in-small")
    print("installer peak memory (VmHWM):")
    for k, v in peaks.items():
        print(f"  {k:32s} {v:8,d} KiB")

    pkg = fixture_package(work / "pkg-start")
    ours = [first_screen([pkg / "bin" / "install", "--log-path", work / "start.log"], "Welcome to", work,
                         f"st-in-{i}", keys=("Tab", "Enter", "Tab", "Enter"), wrap=host.wrap)
            for i in range(3)]
    theirs = [first_screen(["whiptail", "--msgbox", "Welcome to the benchmark", "10", "60"],
                           "Welcome to", work, f"st-wt-{i}") for i in range(3)]
    o, w = statistics.median(ours), statistics.median(theirs)
    print("\nstart to first screen (median of 3):")
    print(f"  installer {o * 1000:8.1f} ms")
    print(f"  whiptail  {w * 1000:8.1f} ms")
    print(f"  ratio     {o / w:8.2f}x (installer time / whiptail time)")


if __name__ == "__main__":
    main()
