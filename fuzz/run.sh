#!/bin/sh
# Runs every fuzz target of a build for a bounded time, from its seed corpus
# (copied, so the repository's seeds stay as they are). A crash, a leak, a
# sanitizer report or a slow input fails the run and leaves the input in
# WORK_DIR/NAME/.
#   run.sh FUZZ_BUILD_DIR WORK_DIR SECONDS_PER_TARGET [LIBFUZZER_OPTION...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
seconds=$3
shift 3
status=0
for seeds in "$here"/corpus/*/; do
    name=$(basename "$seeds")
    dir=$work/$name
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    cp "$seeds"* "$dir/corpus/"
    echo "== $name"
    if "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/" "$@" "$dir/corpus" > "$dir/log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$dir/log"
    else
        status=1
        tail -n 60 "$dir/log"
        echo "$name: a finding; the input is in $dir/"
    fi
done
exit $status
