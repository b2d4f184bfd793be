"""The places where an upgrade driven by the real installer could come
apart, tried with the real back end in a private host: two SIGTERMs close
together, every ending signal during the back end's run, a signal after its
commit, the back end killed with its operation pending, a file the product
does not own at a target, and a zero-filled installed manifest. Each test
looks at the host as the installer left it, before any other back-end run
(every one of which recovers first) could repair it."""

import os
import random
import signal
import threading

import pytest

from kestrix import ancestor_named, process_alive, standin_package_managers, wait_until
from package_cli import in_host
from test_upgrade_operation import INSTALLED, NEW, OLD, agent_version, assert_nothing_after_finish, \
    back_end_begun, back_end_running, catch, installed_old, leftovers, now_installed, run_installer, \
    start_installer, with_bulk

OLD_FILES = 1500
FOREIGN = "/opt/corvane-kestrix-agent/foreign"
STATE = "/var/lib/corvane-kestrix-agent"


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    root = tmp_path_factory.mktemp("packages")
    line = f"file 0644 payload/share/VERSION {FOREIGN}"
    return {
        "old": with_bulk(root / "old", "1.0.0.0", files=OLD_FILES),
        "new": with_bulk(root / "new", "1.0.0.1", big=8 << 20),
        "foreign": with_bulk(root / "foreign", "1.0.0.1", extra=[line]),
        "takeover": with_bulk(root / "takeover", "1.0.0.1", extra=[line + " takeover"]),
    }


@pytest.fixture
def machine(tmp_path):
    return standin_package_managers(tmp_path / "pm")


def old_only_files(host):
    """Files of the old version that the new one lacks, still on the host."""
    bulk = host.upper("opt", "corvane-kestrix-agent/bulk")
    return sorted(p.name for p in bulk.glob("f*") if int(p.name[1:]) >= 20) if bulk.exists() else []


def assert_exactly(host, version):
    """The host as the installer left it: one whole version, nothing of the
    back end's own beside the targets, no operation pending."""
    assert agent_version(host) == version
    assert clean(host)
    assert len(old_only_files(host)) == (0 if version == NEW else OLD_FILES - 20)


def clean(host):
    """No journal in the back end's state directory (the lock and the record
    copy of the installed manifest only) and none of its files at targets."""
    state, beside = leftovers(host)
    return set(state) <= {"lock", "record"} and beside == []


def installer_of(back_end):
    return ancestor_named(back_end, "install")


# Two SIGTERMs 0-5 ms apart, at a seeded moment of the back end's upgrade
# run: the host holds one whole version, and the exit code and the report
# say which.
@pytest.mark.parametrize("seed", [21, 22, 23, 24])
def test_two_sigterms_close_together(host, packages, machine, tmp_path, seed):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    rng = random.Random(seed)
    with start_installer(host, packages["new"], log, machine) as p:
        installer = installer_of(catch(lambda: back_end_running(log, "-u"), "the upgrade's run")[0])
        threading.Event().wait(rng.uniform(0, 0.15))
        os.kill(installer, signal.SIGTERM)
        threading.Event().wait(rng.uniform(0, 0.005))
        if process_alive(installer):
            os.kill(installer, signal.SIGTERM)
        out, err = p.communicate(timeout=300)
    version = agent_version(host)
    if p.returncode == 0:
        assert version == NEW
        # Stopped after the commit, or ended before the signal could stop it.
        assert out.endswith(now_installed("1.0.0.1") + "\n") or "successfully completed" in out
        assert "The operation was stopped." not in out + err
    else:
        assert (p.returncode, version) == (128 + signal.SIGTERM, OLD), out + err
        assert err.endswith(f"The operation was stopped. {now_installed('1.0.0.0')}\n")
    assert_exactly(host, version)
    assert_nothing_after_finish(log)


def state_names(back_end) -> set:
    """The names in the back end's state directory as the back end sees it
    (none once it has ended)."""
    try:
        return set(os.listdir(f"/proc/{back_end}/root{STATE}"))
    except OSError:
        return set()


def journal_written(back_end):
    """Whether the back end's operation has begun: its state directory
    holds more than the lock and the record."""
    return bool(state_names(back_end) - {"lock", "record"})


# The back end killed outright once its operation is pending, the installer
# alive: before it reports, the installer has the back end recover, so the
# host holds the old version whole and the report says so.
def test_back_end_killed_with_its_operation_pending(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    with start_installer(host, packages["new"], log, machine) as p:
        back_end = catch(lambda: back_end_begun(log, "-u"), "the upgrade's run")[0]
        catch(lambda: journal_written(back_end), "the upgrade's journal")
        os.kill(back_end, signal.SIGKILL)
        out, err = p.communicate(timeout=300)
    assert p.returncode == 1, out + err
    assert err.endswith(now_installed("1.0.0.0") + "\n"), err
    assert_exactly(host, OLD)
    assert_nothing_after_finish(log)


def signal_the_held_run(log, back_end, sig):
    """`sig` to the installer while its back end is held stopped, so that
    the signal surely reaches the back end at this point of its run."""
    os.kill(back_end, signal.SIGSTOP)
    try:
        os.kill(installer_of(back_end), sig)
        wait_until(lambda: "The back end was asked to end" in log.read_text(), "the signal passed on")
    finally:
        os.kill(back_end, signal.SIGCONT)


def committed(back_end):
    """Whether the back end's operation has committed and is still being
    finished (its journal renamed to "committed")."""
    return "committed" in state_names(back_end)


# A signal after the commit, while the back end removes what the old version
# leaves: the run completes, and the installer says so, naming the new
# version, and ends with 0.
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
def test_a_signal_after_the_commit(host, packages, machine, tmp_path, sig):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    with start_installer(host, packages["new"], log, machine) as p:
        back_end = catch(lambda: back_end_begun(log, "-u"), "the upgrade's run")[0]
        catch(lambda: committed(back_end), "the upgrade's commit")
        signal_the_held_run(log, back_end, sig)
        out, err = p.communicate(timeout=300)
    assert p.returncode == 0, out + err
    assert out.endswith(f"The operation had completed before it could be stopped. {now_installed('1.0.0.1')}\n")
    assert "came after the commit: the run completed" in log.read_text()
    assert_exactly(host, NEW)
    assert_nothing_after_finish(log)


# Every ending signal to the installer while the back end's upgrade run is
# held before its commit: the old version, put back by the back end, and
# the report and exit code that say so.
@pytest.mark.parametrize("sig", [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM], ids=lambda s: s.name)
def test_every_ending_signal_before_the_commit(host, packages, machine, tmp_path, sig):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    with start_installer(host, packages["new"], log, machine) as p:
        back_end = catch(lambda: back_end_begun(log, "-u"), "the upgrade's run")[0]
        signal_the_held_run(log, back_end, sig)
        out, err = p.communicate(timeout=300)
    assert p.returncode == 128 + sig, out + err
    assert err.endswith(f"The operation was stopped. {now_installed('1.0.0.0')}\n")
    assert_exactly(host, OLD)
    assert_nothing_after_finish(log)


# A file that no installed manifest names, at a path the new version
# installs: refused by name and left as it is; with the takeover word the
# new version takes it.
def test_a_foreign_file_at_a_target(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    in_host(host, f"echo someone else > {FOREIGN}")
    r = run_installer(host, packages["foreign"], log, machine)
    assert r.returncode == 1, r.stdout + r.stderr
    assert f"{FOREIGN} exists and belongs to no installed version of the product" in r.stderr
    assert r.stderr.endswith(now_installed("1.0.0.0") + "\n")
    assert host.upper("opt", FOREIGN[5:]).read_text() == "someone else\n"
    assert_exactly(host, OLD)
    r = run_installer(host, packages["takeover"], log, machine)
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert host.upper("opt", FOREIGN[5:]).read_text() == "1.0.0.1\n"
    assert agent_version(host) == NEW and clean(host)


def zero_tail(host, path):
    in_host(host, f"size=$(stat -c %s {path}); dd if=/dev/zero of={path} bs=1 seek=$((size / 2)) "
                  "count=$((size - size / 2)) conv=notrunc 2>/dev/null")


# The installed manifest with a zero-filled tail, and its record copy too:
# the installer says what is wrong and what to run; that command, then the
# installer again, upgrade the host.
def test_a_zero_filled_installed_manifest_and_the_way_forward(host, packages, machine, tmp_path):
    log = tmp_path / "install.log"
    installed_old(host, packages, log, machine)
    zero_tail(host, INSTALLED)
    zero_tail(host, f"{STATE}/record")
    r = run_installer(host, packages["new"], log, machine)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "is damaged" in r.stderr
    assert "installer-cli --restore-record MANIFEST with the manifest of the package of the installed version " \
        "1.0.0.0" in r.stderr
    assert agent_version(host) == OLD and len(old_only_files(host)) == OLD_FILES - 20
    old = packages["old"]
    r = host.run([old / "installer-cli", f"--logfile={log}",
                  f"--define=kversion={os.uname().release}", "--restore-record", old / "Manifest.kestrix"])
    assert r.returncode == 0, r.stdout + r.stderr
    r = run_installer(host, packages["new"], log, machine)
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    assert_exactly(host, NEW)
