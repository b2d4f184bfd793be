"""A fleet of real SSH servers on this machine, and Ansible runs against it.

Each server is an sshd on its own loopback port inside its own private host
(in_namespace.sh: overlays over /usr, /etc, /opt and /var), with its own
/run, /root and /tmp (fleet_sshd.sh). Root logs in with a key made for the
test, and only with it. Ansible runs with its home and its temporary files
in the test's directory. Within a run the tasks for one server share an
SSH connection; each connection's master is told to exit at the end of the
run, so nothing it starts outlives a run."""

import atexit
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from kestrix import IN_NAMESPACE, Host, standin_package_managers

HERE = Path(__file__).resolve().parent
FLEET_SSHD = HERE / "fleet_sshd.sh"
START_WAIT = 30.0
STOP_WAIT = 10.0
PLAYBOOK_WAIT = 600
# The login of a server without a sudo user: root itself, with nothing to
# become.
ROOT_LOGIN = {"ansible_user": "root", "ansible_become": False}

SSHD_CONFIG = """\
ListenAddress 127.0.0.1:{port}
HostKey {dir}/host_key
PidFile none
AuthorizedKeysFile .ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PrintMotd no
Subsystem sftp internal-sftp
"""


def keygen(path: Path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", path.name, "-f", str(path)],
                   check=True, capture_output=True, timeout=30)


_ports_given = set()


def free_port() -> int:
    """A loopback port free now and not given to another server of this
    run: the kernel may hand out a port again once its socket is closed."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in _ports_given:
            _ports_given.add(port)
            return port


def closed_port() -> int:
    """A loopback port with nothing listening: the port of a socket that is
    bound, never listened on, and kept bound to the end of the run, so that
    no one else can listen on it meanwhile."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    _held_sockets.append(s)
    return s.getsockname()[1]


_held_sockets = []


class MountNamespace:
    """The mount namespace a process is in, held open: a namespace that ends
    frees its number, and the next one made on this machine (another test's
    private host) soon carries it. Held, the number stays this one's, so
    the processes found by it are the ones this test started."""

    def __init__(self, pid: int):
        self.fd = os.open(f"/proc/{pid}/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)
        self.name = os.readlink(f"/proc/{pid}/ns/mnt")

    def pids(self) -> list:
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit() and self._holds(int(entry.name)):
                found.append(int(entry.name))
        return found

    def _holds(self, pid: int) -> bool:
        try:
            return os.readlink(f"/proc/{pid}/ns/mnt") == self.name
        except OSError:
            return False  # ended meanwhile

    def end_all(self, wait: float, what: str):
        """SIGKILL to every process in the namespace until none is left,
        then lets the namespace go."""
        try:
            end = time.monotonic() + wait
            while left := self.pids():
                if time.monotonic() > end:
                    raise AssertionError(f"processes of {what} did not end: {left}")
                for pid in left:
                    self._kill(pid)
                time.sleep(0.05)
        finally:
            os.close(self.fd)

    def _kill(self, pid: int):
        # The id may have passed to another process since the scan: the
        # process is pinned first, then checked, then signalled.
        try:
            fd = os.pidfd_open(pid)
        except ProcessLookupError:
            return
        try:
            if self._holds(pid):
                signal.pidfd_send_signal(fd, signal.SIGKILL)
        except ProcessLookupError:
            pass
        finally:
            os.close(fd)


class Server:
    """One server of the fleet. `options` are fleet_sshd.sh's: "small=KIB"
    makes the product's directory a file system of that size, "noexec-tmp"
    mounts /tmp noexec, "sudo-user=NAME" lets the client in as NAME, who
    becomes root through sudo."""

    def __init__(self, name: str, dir: Path, client_key: Path, options=()):
        self.name = name
        self.dir = Path(dir)
        self.host = Host(self.dir / "state")
        self.options = list(options)
        self.user = next((o.partition("=")[2] for o in self.options if o.startswith("sudo-user=")), "root")
        assert self.user == "root" or shutil.which("sudo"), "sudo is needed (Debian package sudo)"
        self.port = free_port()
        self.proc = None
        self.namespace = None
        keygen(self.dir / "host_key")
        (self.dir / "authorized_keys").write_text(Path(f"{client_key}.pub").read_text())
        (self.dir / "sshd_config").write_text(SSHD_CONFIG.format(port=self.port, dir=self.dir))
        # The package manager is a stand-in, first on the sessions' PATH:
        # no real package is ever installed.
        self.pm = standin_package_managers(self.dir / "pm")
        sbin = self.host.upper("usr", "local/sbin")
        sbin.mkdir(parents=True)
        for prog in (self.pm / "bin").iterdir():
            shutil.copy2(prog, sbin / prog.name)

    def known_hosts_line(self) -> str:
        key = (self.dir / "host_key.pub").read_text().split()
        return f"[127.0.0.1]:{self.port} {key[0]} {key[1]}\n"

    def start(self):
        argv = [IN_NAMESPACE, self.host.state, FLEET_SSHD, self.dir, *self.options]
        with open(self.dir / "sshd.log", "wb") as log:
            self.proc = subprocess.Popen(list(map(str, argv)), stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        end = time.monotonic() + START_WAIT
        while not self._accepts():
            if self.proc.poll() is not None or time.monotonic() > end:
                raise AssertionError(f"the sshd of {self.name} is not listening on port {self.port} "
                                     f"(waited {START_WAIT} s); its log:\n{self.sshd_log()}")
            time.sleep(0.05)
        # sshd is the process that in_namespace.sh became: listening, it
        # is in the server's own mount namespace.
        self.namespace = MountNamespace(self.proc.pid)
        assert self.namespace.name != os.readlink("/proc/self/ns/mnt"), f"{self.name} shares this machine's mounts"

    def _accepts(self) -> bool:
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def stop(self):
        """Ends sshd, then whatever its sessions left running in the
        server's namespace (e.g. an installer whose playbook was ended):
        every process there was started by this test."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(STOP_WAIT)
        if self.namespace is not None:
            self.namespace.end_all(STOP_WAIT, self.name)
            self.namespace = None

    def commands(self) -> list:
        """The command names of the processes running in the server."""
        names = []
        for pid in self.namespace.pids():
            try:
                names.append(Path(f"/proc/{pid}/comm").read_text().strip())
            except OSError:
                pass  # ended meanwhile
        return names

    def sshd_log(self) -> str:
        return (self.dir / "sshd.log").read_text(errors="replace")

    def logins(self) -> int:
        """How many SSH sessions the server has let in so far."""
        return self.sshd_log().count("Accepted publickey for ")

    def login_names(self) -> set:
        """The users the server has let in so far."""
        return set(re.findall(r"Accepted publickey for (\S+) ", self.sshd_log()))

    def login_vars(self) -> dict:
        """The inventory's settings for logging in to the server."""
        if self.user == "root":
            return ROOT_LOGIN
        return {"ansible_user": self.user, "ansible_become": True, "ansible_become_method": "sudo"}

    # The server's own view of its files, through its mount namespace.
    def run(self, script: str) -> subprocess.CompletedProcess:
        return subprocess.run(["nsenter", f"--target={self.proc.pid}", "--mount", "--", "sh", "-c", script],
                              capture_output=True, text=True, timeout=60)

    def read(self, path: str):
        """The file's text, or None when there is no such file."""
        r = self.run(f"if [ -f {shlex.quote(path)} ]; then cat {shlex.quote(path)}; else exit 3; fi")
        if r.returncode == 3:
            return None
        assert r.returncode == 0, r.stderr
        return r.stdout

    def write(self, path: str, text: str):
        r = self.run(f"cat > {shlex.quote(path)} << 'EOF'\n{text}EOF\n")
        assert r.returncode == 0, r.stderr

    def exists(self, path: str) -> bool:
        return self.run(f"[ -e {shlex.quote(path)} ]").returncode == 0

    def leftovers(self) -> list:
        """What is left in the server's /tmp, less the way to the test's
        own directory when that lies under this machine's /tmp."""
        r = self.run("ls -A /tmp")
        assert r.returncode == 0, r.stderr
        parts = self.dir.parts
        kept = parts[2] if parts[:2] == ("/", "tmp") else None
        return sorted(name for name in r.stdout.splitlines() if name != kept)


class Fleet:
    """The servers, started together and stopped together, with the SSH
    client's key and the known hosts of the test. `options` gives a
    server's fleet_sshd.sh options by its name."""

    def __init__(self, dir: Path, names, options=None):
        self.dir = Path(dir)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.client_key = self.dir / "client_key"
        keygen(self.client_key)
        self.servers = {}
        for name in names:
            (self.dir / name).mkdir()
            self.servers[name] = Server(name, self.dir / name, self.client_key, (options or {}).get(name, ()))
        (self.dir / "known_hosts").write_text("".join(s.known_hosts_line() for s in self.servers.values()))

    def __getitem__(self, name) -> Server:
        return self.servers[name]

    def __enter__(self):
        try:
            for s in self.servers.values():
                s.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for s in self.servers.values():
            s.stop()

    def inventory(self, path: Path, group: str, group_vars: dict, host_vars=None, names=None, unreachable=()) -> Path:
        """An inventory of the servers `names` (all of them when None) in
        the order given, as YAML (in its JSON form). Each of `unreachable`
        is a server that nothing answers for: a loopback port that no
        server of the run has and none listens on."""
        host_vars = host_vars or {}
        ports = {name: self.servers[name].port for name in (self.servers if names is None else names)}
        ports.update((name, closed_port()) for name in unreachable)
        hosts = {name: {"ansible_port": port, **self._login_vars(name), **host_vars.get(name, {})}
                 for name, port in ports.items()}
        common = {
            "ansible_host": "127.0.0.1",
            "ansible_ssh_private_key_file": str(self.client_key),
            "ansible_python_interpreter": "/usr/bin/python3",
        }
        path.write_text(json.dumps({"all": {"children": {group: {"hosts": hosts, "vars": {**common, **group_vars}}}}},
                                   indent=1))
        return path

    def _login_vars(self, name: str) -> dict:
        # A server that nothing answers for is logged in to as root.
        return self.servers[name].login_vars() if name in self.servers else ROOT_LOGIN


@dataclass
class PlaybookRun:
    """The end of ansible-playbook and what it did, as the test's callback
    recorded it."""
    returncode: int
    doc: dict
    output: str

    def stats(self) -> dict:
        return self.doc.get("stats", {})

    def hosts(self) -> set:
        return set(self.stats())

    def changed(self) -> set:
        return {h for h, s in self.stats().items() if s["changed"]}

    def failed(self) -> set:
        return {h for h, s in self.stats().items() if s["failures"] or s["unreachable"]}

    def results(self, host: str) -> list:
        """(task name, status, result) of every task run for `host`, in order."""
        return [(r["task"], r["status"], r["result"]) for r in self.doc.get("results", []) if r["host"] == host]

    def failure(self, host: str) -> str:
        msgs = [res.get("msg", "") for _, status, res in self.results(host) if status == "failed"]
        assert len(msgs) == 1, f"{host}: {len(msgs)} failed tasks\n{self}"
        return msgs[0]

    def __repr__(self):
        return f"ansible-playbook exit code {self.returncode}\n{self.output[-30000:]}"


def ansible_env(dir: Path, known_hosts: Path, config: Path) -> dict:
    """Ansible's environment with the settings file `config`: everything it
    writes on this machine stays in `dir`; its SSH connections are checked
    against `known_hosts`. The control machine's tar is BusyBox's, which
    lacks much of GNU tar."""
    dir.mkdir(parents=True, exist_ok=True)
    tools = dir / "controller-bin"
    tools.mkdir(exist_ok=True)
    # A control socket's path, with the 17 characters ssh adds while it
    # makes one, must fit the 107 of a socket address: a short directory of
    # its own under /tmp, removed when the test process ends.
    control_dir = tempfile.mkdtemp(prefix="fleet-ssh.", dir="/tmp")
    atexit.register(shutil.rmtree, control_dir, True)
    busybox = shutil.which("busybox")
    assert busybox, "BusyBox is needed (Debian package busybox-static)"
    if not (tools / "tar").is_symlink():
        (tools / "tar").symlink_to(busybox)
    ssh_args = ["-F", "/dev/null", "-o", "ControlMaster=auto", "-o", f"ControlPersist={PLAYBOOK_WAIT}s",
                "-o", f"UserKnownHostsFile={known_hosts}",
                "-o", "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes",
                "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"]
    # Nothing of this machine's Ansible state or settings takes part: no
    # ANSIBLE_* variable of the caller, and every directory Ansible would
    # take from the home directory is the test's own.
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
    return dict(env,
                HOME=str(dir),
                XDG_CONFIG_HOME=str(dir / "config"),
                XDG_CACHE_HOME=str(dir / "cache"),
                PATH=f"{tools}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                ANSIBLE_CONFIG=str(config),
                ANSIBLE_HOME=str(dir / "home"),
                ANSIBLE_LOCAL_TEMP=str(dir / "home" / "tmp"),
                # On the servers: the login's own home, a tmpfs of the server.
                ANSIBLE_REMOTE_TEMP="~/.ansible/tmp",
                ANSIBLE_SSH_CONTROL_PATH_DIR=control_dir,
                ANSIBLE_SSH_ARGS=" ".join(ssh_args),
                ANSIBLE_CALLBACK_PLUGINS=str(HERE / "fleet_callback"),
                ANSIBLE_CALLBACKS_ENABLED="fleet_results",
                ANSIBLE_NOCOLOR="1",
                # Every server of a run at once (the default is 5): a task
                # waits for its slowest server, not for a second round.
                ANSIBLE_FORKS="10",
                FLEET_RESULTS=str(dir / "results.json"))


def end_masters(control_dir: Path):
    """Tells the SSH connection masters of a run to exit, each through its
    own control socket, and waits until each socket is gone."""
    for sock in list(control_dir.iterdir()):
        r = subprocess.run(["ssh", "-F", "/dev/null", "-o", f"ControlPath={sock}", "-O", "exit", "fleet"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=STOP_WAIT)
        if r.returncode != 0:
            sock.unlink(missing_ok=True)  # its master was ended with the run
    end = time.monotonic() + STOP_WAIT
    while left := list(control_dir.iterdir()):
        if time.monotonic() > end:
            raise AssertionError(f"SSH connection masters did not exit: {left}")
        time.sleep(0.05)


def start_playbook(env: dict, cwd: Path, *args) -> subprocess.Popen:
    """ansible-playbook started in its own process group."""
    Path(env["FLEET_RESULTS"]).unlink(missing_ok=True)
    return subprocess.Popen(["ansible-playbook", *map(str, args)], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)


def finish_playbook(env: dict, p: subprocess.Popen) -> PlaybookRun:
    """Waits for the run `p`; all of its process group is ended if it runs
    too long."""
    try:
        out, _ = p.communicate(timeout=PLAYBOOK_WAIT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"ansible-playbook did not end within {PLAYBOOK_WAIT} s") from None
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
        end_masters(Path(env["ANSIBLE_SSH_CONTROL_PATH_DIR"]))
    results = Path(env["FLEET_RESULTS"])
    doc = json.loads(results.read_text()) if results.exists() else {}
    return PlaybookRun(p.returncode, doc, out)


def run_playbook(env: dict, cwd: Path, *args) -> PlaybookRun:
    return finish_playbook(env, start_playbook(env, cwd, *args))
