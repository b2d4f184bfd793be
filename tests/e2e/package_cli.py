"""Running the back end installer-cli of the reference package in a private
host: its command line, the manifests the tests give it and what it
leaves."""

import os
import re
import shutil
from pathlib import Path

import pytest

from kestrix import PACKAGE_DIR

KVERSION = "6.1.0-test"
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
AGENT = "corvane-kestrix-agent/bin/kestrix-agent"          # under /opt
CONFIG = "corvane-kestrix-agent/agent.conf"                # under /etc
KMOD = f"corvane-kestrix-agent/kmodules/{KVERSION}/kestrix_dummy.ko"  # under /opt


def cli(host, pkg, *args, log, manifest="Manifest.kestrix", progress=True, timeout=120):
    argv = [Path(pkg) / "installer-cli", "--verbose", f"--logfile={log}"]
    argv += ["--progress"] if progress else []
    argv += [f"--define=kversion={KVERSION}", *args, manifest]
    return host.run(argv, cwd=pkg, timeout=timeout)


def exists(host, path):
    """Whether `path` exists as the host's programs see it."""
    return host.run(["test", "-e", path]).returncode == 0


def progress_value(field):
    """The percentage the installer reads from `field`: a decimal number
    kept within 0 and 100, or None when there is no number."""
    m = re.match(r"\s*([+-]?\d+)", field)
    return min(100, max(0, int(m.group(1)))) if m else None


def progress_lines(stdout):
    """(percentage, message) of each line the installer takes for progress,
    read the installer's way: the three characters after "[" as a decimal
    number, the message from the eighth character on."""
    return [(progress_value(line[1:4]), line[7:]) for line in stdout.splitlines() if line.startswith("[")]


# The package's programs, which no test changes: linked, not copied, so that
# a test does not write some fifteen megabytes before it starts.
PROGRAMS = {"installer-cli", "bin/install"}


def copy_or_link(src, dst):
    if Path(src).relative_to(PACKAGE_DIR).as_posix() in PROGRAMS:
        try:
            return os.link(src, dst)
        except OSError:
            pass  # on another file system
    return shutil.copy2(src, dst)


@pytest.fixture
def pkg(tmp_path):
    """A copy of the real package that a test may change."""
    dest = tmp_path / "pkg"
    shutil.copytree(PACKAGE_DIR, dest, symlinks=True, copy_function=copy_or_link)
    return dest


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install log with 'quotes' and $signs"


def expanded_manifest(pkg):
    return (Path(pkg) / "Manifest.kestrix").read_text().replace("${kversion}", KVERSION)


def manifest(body, product="corvane-kestrix-agent 1.0.0.0"):
    """A manifest with its product line and its end line around `body`."""
    return f"product {product}\n{body}end\n"


def in_host(host, script, **kw):
    """Runs a shell script in one private host, so that mounts it makes last
    for the whole script."""
    return host.run(["sh", "-c", script], **kw)


def leftovers(host, top, rel):
    """The back end's own files (new or old contents) left in a directory."""
    d = host.upper(top, rel)
    return sorted(p.name for p in d.iterdir() if p.name.startswith(".kestrix-")) if d.is_dir() else []


def state_files(host):
    d = host.upper("var", "lib/corvane-kestrix-agent")
    return sorted(p.name for p in d.iterdir()) if d.is_dir() else []


def assert_progress_well_formed(stdout):
    raw = [line for line in stdout.splitlines() if line.startswith("[")]
    assert raw, stdout
    for line in raw:
        # Right-aligned in three characters, padded with blanks.
        assert re.fullmatch(r"\[( {2}\d| [1-9]\d|100)%\] \S.*", line), line
    values = [p for p, _ in progress_lines(stdout)]
    assert values == sorted(values) and values[-1] == 100 and all(0 <= v <= 100 for v in values)


# A manifest body of one file, installable.
BODY = "[program]\nfile 0644 payload/share/VERSION /opt/kx/VERSION\n"
