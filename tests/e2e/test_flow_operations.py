"""The installer's side of an operation, against fixture back ends: the
back end asked once what it can do, a pending operation recovered before
anything is judged, an upgrade in one run or (for a back end that cannot)
in two, the versions on screen and on standard output, downgrades, the
outcome after a failure or a signal, and Ctrl-C under the progress bar."""

import os
import signal

import pytest

from kestrix import Answer, Gate, Terminal, backend_queries, fixture_package, program, walk

PRODUCT = "Corvane Kestrix Agent"
KVERSION = os.uname().release
INSTALLED = "/usr/share/corvane-kestrix-agent/Manifest.kestrix"
WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
STOP_QUESTION = "Do you want to stop the installation?"
RESTORING = "Stopping: the previous state is being restored."
CANCEL_QUESTION = "Are you sure you want to cancel?"
LIST_CANCEL = ["Tab", "Tab", "Enter"]  # past the list and "Next >" to "Cancel"


def product_line(version):
    return f"product corvane-kestrix-agent {version}\n"


# Shell code for the fixture back end: the installed manifest says `version`.
def holds(version):
    return (f"mkdir -p {os.path.dirname(INSTALLED)} && "
            f"printf 'product corvane-kestrix-agent {version}\\n' > {INSTALLED}; ")


def runs(pkg):
    """The back end's runs (its queries apart), as the options before the manifest."""
    return [c.argv[4:] for c in program(pkg, "installer-cli").calls()]


def run(host, pkg, log, *args):
    return host.run([pkg / "bin" / "install", "--log-path", log, *args])


@pytest.fixture
def log(tmp_path):
    return tmp_path / "install.log"


# A crash left an upgrade pending, with the installed manifest out of place
# until the back end's recovery rolls it back. Each run has the back end
# recover first, and only then judges what is installed.
@pytest.mark.parametrize("args, expected_runs", [
    (["-r"], [["-e", INSTALLED]]),
    (["-i"], [["-u", "Manifest.kestrix"]]),
])
def test_unattended_runs_recover_before_judging(host, tmp_path, log, args, expected_runs):
    pkg = fixture_package(tmp_path / "pkg", recover=holds("1.0.0.0"), manifest=product_line("1.0.0.1"))
    r = run(host, pkg, log, *args)
    assert r.returncode == 0, r.stdout + r.stderr
    assert backend_queries(pkg) == ["capabilities", "recover"]
    assert runs(pkg) == expected_runs
    text = log.read_text()
    assert text.index("--recover") < text.index(f"{expected_runs[0][0]} {expected_runs[0][1]}")


def test_interactive_start_recovers_then_offers_upgrade_and_removal(host, tmp_path, log):
    pkg = fixture_package(tmp_path / "pkg", recover=holds("1.0.0.0"), manifest=product_line("1.0.0.1"))
    with Terminal(host.wrap([pkg / "bin" / "install", "--log-path", log])) as t:
        walk(t, [(WELCOME, ["Enter"])])
        screen = t.wait_for("Upgrade components")
        assert "Installed: 1.0.0.0   Package: 1.0.0.1" in screen and "Remove" in screen
        walk(t, [("Upgrade components", LIST_CANCEL), (CANCEL_QUESTION, ["Tab", "Enter"])])
        assert t.exit_code() == 10
    assert backend_queries(pkg) == ["capabilities", "recover"]
    assert runs(pkg) == []


def test_recovery_that_fails_stops_the_run_and_names_the_log(host, tmp_path, log):
    host.set_installed(product_line("1.0.0.0"))
    reason = "could not restore /opt/corvane-kestrix-agent/bin/kestrix-agent: Read-only file system"
    pkg = fixture_package(tmp_path / "pkg", recover=f"echo 'installer-cli: {reason}'; exit 1")
    r = run(host, pkg, log, "-r")
    assert r.returncode == 1
    assert r.stderr == (f"An interrupted operation could not be finished or rolled back: {reason}\n"
                        f"Look at {log} for more information.\n")
    assert runs(pkg) == []


def test_back_end_without_queries_upgrades_in_two_runs(host, tmp_path, log):
    host.set_installed(product_line("1.0.0.0"))
    pkg = fixture_package(tmp_path / "pkg", capabilities=None, manifest=product_line("1.0.0.1"))
    r = run(host, pkg, log, "-i")
    assert (r.returncode, r.stderr) == (0, ""), r.stdout + r.stderr
    # No recovery asked of a back end that cannot do it.
    assert backend_queries(pkg) == ["capabilities"]
    assert runs(pkg) == [["-e", "--skip-sections", "config", INSTALLED], ["-i", "Manifest.kestrix"]]
    assert "The back end cannot upgrade in one run" in log.read_text()
    assert "not all-or-nothing" in log.read_text()


# Installed version, package version, extra options: the exit code, the
# line that names the change, and whether the back end ran.
@pytest.mark.parametrize("installed, package, extra, code, line", [
    ("1.0.0.0", "1.1.0.0", [], 0, f"Upgrading {PRODUCT} from 1.0.0.0 to 1.1.0.0"),
    ("1.1.0.0", "1.1.0.0", [], 0, f"Reinstalling {PRODUCT} 1.1.0.0"),
    ("1.10.0.0", "1.9.0.0", [], 1, None),  # number by number, not as text
    ("1.1.0.0", "1.0.0.0", ["--allow-downgrade"], 0, f"Downgrading {PRODUCT} from 1.1.0.0 to 1.0.0.0"),
])
def test_unattended_names_the_change_and_refuses_an_unasked_downgrade(host, tmp_path, log, installed, package,
                                                                       extra, code, line):
    host.set_installed(product_line(installed))
    pkg = fixture_package(tmp_path / "pkg", manifest=product_line(package))
    r = run(host, pkg, log, "-i", *extra)
    assert r.returncode == code, r.stdout + r.stderr
    if code == 0:
        assert r.stdout.startswith(line + "\n")
        assert line in log.read_text()
        assert runs(pkg) == [["-u", "Manifest.kestrix"]]
    else:
        assert r.stderr == (f"The package holds version {package} of {PRODUCT}, older than the installed version "
                            f"{installed}. A downgrade is made only with --allow-downgrade; nothing was changed.\n")
        assert runs(pkg) == [] and program(pkg, "installer/pm.sh").calls() == []
    assert host.installed_manifest.read_text() == product_line(installed)


def terminal(host, pkg, log):
    return Terminal(host.wrap([pkg / "bin" / "install", "--log-path", log]))


@pytest.mark.parametrize("installed, package, entry", [
    ("1.0.0.0", "1.0.0.1", "Upgrade"),
    ("1.0.0.1", "1.0.0.1", "Reinstall"),
    ("1.0.0.1", None, "Upgrade"),  # a package without a product line
])
def test_choice_screen_names_both_versions(host, tmp_path, log, installed, package, entry):
    host.set_installed(product_line(installed))
    pkg = fixture_package(tmp_path / "pkg", manifest=product_line(package) if package else "fixture\n")
    with terminal(host, pkg, log) as t:
        walk(t, [(WELCOME, ["Enter"])])
        screen = t.wait_for("Upgrade components")
        assert f"Installed: {installed}   Package: {package or 'unknown'}" in screen
        assert entry in screen and "Remove" in screen
        walk(t, [("Upgrade components", LIST_CANCEL), (CANCEL_QUESTION, ["Tab", "Enter"])])
        assert t.exit_code() == 10


def test_downgrade_on_screen_is_confirmed_on_its_own(host, tmp_path, log):
    host.set_installed(product_line("1.0.0.1"))
    pkg = fixture_package(tmp_path / "pkg", manifest=product_line("1.0.0.0"), pm=[Answer(0, "")])
    question = "older than the installed version 1.0.0.1"
    with terminal(host, pkg, log) as t:
        walk(t, [(WELCOME, ["Enter"])])
        screen = t.wait_for("Upgrade components")
        assert "Installed: 1.0.0.1   Package: 1.0.0.0" in screen and "Downgrade" in screen
        t.keys("Enter")
        screen = t.wait_for(question)
        assert "No" in screen and "Yes" in screen
        t.keys("Enter")                      # No has the focus: back to the choice
        t.wait_gone(question)
        t.wait_for("Upgrade components")
        assert runs(pkg) == []
        t.keys("Enter")
        t.wait_for(question)
        t.keys("Tab", "Enter")               # Yes
        walk(t, [("License Agreement", ["BTab", "Enter"])])
        t.wait_for("Updating Completed")
        t.keys("Enter")
        assert t.exit_code() == 0
    assert runs(pkg) == [["-u", "Manifest.kestrix"]]
    text = log.read_text()
    assert f"Downgrading {PRODUCT} from 1.0.0.1 to 1.0.0.0" in text
    assert 'Screen "Downgrade": button "No"' in text and 'Screen "Downgrade": button "Yes"' in text


def signalling_back_end(after):
    """Shell code of a back end that has the installer get SIGTERM, waits
    until the installer has passed it on, then does `after`."""
    return ("got=; trap 'got=1' TERM; kill -TERM $PPID; "
            "i=0; while [ -z \"$got\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done; " + after)


# What the back end does once it has been asked to end: the exit code and
# the report that follow, naming what the host holds then.
@pytest.mark.parametrize("after, code, stream, text", [
    (holds("1.0.0.1") + "exit 0", 0, "stdout",
     f"The operation had completed before it could be stopped. {PRODUCT} 1.0.0.1 is installed now.\n"),
    ("exit 143", 143, "stderr", f"The operation was stopped. {PRODUCT} 1.0.0.0 is installed now.\n"),
])
def test_signal_during_the_upgrade_ends_as_the_host_stands(host, tmp_path, log, after, code, stream, text):
    host.set_installed(product_line("1.0.0.0"))
    pkg = fixture_package(tmp_path / "pkg", cli=[Answer(0, "[ 50%] half\n", signalling_back_end(after))],
                          manifest=product_line("1.0.0.1"))
    r = run(host, pkg, log, "-i")
    assert r.returncode == code, r.stdout + r.stderr
    assert getattr(r, stream).endswith(text)
    assert "The back end was asked to end" in log.read_text()
    assert f"Installer finished with exit code {code}" in log.read_text()


def test_failed_upgrade_says_which_version_the_host_has(host, tmp_path, log):
    host.set_installed(product_line("1.0.0.0"))
    pkg = fixture_package(tmp_path / "pkg", manifest=product_line("1.0.0.1"),
                          cli=[Answer(1, "installer-cli: error: digest mismatch: payload/x\n")])
    r = run(host, pkg, log, "-i")
    assert r.returncode == 1
    assert r.stderr == (f"Error during configuration {PRODUCT}. Look at {log} for more information.\n"
                        f"error: digest mismatch: payload/x\n{PRODUCT} 1.0.0.0 is installed now.\n")


def test_signal_after_the_back_end_succeeded_ends_with_0(host, tmp_path, log):
    host.set_installed(product_line("1.0.0.0"))
    pkg = fixture_package(tmp_path / "pkg", manifest=product_line("1.0.0.1"), cli=[Answer(0, "", holds("1.0.0.1"))],
                          pm=[Answer(0, "m libfoo\n"), Answer(0, "o libopt\n")])
    with terminal(host, pkg, log) as t:
        walk(t, [(WELCOME, ["Enter"]), ("Upgrade components", ["Enter"]), ("License Agreement", ["BTab", "Enter"]),
                 ("Component Installation", ["Enter"])])
        t.wait_for("Component Installation", "was successfully installed, but we")
        os.kill(t.program_pid("install"), signal.SIGTERM)
        assert t.exit_code() == 0
        # The line as printed, wherever the terminal broke it.
        assert f"{PRODUCT} 1.0.0.1 is installed now." in t.text().replace("\n", "")
    assert "Installer finished with exit code 0" in log.read_text()


# Ctrl-C or Ctrl-\ under the progress bar of an upgrade, and the answer to
# the question whether to stop.
@pytest.mark.parametrize("key, answer, code", [
    ("C-c", "yes", 128 + signal.SIGINT),
    ("C-\\", "yes", 128 + signal.SIGQUIT),
    ("C-c", "no", 0),
])
def test_signal_key_under_the_progress_bar_asks_whether_to_stop(host, tmp_path, log, key, answer, code):
    host.set_installed(product_line("1.0.0.0"))
    going_on = Gate(tmp_path / "going-on")
    rec = program(tmp_path / "pkg", "installer-cli").rec
    # The back end notes the signal it gets and rolls back (exits 128+N).
    back_end = (f"trap 'echo INT > {rec}/signal; exit 130' INT; trap 'echo QUIT > {rec}/signal; exit 131' QUIT; "
                'printf "[ 42%%] half way\\n"; ' + going_on.shell() + holds("1.0.0.1"))
    pkg = fixture_package(tmp_path / "pkg", manifest=product_line("1.0.0.1"), cli=[Answer(0, "[100%] done\n", back_end)],
                          pm=[Answer(0, "")])
    with terminal(host, pkg, log) as t:
        walk(t, [(WELCOME, ["Enter"]), ("Upgrade components", ["Enter"]), ("License Agreement", ["BTab", "Enter"])])
        assert "upgrading" in t.wait_for("42%")
        t.keys(key)
        t.wait_for(STOP_QUESTION)
        if answer == "yes":
            t.keys("Tab", "Enter")           # " No " has the focus
            assert t.exit_code() == code
            assert f"The operation was stopped. {PRODUCT} 1.0.0.0 is installed now." in t.text().replace("\n", "")
            assert (rec / "signal").read_text() == {"C-c": "INT\n", "C-\\": "QUIT\n"}[key]
        else:
            t.keys("Enter")
            t.wait_gone(STOP_QUESTION)
            assert "42%" in t.text()
            going_on.open()
            t.wait_for("Updating Completed")
            t.keys("Enter")
            assert t.exit_code() == 0
            assert not (rec / "signal").exists()
    text = log.read_text()
    name = {"C-c": "Ctrl-C", "C-\\": "Ctrl-\\"}[key]
    assert f"Progress bar: {name}" in text
    assert (f"The user stopped the operation with {name}." in text) == (answer == "yes")
    assert host.installed_manifest.read_text() == product_line("1.0.0.0" if answer == "yes" else "1.0.0.1")
