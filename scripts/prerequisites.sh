#!/bin/sh
# Installs what building and testing the installer need on Debian 12;
# with --demo, only what building the package for the demo needs.
set -eu
# The compiler, newt, popt and OpenSSL's crypto library (with their static
# libraries, and slang's), the catalogue tools and the C library's locale
# sources.
demo_pkgs="build-essential cmake ninja-build pkg-config gettext libnewt-dev libslang2-dev libpopt-dev libssl-dev locales"
test_pkgs="googletest libgtest-dev tmux python3 python3-pytest python3-pyte
      shellcheck whiptail util-linux clang-format
      clang-14 libclang-rt-14-dev busybox-static
      dnf zypper rpm createrepo-c dpkg-dev
      ansible-core openssh-server sudo strace e2fsprogs xfsprogs"
pkgs=$demo_pkgs
[ "${1:-}" = --demo ] || pkgs="$demo_pkgs $test_pkgs"
missing=$(for p in $pkgs; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"; done)
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
