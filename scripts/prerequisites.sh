#!/bin/sh
# Installs what building and testing the installer need on Debian 12.
set -eu
pkgs="build-essential cmake pkg-config gettext libnewt-dev libslang2-dev libpopt-dev
      googletest libgtest-dev tmux python3 python3-pytest python3-pyte
      shellcheck whiptail util-linux clang-format locales
      clang-14 libclang-rt-14-dev busybox-static
      dnf zypper rpm createrepo-c dpkg-dev
      ansible-core openssh-server libssl-dev strace"
missing=$(for p in $pkgs; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"; done)
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
