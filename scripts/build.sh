#!/bin/sh
# Builds the installer and assembles the installation package in build/.
# Arguments are passed to cmake's configuration (e.g. -DKESTRIX_WERROR=ON).
set -eu
cd "$(dirname "$0")/.."
# Ninja: a shorter build than make's. A build directory keeps the generator
# it was first made with.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_BUILD_TESTS=ON "$@" > /dev/null
cmake --build build -j"$(nproc)"
