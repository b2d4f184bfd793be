"""A power cut during an upgrade: the product's directories on an ext4 file
system in an image on a loop device, inside the test's private host. While
`bin/install -i` upgrades the old version to the new one, the image is
copied at moments the seed picks, as the disk holds it then; each copy is
checked by e2fsck, mounted, and the back end's next run (its recovery) must
leave exactly the old or the new version. A kill cannot show this: it leaves
the kernel's caches, which a power cut takes away, so only a copy of what
reached the disk tests the back end's syncs.

The whole test runs in one private host: this file, run as a program there,
sets up the file systems, plays the upgrade and judges each copy."""

import json
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

SEED = 20261217
FILES = 1000
COPIES = 10
TOP = {"/opt/corvane-kestrix-agent": "opt", "/etc/corvane-kestrix-agent": "etc",
       "/usr/share/corvane-kestrix-agent": "share", "/var/lib/corvane-kestrix-agent": "state"}


def sh(*argv, check=True, **kw):
    r = subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))}: exit {r.returncode}: {r.stdout}{r.stderr}")
    return r


def loop_mount(image: Path, at: Path, *options):
    """`mount -o loop` marks the loop device to be freed when its file system
    is unmounted, which the end of this private host does in any case: no
    loop device outlives the test, even one that was killed."""
    at.mkdir(exist_ok=True)
    sh("mount", "-o", ",".join(["loop", *options]), image, at)


def bind_product(fs: Path):
    """The product's directories, and the back end's state directory, made
    directories of `fs`."""
    for target, name in TOP.items():
        (fs / name).mkdir(exist_ok=True)
        os.makedirs(target, exist_ok=True)
        sh("mount", "--bind", fs / name, target)


# Inside the private host.

def play(work: Path, old: Path, new: Path) -> dict:
    import upgrade_crash as uc

    setup = uc.Setup(work / "packages", 0)
    setup.packages = {"old": old, "new": new}
    setup.versions = {"old": uc.expected_files(old), "new": uc.expected_files(new)}
    (work / "packages").mkdir()
    (work / "packages/pm-table").write_text(uc.PM_TABLE)
    # The ext4 image lies on XFS: `cp --reflink=always` makes its copy with
    # one clone of its blocks, which XFS takes under the same lock as each
    # write of the loop device. The copy thus holds exactly the writes that
    # the loop device had taken from ext4 by then, as a disk holds them at a
    # power cut, and nothing of what ext4 keeps in memory; it needs no sync
    # and stops nothing. A copy read block by block would mix moments.
    sh("truncate", "-s", "600M", work / "xfs.img")
    sh("mkfs.xfs", "-q", "-m", "reflink=1", work / "xfs.img")
    loop_mount(work / "xfs.img", work / "xfs")
    image = work / "xfs/ext4.img"
    sh("truncate", "-s", "256M", image)
    sh("mkfs.ext4", "-q", "-F", image)
    loop_mount(image, work / "ext4")
    bind_product(work / "ext4")

    log = work / "install.log"
    host = LocalHost()
    # An uninterrupted upgrade first, to learn how many log entries one
    # writes; then the same again from the old version, with the copies.
    uc.install_old(setup, host, log)
    before = uc.log_entries(log)
    assert upgrade(setup, log) == 0
    span = uc.log_entries(log) - before
    assert sh(new / "bin/install", "-r", "--log-path", log, env=setup.env, check=False).returncode == 0
    uc.install_old(setup, host, log)
    sh("sync")
    marks = sorted(random.Random(SEED).sample(range(1, span), COPIES - 1))
    start = uc.log_entries(log)
    copies = []
    run = subprocess.Popen([new / "bin/install", "-i", "--log-path", log], env=setup.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for mark in marks:
        while run.poll() is None and uc.log_entries(log) - start < mark:
            time.sleep(0.001)
        if run.poll() is not None:
            break
        copies.append((mark, work / f"xfs/copy{mark}.img"))
        sh("cp", "--reflink=always", image, copies[-1][1])
    status = run.wait()
    copied_run = uc.log_entries(log) - start
    copies.append(("end", work / "xfs/copy-end.img"))
    sh("cp", "--reflink=always", image, copies[-1][1])
    return {"upgrade": status, "entries": span, "copied run": copied_run,
            "copies": [judge_copy(setup, str(mark), copy, work) for mark, copy in copies]}


class LocalHost:
    """The private host this program runs in, for upgrade_crash's helpers."""

    def run(self, argv, timeout=None, env=None, **kw):
        return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=timeout, env=env,
                              stdin=subprocess.DEVNULL)

    def upper(self, top, rel):
        return Path("/", top, rel)


def upgrade(setup, log) -> int:
    return subprocess.run([setup.packages["new"] / "bin/install", "-i", "--log-path", log], env=setup.env,
                          stdin=subprocess.DEVNULL, capture_output=True).returncode


def judge_copy(setup, mark: str, copy: Path, work: Path) -> dict:
    """e2fsck of a copy, then, in a mount namespace of its own with the copy's
    directories in place of the product's, the back end's next run and a
    look at the product."""
    import upgrade_crash as uc

    fsck = sh("e2fsck", "-fy", copy, check=False)
    found = {"copy": mark, "fsck": fsck.returncode}
    if fsck.returncode >= 4:
        found["outcome"] = f"e2fsck could not repair it: {fsck.stdout[-500:]}"
        return found
    cli = setup.packages["new"] / "installer-cli"
    recover = [cli, f"--logfile={work}/recovery.log", "--verify", uc.INSTALLED]
    if subprocess.run([cli, "--capabilities"], capture_output=True).returncode == 0:
        recover = [cli, f"--logfile={work}/recovery.log", "--recover"]
    r = sh("unshare", "--mount", "--propagation", "private", "/usr/bin/python3", __file__, "--judge", copy,
           work / f"mnt-{mark}", *recover, check=False)
    if r.returncode != 0:
        found["outcome"] = f"could not be judged: {r.stderr[-800:]}"
        return found
    look = json.loads(r.stdout)
    look["files"] = {k: tuple(v) for k, v in look["files"].items()}
    found["outcome"] = uc.judge(look, setup.versions, ["old", "new"])
    return found


def judge_inside(copy: str, at: str, recover):
    """In its own mount namespace: the copy mounted over the product's
    directories, the recovery run, and what the product then holds."""
    import upgrade_crash as uc

    loop_mount(Path(copy), Path(at))
    bind_product(Path(at))
    subprocess.run(recover, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    print(json.dumps(uc.look_inside()))


def cannot_have_a_loop_device() -> str:
    for tool in ("losetup", "mkfs.xfs", "mkfs.ext4", "e2fsck"):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            return f"{tool} is not installed"
    r = subprocess.run(["losetup", "-f"], capture_output=True, text=True)
    if r.returncode != 0:
        return f"no loop device can be had here (losetup -f: {r.stderr.strip()})"
    return ""


def test_power_cut_during_an_upgrade_leaves_the_old_or_the_new_version(tmp_path, capsys):
    from kestrix import IN_NAMESPACE
    from upgrade_crash import Setup

    reason = cannot_have_a_loop_device()
    if reason:
        with capsys.disabled():
            print(f"\npower cut: not tested: {reason}")
        pytest.skip(reason)
    packages = Setup(tmp_path / "packages", FILES)
    packages.root.mkdir()
    packages.make()
    state, work = tmp_path / "host", tmp_path / "work"
    state.mkdir()
    work.mkdir()
    argv = ["/usr/bin/python3", __file__, "--play", work, packages.packages["old"], packages.packages["new"]]
    # The work directory in memory, mounted below the host (an overlay of
    # this machine's directories cannot lie under it).
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount -t tmpfs -o mode=0755 tmpfs "$1" && shift && exec "$@"', "sh", work,
                        IN_NAMESPACE, state, *argv], capture_output=True, text=True, timeout=800,
                       stdin=subprocess.DEVNULL, cwd=Path(__file__).parent)
    assert r.returncode == 0, r.stdout + r.stderr
    found = json.loads(r.stdout)
    with capsys.disabled():
        print(f"\npower cut: {len(found['copies'])} copies of the disk during an upgrade of {found['copied run']} log "
              f"entries (an uninterrupted one: {found['entries']}): "
              + ", ".join(f"{c['copy']}: {c['outcome'] if len(c['outcome']) < 8 else 'broken'}"
                          for c in found["copies"]))
    assert found["upgrade"] == 0
    assert [c for c in found["copies"] if c["outcome"] not in ("old", "new")] == []
    # Copies taken while the upgrade ran, not only the one after its end.
    assert len(found["copies"]) >= 3


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    if sys.argv[1] == "--play":
        print(json.dumps(play(*map(Path, sys.argv[2:5]))))
    else:
        judge_inside(sys.argv[2], sys.argv[3], sys.argv[4:])
