#!/bin/sh
# CI's whole run (the README's test command), stage by stage; the first
# stage that fails ends it. Arguments go to the first stage's ctest.
#   1. Test build (build/): the package, the tests and the ThreadSanitizer
#      check, warnings as errors; the whole suite.
#   2. Release build (build-release/): the package as a packager builds it,
#      with the default options (the tests too), so that a warning in any of
#      it stops the run; its unit tests (the rest of the suite ran in 1).
#   3. Sanitizer build (build-asan/, clang 14, Debug): the whole suite again
#      under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included.
#   4. Fuzzing (build-fuzz/, clang 14): each fuzz target for a bounded time.
set -eu
cd "$(dirname "$0")/.."
# Ninja: a shorter build than make's. A build directory keeps the generator
# it was first made with.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
sh scripts/prerequisites.sh
jobs=$(nproc)
clang="-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14"

stage() {
    echo
    echo "==== $*"
}

stage "1/4 test build and suite"
sh scripts/build.sh -DKESTRIX_WERROR=ON
(cd build && ctest --output-on-failure --timeout 900 -j"$jobs" "$@")

stage "2/4 Release build and its unit tests"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTRIX_WERROR=ON > /dev/null
cmake --build build-release -j"$jobs"
(cd build-release && ctest -L unit --output-on-failure -j"$jobs")

stage "3/4 sanitizer build and suite"
# shellcheck disable=SC2086  # $clang is two words
cmake -S . -B build-asan $clang -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_WERROR=ON \
    -DKESTRIX_STATIC=OFF -DKESTRIX_SANITIZERS=address,undefined > /dev/null
cmake --build build-asan -j"$jobs"
sh tests/sanitizers/run.sh build-asan

stage "4/4 fuzzing"
# shellcheck disable=SC2086
cmake -S . -B build-fuzz $clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_WERROR=ON \
    -DKESTRIX_STATIC=OFF -DKESTRIX_SANITIZERS=address,undefined -DKESTRIX_FUZZ=ON \
    -DKESTRIX_BUILD_TESTS=OFF > /dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets
sh fuzz/run.sh build-fuzz build-fuzz/runs 15
