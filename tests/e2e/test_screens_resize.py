"""The terminal changes size while a screen is open: the screen is drawn
anew at the new size, equal to one drawn fresh at that size, and its keys
keep working."""

from kestrix import Answer, Host, Terminal, fixture_package

WELCOME = "Welcome to Corvane Kestrix Agent Installer!"
HELP_END = "<Space> to select"
SMALL, LARGE = (80, 24), (100, 30)


def run_installer(host, pkg, tmp_path, size):
    cols, rows = size
    return Terminal(host.wrap([pkg / "bin" / "install", "--log-path", tmp_path / "install.log"]), cols=cols,
                    rows=rows)


def package(tmp_path, name, go):
    # The back end's removal run holds at 42% until the test lets it go.
    hold = f'printf "[ 42%%] half way\\n"; while [ ! -e {go} ]; do sleep 0.1; done; '
    return fixture_package(tmp_path / name, cli=[Answer(0, "[100%] done\n", hold), Answer(0, "[100%] done\n")],
                           pm=[Answer(0, "")])


def test_every_screen_is_drawn_anew_at_the_new_size(tmp_path):
    hosts, pkgs, gos = [], [], []
    for name in ("resized", "fresh"):
        host = Host(tmp_path / f"host-{name}")
        host.set_installed()
        hosts.append(host)
        gos.append(tmp_path / f"go-{name}")
        pkgs.append(package(tmp_path, f"pkg-{name}", gos[-1]))
    # The screens on the way: the text that shows each, a text that must have
    # gone first, and the keys that leave it.
    question = "Are you sure you want to cancel?"
    steps = [
        (WELCOME, None, ["Tab", "Enter"]),                      # Cancel
        (question, None, ["Enter"]),                            # " No ": over the welcome screen
        (WELCOME, question, ["BTab", "Enter"]),                 # back to Next >
        ("Please select action to perform", None, ["Down", "Up", "Enter"]),  # Upgrade
        ("License Agreement", None, ["BTab", "Enter"]),         # Accept
        ("42%", None, []),
    ]
    (tmp_path / "fresh").mkdir()
    with run_installer(hosts[0], pkgs[0], tmp_path, SMALL) as t, \
            run_installer(hosts[1], pkgs[1], tmp_path / "fresh", LARGE) as fresh:
        for needle, gone, keys in steps:
            for term in (t, fresh):
                term.wait_for(needle)
                if gone:
                    term.wait_gone(gone)
                term.wait_for(HELP_END)
            t.settle()
            fresh.settle()
            before, drawn_fresh = t.text(), fresh.text()
            t.resize(*LARGE)
            t.wait_text(drawn_fresh)
            t.resize(*SMALL)
            t.wait_text(before)
            t.keys(*keys)
            fresh.keys(*keys)
        for go in gos:
            go.touch()
        for term in (t, fresh):
            term.wait_for("Updating Completed")
            term.keys("Enter")
            assert term.exit_code() == 0
