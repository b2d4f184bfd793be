"""What the control machine knows of release tarballs before any server is
touched: each one's version, and what is wrong with it.

Read with Python alone (hashlib, tarfile): the control machine needs no
tar of its own, and a BusyBox tar, which lacks GNU tar's --wildcards, would
otherwise make a good package look like "no installation package"."""

import hashlib
import os
import re
import tarfile

from ansible.plugins.lookup import LookupBase

DOCUMENTATION = """
name: kestrix_agent_package
short_description: Checks release tarballs of the Corvane Kestrix Agent on the control machine
description:
  - Each term is a pair [PATH, SHA256]; a relative PATH is taken from the playbook's directory.
  - The tarball's SHA-256 digest must be SHA256 when given, otherwise its line in the
    SHA256SUMS file beside it.
  - It must hold TOP/Manifest.kestrix with a line "product corvane-kestrix-agent VERSION",
    and TOP/bin/install.
  - Returns one dictionary per term, with C(given), C(sha256), C(path), C(version) and
    C(problem) (empty for a good package).
"""

VERSION = re.compile(r"[0-9]+(\.[0-9]+){3}")
DIGEST = re.compile(r"[0-9a-fA-F]{64}")
CHUNK = 1 << 20


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(CHUNK):
            h.update(block)
    return h.hexdigest()


def listed_digest(path):
    """The digest of `path` in the SHA256SUMS beside it, as sha256sum writes
    it ("DIGEST  NAME", or "DIGEST *NAME" in binary mode); None when there is
    no such line."""
    sums = os.path.join(os.path.dirname(path), "SHA256SUMS")
    try:
        with open(sums, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None, sums
    name = os.path.basename(path)
    for line in lines:
        digest, _, listed = line.partition(" ")
        if listed[:1] in (" ", "*") and listed[1:] == name:
            return digest.lower(), sums
    return None, sums


def digest_problem(path, given):
    actual = file_digest(path)
    if given:
        if not DIGEST.fullmatch(given):
            return f"kestrix_agent_package_sha256 is no SHA-256 digest (64 hex digits): {given}"
        expected, source = given.lower(), "kestrix_agent_package_sha256"
    else:
        expected, sums = listed_digest(path)
        if expected is None:
            return (f"{path} cannot be checked: no SHA256SUMS beside it lists it ({sums}), "
                    "and kestrix_agent_package_sha256 is not set")
        source = sums
    if actual != expected:
        return (f"{path} does not match its SHA-256 digest in {source}: it is damaged or not the "
                f"release's tarball (its digest {actual}, expected {expected})")
    return ""


def package_contents(path):
    """(version, problem) of the tarball's manifest and bin/install."""
    no_package = f"{path} is no installation package"
    version, has_install = "", False
    try:
        with tarfile.open(path, "r:*") as tar:
            for member in tar:
                parts = member.name.removeprefix("./").split("/")
                if parts[1:] == ["Manifest.kestrix"] and member.isfile():
                    version = manifest_version(tar.extractfile(member).read())
                elif parts[1:] == ["bin", "install"] and (member.isfile() or member.issym()):
                    has_install = True
    except (tarfile.TarError, OSError, EOFError) as e:
        return "", f"{no_package}: it cannot be read as a tar archive ({e})"
    if not VERSION.fullmatch(version):
        return "", (f"{no_package}: it holds no Manifest.kestrix with a line "
                    "\"product corvane-kestrix-agent VERSION\"")
    if not has_install:
        return "", f"{no_package}: it holds no bin/install"
    return version, ""


def manifest_version(text):
    for line in text.decode("utf-8", "replace").splitlines():
        words = line.split()
        if words[:1] == ["product"]:
            return words[2] if len(words) > 2 and words[1] == "corvane-kestrix-agent" else ""
    return ""


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        base = (variables or {}).get("playbook_dir", os.getcwd())
        return [self._check(str(given), str(sha or "").strip(), base) for given, sha in terms]

    def _check(self, given, sha, base):
        path = os.path.join(base, os.path.expanduser(given))
        found = {"given": given, "sha256": sha, "path": path, "version": ""}
        if not os.path.isfile(path):
            return dict(found, problem=(f"no installation package at {path}: kestrix_agent_package "
                                        "must name its release tarball on the control machine"))
        try:
            problem = digest_problem(path, sha)
        except OSError as e:
            problem = f"{path} cannot be read: {e.strerror}"
        if problem:
            return dict(found, problem=problem)
        version, problem = package_contents(path)
        return dict(found, version=version, problem=problem)
