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
    # The screens on the way, each with the keys that leave it.
    steps = [
        (WELCOME, ["Enter"]),                       # Next >
        ("Please select action to perform", ["Down", "Up", "Enter"]),  # Upgrade
        ("License Agreement", ["BTab", "Enter"]),   # Accept
        ("42%", []),
    ]
    (tmp_path / "fresh").mkdir()
    with run_installer(hosts[0], pkgs[0], tmp_path, SMALL) as t, \
            run_installer(hosts[1], pkgs[1], tmp_path / "fresh", LARGE) as fresh:
        for needle, keys in steps:
            t.wait_for(needle)
            before = t.wait_for(HELP_END)
            fresh.wait_for(needle)
            drawn_fresh = fresh.wait_for(HELP_END)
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
