"""The private hosts of the other tests: whatever this machine holds at the
product's paths must not show through them, and ending a test's servers
ends only what they started."""

import subprocess

from fleet import MountNamespace
from kestrix import IN_NAMESPACE, Host, fixture_package, process_alive

PLANTED = {"usr": "share/corvane-kestrix-agent/Manifest.kestrix",
           "opt": "corvane-kestrix-agent/bin/kestrix-agent",
           "etc": "corvane-kestrix-agent/agent.conf",
           "var": "lib/corvane-kestrix-agent/journal"}


def test_the_machines_product_files_do_not_show_through(tmp_path):
    # A machine with the product installed, made in an outer namespace of
    # its own: overlays whose upper layers hold the product's files.
    machine = tmp_path / "machine"
    mounts = []
    for top, rel in PLANTED.items():
        f = machine / top / "upper" / rel
        f.parent.mkdir(parents=True)
        f.write_text("planted by the test\n")
        (machine / top / "work").mkdir()
        mounts.append(f"mount -t overlay overlay -o lowerdir=/{top},upperdir={machine}/{top}/upper,"
                      f"workdir={machine}/{top}/work /{top}")
    pkg = fixture_package(tmp_path / "pkg")
    host = Host(tmp_path / "host")
    look = " && ".join(f"test -e /{top}/{rel}" for top, rel in PLANTED.items())
    inner = ["sh", "-c", f"for p in {' '.join('/' + t + '/' + r for t, r in PLANTED.items())}; do "
             "test -e \"$p\" && echo \"visible: $p\"; done; "
             f"{pkg}/bin/install -r --log-path {tmp_path}/log; echo \"exit $?\""]
    script = "set -e; " + "; ".join(mounts) + f"; {look}; exec \"$@\""
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "outer",
                        str(IN_NAMESPACE), str(host.state), *inner],
                       capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert "visible:" not in r.stdout, r.stdout + r.stderr
    # The installer in the private host finds no installed product.
    assert "exit 1" in r.stdout and "is not installed" in r.stderr, r.stdout + r.stderr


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
