"""The Xen question, reached through the test build of the installer that
takes the Xen host's directory from KESTRIX_PROC_XEN."""

import pytest

from kestrix import Answer, Terminal, flow_driver_package, program, walk

WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
QUESTION = "Xen Virtualization Layer Detected"
XEN = ["--no-kmods", "-k", "kmodules"]


def calls(pkg, rel):
    return [c.argv for c in program(pkg, rel).calls()]


@pytest.fixture
def xen_dir(tmp_path):
    d = tmp_path / "proc-xen"
    d.mkdir()
    return d


@pytest.fixture
def pkg(tmp_path):
    return flow_driver_package(tmp_path / "pkg", pm=[Answer(0, "m libfoo\n"), Answer(0)])


def installer(host, pkg, tmp_path, xen_path, *args):
    return host.wrap(["env", f"KESTRIX_PROC_XEN={xen_path}", pkg / "bin" / "install",
                      "--log-path", tmp_path / "install.log", *args])


@pytest.mark.parametrize("keys, codename, xen", [
    (["Enter"], "kestrix", False),                  # "Migrate the entire server"
    (["Down", "Enter"], "xenkestrix", True),        # "Migrate Xen virtual machines only"
])
def test_answer_sets_code_name_and_back_end_option(host, tmp_path, xen_dir, pkg, keys, codename, xen):
    with Terminal(installer(host, pkg, tmp_path, xen_dir)) as t:
        walk(t, [(WELCOME, ["Enter"]), ("License Agreement", ["BTab", "Enter"])])
        t.wait_for(QUESTION, "Migrate the entire server", "Migrate Xen virtual machines only",
                   "detected the Xen virtualization layer")
        t.keys(*keys)
        walk(t, [("Component Installation", ["Enter"]), ("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0
    assert [c[:2] for c in calls(pkg, "installer/pm.sh")] == [["--check", codename], ["--install", codename]]
    cli = calls(pkg, "installer-cli")
    assert len(cli) == 1 and (cli[0][4:7] == XEN) == xen


def test_cancelling_the_question_ends_with_10(host, tmp_path, xen_dir, pkg):
    with Terminal(installer(host, pkg, tmp_path, xen_dir)) as t:
        walk(t, [(WELCOME, ["Enter"]), ("License Agreement", ["BTab", "Enter"]),
                 (QUESTION, ["Tab", "Tab", "Enter"]), ("Are you sure you want to cancel?", ["Tab", "Enter"])])
        assert t.exit_code() == 10
    assert calls(pkg, "installer/pm.sh") == []


@pytest.mark.parametrize("case", ["option", "not-a-directory", "missing"])
def test_no_question_without_a_xen_directory_or_with_the_option(host, tmp_path, xen_dir, pkg, case):
    args, path = [], xen_dir
    if case == "option":
        args = ["-x"]
    elif case == "not-a-directory":
        path = tmp_path / "plain-file"
        path.write_text("")
    else:
        path = tmp_path / "absent"
    with Terminal(installer(host, pkg, tmp_path, path, *args)) as t:
        walk(t, [(WELCOME, ["Enter"]), ("License Agreement", ["BTab", "Enter"])])
        t.wait_for("Component Installation")
        assert QUESTION not in t.settle()
        walk(t, [("Component Installation", ["Enter"]), ("Installation Completed", ["Enter"])])
        assert t.exit_code() == 0
    codename = "xenkestrix" if case == "option" else "kestrix"
    assert calls(pkg, "installer/pm.sh")[0] == ["--check", codename]
    assert (calls(pkg, "installer-cli")[0][4:7] == XEN) == (case == "option")


def test_unattended_run_never_asks(host, tmp_path, xen_dir, pkg):
    r = host.run(installer(host, pkg, tmp_path, xen_dir, "-i")[2:])
    assert r.returncode == 0, r.stderr
    assert calls(pkg, "installer/pm.sh")[0] == ["--check", "kestrix"]
    assert calls(pkg, "installer-cli")[0][4:7] != XEN


def test_interactive_removal_never_asks(host, tmp_path, xen_dir, pkg):
    host.set_installed()
    with Terminal(installer(host, pkg, tmp_path, xen_dir)) as t:
        walk(t, [(WELCOME, ["Enter"]), ("Upgrade components", ["Down", "Enter"])])
        t.wait_for("Installation Completed")
        assert QUESTION not in t.settle()
        t.keys("Enter")
        assert t.exit_code() == 0
    assert calls(pkg, "installer-cli")[0][-2:] == ["-e", "/usr/share/corvane-kestrix-agent/Manifest.kestrix"]
