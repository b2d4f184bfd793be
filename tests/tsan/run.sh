#!/bin/sh
# Builds the command runner, the status window and a small check program with
# ThreadSanitizer in a build of their own, and runs the check with the newt
# screen open (on a pseudo-terminal) and without it. Any report fails.
#   run.sh SOURCE_DIR WORK_DIR [CXX]
set -eu
src=$1
work=$2
cxx=${3:-g++}
mkdir -p "$work"

flags="-std=c++20 -g -O1 -fsanitize=thread -Wall -Wextra -Werror -I$src/src -I$work/generated"
newt_cflags=$(pkg-config --cflags libnewt)
# The lower layers go into an archive, so the link takes only the objects
# that the runner and the status window need.
mkdir -p "$work/generated/base"
sed 's/@[A-Z_]*@/0/g' "$src/src/base/product.h.in" > "$work/generated/base/product.h"
for f in "$src"/src/base/*.cpp "$src"/src/exec/*.cpp "$src"/src/tui/*.cpp; do
    echo "$f"
done | xargs -P 2 -I{} sh -c '
    o="$0/$(basename "$(dirname "$1")")_$(basename "$1" .cpp).o"
    if [ "$o" -nt "$1" ] && [ -z "$(find "$(dirname "$1")/.." -name "*.h" -newer "$o")" ]; then
        exit 0
    fi
    exec $2 $3 $4 -c "$1" -o "$o"
' "$work" {} "$cxx" "$flags" "$newt_cflags"
rm -f "$work/lower.a"
ar rcs "$work/lower.a" "$work"/*.o
# shellcheck disable=SC2086
$cxx $flags "$src/tests/tsan/spinner_check.cpp" "$work/lower.a" -o "$work/spinner_check" \
    $(pkg-config --libs libnewt) -pthread

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
status=0

echo "== without the screen"
if ! "$work/spinner_check" --plain "$work/plain.log" > "$work/plain.out" 2> "$work/plain.err"; then
    status=1
fi
cat "$work/plain.out" "$work/plain.err"
grep -q "Working |Done" "$work/plain.out" || { echo "no status text in the plain output"; status=1; }

echo "== with the screen"
rm -f "$work/screen.err"
# script gives the program a terminal; its own status comes back with -e.
if ! TERM=xterm COLUMNS=80 LINES=24 script -qec \
        "'$work/spinner_check' --screen '$work/screen.log' 2> '$work/screen.err'" /dev/null \
        > "$work/screen.out" < /dev/null; then
    status=1
fi
cat "$work/screen.err"
tail -c 200 "$work/screen.out" | tr -d '\033' | tail -n 2
grep -q "spinner_check: ok" "$work/screen.out" || { echo "the check did not finish on the screen"; status=1; }

if grep -q "ThreadSanitizer" "$work/plain.err" "$work/screen.err"; then
    status=1
fi
exit $status
