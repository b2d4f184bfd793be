"""What the control machine knows of release tarballs before any server is
touched: each one's version, and what is wrong with it.

Read with Python alone (hashlib, tarfile): the control machine needs no
tar of its own, and a BusyBox tar, which lacks GNU tar's --wildcards, would
otherwise make a good package look like "no installation package"."""

import hashlib
import os
import re
import subprocess
import tarfile

from ansible.plugins.lookup import LookupBase

DOCUMENTATION = """
name: kestrix_agent_package
short_description: Checks release tarballs of the Corvane Kestrix Agent on the control machine
description:
  - Each term is [PATH, SHA256, ALLOWED_SIGNERS, ACCEPT_UNSIGNED]; a relative PATH (or
    ALLOWED_SIGNERS) is taken from the playbook's directory.
  - The tarball's SHA-256 digest must be SHA256 when given, otherwise its line in the
    SHA256SUMS file beside it. That file is trusted only when SHA256SUMS.sig beside it is a
    good signature (ssh-keygen -Y verify, namespace corvane-kestrix-release) by a key of
    ALLOWED_SIGNERS, or when ACCEPT_UNSIGNED is true.
  - It must hold TOP/Manifest.kestrix with a line "product corvane-kestrix-agent VERSION",
    and TOP/bin/install.
  - Returns one dictionary per term, with C(given), C(sha256), C(path), C(version) and
    C(problem) (empty for a good package).
"""

SIGNATURE_NAMESPACE = "corvane-kestrix-release"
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


def signature_problem(sums, signers):
    """Why `sums` is not to be trusted with the allowed-signers file
    `signers`, or empty when its SHA256SUMS.sig is a good signature by one of
    its keys."""
    sig = sums + ".sig"
    if not os.path.isfile(sig):
        return f"{sums} is not signed: there is no {sig}, and kestrix_agent_allowed_signers wants a signature"
    found = subprocess.run(["ssh-keygen", "-Y", "find-principals", "-f", signers, "-s", sig],
                           capture_output=True, text=True, timeout=60, check=False)
    for principal in found.stdout.split():
        with open(sums, "rb") as data:
            verified = subprocess.run(["ssh-keygen", "-Y", "verify", "-f", signers, "-I", principal,
                                       "-n", SIGNATURE_NAMESPACE, "-s", sig],
                                      stdin=data, capture_output=True, text=True, timeout=60, check=False)
        if verified.returncode == 0:
            return ""
    return f"{sig} is no good signature of {sums} by a key of {signers}"


class Trust:
    """Whether a SHA256SUMS file may serve as a tarball's reference: the
    administrator's allowed-signers file, or the explicit acceptance of
    unsigned releases. Each file is verified once."""

    def __init__(self, signers, accept_unsigned):
        self.signers, self.accept_unsigned = signers, accept_unsigned
        self.verdicts = {}

    def problem(self, path, sums):
        if self.signers:
            if sums not in self.verdicts:
                self.verdicts[sums] = signature_problem(sums, self.signers)
            return self.verdicts[sums]
        if self.accept_unsigned:
            return ""
        return (f"{path} cannot be trusted: its only reference is {sums}, which anyone who can replace the "
                "tarball can replace too; give kestrix_agent_allowed_signers to check its signature, pin the "
                "tarball with kestrix_agent_package_sha256, or set kestrix_agent_accept_unsigned: true")


def digest_problem(path, given, trust):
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
        untrusted = trust.problem(path, sums)
        if untrusted:
            return untrusted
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
        trusts = {}
        found = []
        for term in terms:
            given, sha, signers, accept = term
            signers = os.path.join(base, os.path.expanduser(str(signers))) if signers else ""
            trust = trusts.setdefault((signers, bool(accept)), Trust(signers, bool(accept)))
            found.append(dict(self._check(str(given), str(sha or "").strip(), base, trust), key=list(term)))
        return found

    def _check(self, given, sha, base, trust):
        path = os.path.join(base, os.path.expanduser(given))
        found = {"given": given, "sha256": sha, "path": path, "version": ""}
        if not os.path.isfile(path):
            return dict(found, problem=(f"no installation package at {path}: kestrix_agent_package "
                                        "must name its release tarball on the control machine"))
        if trust.signers and not os.path.isfile(trust.signers):
            return dict(found, problem=f"no allowed-signers file at {trust.signers} (kestrix_agent_allowed_signers)")
        try:
            problem = digest_problem(path, sha, trust)
        except OSError as e:
            problem = f"{path} cannot be read: {e.strerror}"
        if problem:
            return dict(found, problem=problem)
        version, problem = package_contents(path)
        return dict(found, version=version, problem=problem)
