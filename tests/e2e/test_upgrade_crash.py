"""A crash mid-upgrade, a few trials of bench/crash_stress.py: every process
of `bin/install -i` (installer, back end, helpers) stopped and killed once
the upgrade has written a number of log entries that the trial's seed
picks, then the next command (`-i`, `-r`, or an interactive start that is
cancelled at the choice of action). The host must then hold exactly the new
version, nothing, or one whole version, with the configuration kept and
nothing of the back end's own; the next command must succeed (an
interactive start must offer the installed product's actions)."""

import random

import pytest

import upgrade_crash as uc
from kestrix import Host

FILES = 200
SEEDS = [101, 202, 303, 404, 505, 606]


@pytest.fixture(scope="module")
def setup(tmp_path_factory):
    root = tmp_path_factory.mktemp("packages")
    setup = uc.Setup(root, FILES).make()
    # How many log entries an uninterrupted upgrade writes, so that the
    # trials' moments spread over all of it.
    host, log = Host(root / "timing"), root / "timing.log"
    uc.install_old(setup, host, log)
    before = uc.log_entries(log)
    assert uc.upgrade(setup, host, log).wait(timeout=600) == 0
    assert uc.judge(uc.look(host), setup.versions, ["new"]) == "new"
    setup.entries = uc.log_entries(log) - before
    return setup


@pytest.mark.parametrize("seed, command", [(s, uc.COMMANDS[i % 3]) for i, s in enumerate(SEEDS)],
                         ids=lambda v: str(v))
def test_killed_upgrade_then_the_next_command(setup, tmp_path, seed, command):
    entry = random.Random(seed).randrange(1, setup.entries)
    trial = uc.run_trial(setup, Host(tmp_path / "host"), tmp_path / "install.log", uc.Trial(seed, command),
                         uc.after_entries(entry))
    allowed = {"-i": ["new"], "-r": ["none"], "interactive": ["old", "new"]}[command]
    assert trial.outcome in allowed, (f"killed at {trial.when}, the host then {trial.after_kill}; next command "
                                      f"{command}: exit {trial.status}: {trial.outcome}")
