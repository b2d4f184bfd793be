"""The role's variables that an administrator set by a name the role does not
know: a misspelled or misplaced one would otherwise be ignored in silence."""

import difflib
import os
import re

import yaml
from ansible.plugins.lookup import LookupBase

DOCUMENTATION = """
name: kestrix_agent_variables
short_description: Finds kestrix_* variables that the kestrix_agent role does not know
description:
  - The terms are the names of the variables defined for the server (those matching ^kestrix_).
  - The role's own names are those of its defaults and vars files and every name its tasks set
    (register, set_fact, vars).
  - Returns one text per unknown name, with the nearest name an administrator may set.
"""

ROLE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = re.compile(r"\bkestrix_[a-z0-9_]+")


def yaml_keys(path):
    with open(path, encoding="utf-8") as f:
        return list(yaml.safe_load(f) or {})


def settable():
    """The names an administrator may set: the role's defaults."""
    return yaml_keys(os.path.join(ROLE_DIR, "defaults", "main.yml"))


def role_own():
    """Every kestrix_ name the role's files mention: its defaults, vars,
    registered results, facts and task variables."""
    names = set()
    for sub in ("defaults", "vars", "tasks"):
        folder = os.path.join(ROLE_DIR, sub)
        for entry in sorted(os.listdir(folder)):
            with open(os.path.join(folder, entry), encoding="utf-8") as f:
                names.update(NAME.findall(f.read()))
    return names


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        known, own = settable(), role_own()
        found = []
        for name in sorted(set(terms) - own):
            near = difflib.get_close_matches(name, known, n=1, cutoff=0.6)
            found.append(f"unknown variable {name}" + (f": did you mean {near[0]}?" if near else
                                                       f"; the role's variables are {', '.join(known)}"))
        return found
