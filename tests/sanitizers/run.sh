#!/bin/sh
# Runs the whole test suite of a sanitizer build (KESTRIX_SANITIZERS) with
# AddressSanitizer's leak checking on. Every instrumented process, however
# deep below the tests it runs, writes its reports into one directory; the
# run fails if any report is there, whatever the tests made of the
# process's exit.
#   run.sh BUILD_DIR [CTEST_ARG...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"   # tests run programs as other users too

# An exit code of their own, so that no test takes a report for the
# installer's fatal-error code.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:log_path=$reports/asan:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

status=0
(cd "$build" && ctest --output-on-failure --timeout 900 -j"$(nproc)" "$@") || status=1
for report in "$reports"/*; do
    [ -e "$report" ] || continue
    echo "==== $report"
    cat "$report"
    status=1
done
exit $status
