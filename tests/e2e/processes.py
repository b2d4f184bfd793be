"""The process tree as /proc shows it, for the harness and for the owner
that runs each test file (which takes nothing else of the harness)."""

from pathlib import Path


def descendants(pid: int) -> list:
    """The processes below `pid`, nearest first."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop(0)
        try:
            kids = [int(c) for task in Path(f"/proc/{p}/task").iterdir()
                    for c in (task / "children").read_text().split()]
        except (FileNotFoundError, ProcessLookupError):
            kids = []
        found += kids
        todo += kids
    return found
