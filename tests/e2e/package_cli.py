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


def cli(host, pkg, *args, log, manifest="Manifest.kestrix", progress=True, timeout=120, wrap=()):
    argv = [*wrap, Path(pkg) / "installer-cli", "--verbose", f"--logfile={log}"]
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


# Two versions of a product of many files, for upgrades: `files` data files
# of which a tenth differ in content, a tenth are the old version's only and
# a tenth the new one's only, a configuration file, and the back end itself.
PRODUCT_DIR = "/opt/corvane-kestrix-agent"
PRODUCT_CONFIG = "/etc/corvane-kestrix-agent/agent.conf"
VERSIONS = ("1.0.0.0", "1.0.0.1")


def version_files(version, files):
    """{target: content} of one version's data files."""
    old = version == VERSIONS[0]
    tenth = max(1, files // 10)
    out = {}
    for i in range(files):
        if (i < tenth and not old) or (tenth <= i < 2 * tenth and old):
            continue  # the old version's only, then the new one's only
        changed = 2 * tenth <= i < 3 * tenth
        sub = "abcd"[i % 4]
        out[f"{PRODUCT_DIR}/{sub}/f{i:05d}"] = f"file {i} of {version if changed else 'both'}\n"
    if old:
        out[f"{PRODUCT_DIR}/gone/f0"] = "a directory of the old version only\n"
    out[f"{PRODUCT_DIR}/share/VERSION"] = version + "\n"
    return out


def make_version(root: Path, version, files=200, extra=""):
    """A package directory of one version; returns it."""
    import hashlib
    root.mkdir(parents=True)
    copy_or_link(PACKAGE_DIR / "installer-cli", root / "installer-cli")
    lines = [f"product corvane-kestrix-agent {version}", "[program]", f"dir 0755 {PRODUCT_DIR}"]
    payload = version_files(version, files)
    lines += [f"dir 0755 {d}" for d in sorted({str(Path(t).parent) for t in payload})]
    payload[PRODUCT_CONFIG] = f"setting = {version}\n"
    for n, (target, content) in enumerate(payload.items()):
        src = root / "payload" / target.lstrip("/")
        src.parent.mkdir(parents=True, exist_ok=True)
        src.write_text(content)
        if target == PRODUCT_CONFIG:
            lines += ["[config]", "dir 0755 /etc/corvane-kestrix-agent"]
        digest = hashlib.sha256(content.encode()).hexdigest()
        mode = "0640" if target == PRODUCT_CONFIG else "0755" if n % 7 == 0 else "0644"
        lines.append(f"file {mode} {src.relative_to(root)} {target} sha256={digest}")
    (root / "Manifest.kestrix").write_text("\n".join(lines) + "\n" + extra + "end\n")
    return root


def host_files(host):
    """{path: content} of every regular file under the product's directories
    and the names of the back end's own files found there."""
    r = in_host(host, "find /opt/corvane-kestrix-agent /etc/corvane-kestrix-agent -type f 2>/dev/null "
                      "-exec sh -c 'for f; do printf \"%s\\t%s\\n\" \"$f\" \"$(cat \"$f\")\"; done' sh {} +; true")
    files = dict(line.split("\t", 1) for line in r.stdout.splitlines())
    own = sorted(p for p in files if "/.kestrix-" in p)
    return {p: c + "\n" for p, c in files.items() if p not in own}, own


def expected_files(version, files=200, config=None):
    """What the host holds with exactly `version` installed (its
    configuration as given, or the version's own)."""
    out = version_files(version, files)
    out[PRODUCT_CONFIG] = config or f"setting = {version}\n"
    return out
