#!/bin/sh
# Installs the prerequisites, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
sh scripts/prerequisites.sh
sh scripts/build.sh -DKESTRIX_WERROR=ON
cd build
ctest --output-on-failure --timeout 900 -j"$(nproc)" "$@"
