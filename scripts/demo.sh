#!/bin/sh
# Builds the installation package and runs its installer, as root, in this
# terminal. Extra arguments go to the installer (-i, -r, -x, --log-path).
set -eu
cd "$(dirname "$0")/.."
sh scripts/prerequisites.sh
sh scripts/build.sh
exec build/corvane-kestrix-agent-1.0.0.0/bin/install "$@"
