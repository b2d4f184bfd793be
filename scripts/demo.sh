#!/bin/sh
# Builds the installation package and runs its installer, as root, in this
# terminal. Only what the demo needs is installed and built: no tests, no
# sanitizer builds, no benchmarks. Extra arguments go to the installer
# (-i, -r, -x, --log-path); `demo.sh -r` removes the demo agent again.
set -eu
cd "$(dirname "$0")/.."
# Ninja: a shorter build than make's. A build directory keeps the generator
# it was first made with.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
sh scripts/prerequisites.sh --demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF > /dev/null
cmake --build build -j"$(nproc)" --target installer installer-cli package_root
version=$(sed -n 's/^KESTRIX_VERSION:STRING=//p' build/CMakeCache.txt)
exec "build/corvane-kestrix-agent-$version/bin/install" "$@"
