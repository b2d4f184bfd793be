"""The private hosts of the other tests: whatever this machine holds at the
product's paths must not show through them, ending a test's servers ends
only what they started, and a test program's owner ends every process the
program left, however it ends."""

import signal
import subprocess
import sys

import pytest

from fleet import MountNamespace
from kestrix import HERE, IN_NAMESPACE, Host, descendants, fixture_package, process_alive, wait_until

PLANTED = {"usr": "share/corvane-kestrix-agent/Manifest.kestrix",
           "opt": "corvane-kestrix-agent/bin/kestrix-agent",
           "etc": "corvane-kestrix-agent/agent.conf",
           "var": "lib/corvane-kestrix-agent/journal"}


def test_the_machines_product_files_do_not_show_through(tmp_path):
    # A machine with the product installed: the product's files in a layer
    # below the test's own, as a machine whose /usr, /opt, /etc and /var are
    # overlays already holds them.
    host = Host(tmp_path / "host")
    for top, rel in PLANTED.items():
        f = host.state / top / "lower" / rel
        f.parent.mkdir(parents=True)
        f.write_text("planted by the test\n")
    pkg = fixture_package(tmp_path / "pkg")
    paths = " ".join(f"/{top}/{rel}" for top, rel in PLANTED.items())
    r = host.run(["sh", "-c", f"for p in {paths}; do test -e \"$p\" && echo \"visible: $p\"; done; "
                  f"{pkg}/bin/install -r --log-path {tmp_path}/log; echo \"exit $?\""], timeout=60)
    assert "exit " in r.stdout and "visible:" not in r.stdout, r.stdout + r.stderr
    # The installer in the private host finds no installed product.
    assert "exit 1" in r.stdout and "is not installed" in r.stderr, r.stdout + r.stderr
    # Without the whiteouts the planted files would be seen: the layer is
    # really below the test's.
    shown = Host(tmp_path / "shown")
    (shown.state / "opt" / "lower" / "kx").mkdir(parents=True)
    (shown.state / "opt" / "lower" / "kx" / "f").write_text("below\n")
    assert shown.run(["cat", "/opt/kx/f"]).stdout == "below\n"


def in_private_mounts(script: str, *argv, timeout=60) -> subprocess.CompletedProcess:
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", *argv],
                          capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def test_a_mount_that_fails_keeps_the_command_from_running(tmp_path):
    """An overlay whose work directory lies on another file system than its
    upper layer cannot be mounted: the command would otherwise run on this
    machine's own /opt."""
    host = Host(tmp_path / "host")
    work = host.state / "opt" / "work"
    work.mkdir(parents=True)
    ran = tmp_path / "ran"
    r = in_private_mounts('mount -t tmpfs tmpfs "$1" && exec "$2" "$3" touch "$4"',
                          str(work), str(IN_NAMESPACE), str(host.state), str(ran))
    assert r.returncode == 125, r.stdout + r.stderr
    assert "cannot mount the overlay on /opt" in r.stderr
    assert not ran.exists()


def test_a_chroot_whose_mount_fails_runs_nothing(tmp_path):
    """The terminal cannot be bound onto a directory: the command would
    otherwise run without the chroot's own view of it."""
    root = tmp_path / "root"
    (root / "dev" / "tty").mkdir(parents=True)
    r = subprocess.run([str(IN_NAMESPACE.parent / "in_chroot.sh"), str(root), "/bin/true"], capture_output=True,
                       text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert r.returncode == 125, r.stdout + r.stderr
    assert "in_chroot.sh: cannot mount /dev/tty; the command is not run" in r.stderr


def in_own_namespace(script: str) -> subprocess.Popen:
    """A shell in a mount namespace of its own, once its first line is out."""
    p = subprocess.Popen(["unshare", "--mount", "sh", "-c", script], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, text=True)
    p.first_line = p.stdout.readline()
    return p


def test_a_servers_namespace_ends_the_processes_left_in_it():
    server = in_own_namespace("sleep 60 & echo $!; exec sleep 60")
    left = int(server.first_line)
    namespace = MountNamespace(server.pid)
    server.kill()
    server.wait()
    namespace.end_all(10, "the server")
    assert not process_alive(left)


def test_a_servers_namespace_spares_the_next_namespace_made():
    """A namespace that ends frees its number, and the next one made on
    this machine soon carries it: ending a stopped server's processes must
    not reach another test's private host."""
    server = in_own_namespace("echo ready; exec sleep 60")
    namespace = MountNamespace(server.pid)
    server.kill()
    server.wait()
    other = in_own_namespace("echo ready; exec sleep 60")
    try:
        namespace.end_all(10, "the server")
        assert other.poll() is None, "a process of another namespace was ended"
    finally:
        other.kill()
        other.wait()


# A program that leaves a process behind as a daemon does, out of its own
# tree (in a session of its own, its parent gone), and then either ends
# with status 3 or runs on until it is ended.
LEAVES_A_DAEMON = ('(setsid sleep 300 & echo $! > "$1.tmp"; mv "$1.tmp" "$1") & '
                   'echo $$ > "$2.tmp"; mv "$2.tmp" "$2"; '
                   'while [ ! -e "$1" ]; do sleep 0.05; done; [ "$3" = ends ] && exit 3; exec sleep 300')


def owner_of(program, daemon, how):
    """The owner running LEAVES_A_DAEMON; for "ctest ends", below a shell
    that stands for ctest."""
    argv = [sys.executable, HERE / "owner.py", "sh", "-c", LEAVES_A_DAEMON, "sh", daemon, program, how]
    if how == "ctest ends":
        argv = ["sh", "-c", '"$@" & wait', "sh", *argv]
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("how, status", [
    ("ends", 3),                                   # passed on; what it left is ended
    ("SIGTERM", 128 + signal.SIGTERM),             # the owner ended by a signal
    ("SIGKILL", -signal.SIGKILL),                  # killed outright, as by ctest's time-out
    ("ctest ends", -signal.SIGKILL),               # the owner's parent killed
])
def test_the_owner_ends_what_the_program_left(tmp_path, how, status):
    daemon, program = tmp_path / "daemon", tmp_path / "program"
    with owner_of(program, daemon, how) as owner:
        wait_until(lambda: daemon.exists() and program.exists(), "the program's start", 60)
        left = [int(daemon.read_text()), int(program.read_text()), *descendants(owner.pid)]
        if how != "ends":
            owner.send_signal(signal.SIGKILL if how == "ctest ends" else getattr(signal, how))
        _, err = owner.communicate(timeout=60)
    assert owner.returncode == status, err
    wait_until(lambda: not any(process_alive(p) for p in left), "the end of the program and what it left", 60)
    if how == "ends":
        # Named by its number: it may not have become "sleep" yet.
        assert "owner.py: ended what the test left running:" in err and f" {left[0]} " in err, err
