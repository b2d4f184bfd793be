#!/bin/sh
# Runs the ThreadSanitizer build of the waiting animation without the screen
# and with it (on a pseudo-terminal); any report, or a wrong result, fails.
#   run.sh SPINNER_CHECK WORK_DIR
set -eu
check=$1
work=$2
mkdir -p "$work"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
status=0

echo "== without the screen"
"$check" --plain "$work/plain.log" > "$work/plain.out" 2> "$work/plain.err" || status=1
cat "$work/plain.out" "$work/plain.err"

echo "== with the screen"
# script gives the program a terminal; its own status comes back with -e.
TERM=xterm COLUMNS=80 LINES=24 script -qec "'$check' --screen '$work/screen.log' 2> '$work/screen.err'" /dev/null \
    > "$work/screen.out" < /dev/null || status=1
cat "$work/screen.err"
grep -q "Working /" "$work/screen.out" || { echo "the status window never showed its first frame"; status=1; }
grep -q "spinner_check: ok" "$work/screen.out" || { echo "the check did not finish on the screen"; status=1; }

if grep -q "ThreadSanitizer" "$work/plain.err" "$work/screen.err"; then
    status=1
fi
exit $status
