#!/bin/sh
# Checks that the file systems the agent's files go to have room for them.
# Runs in the package root and reads the manifest there. Exit status 0 when
# there is room; 2, with a one-line explanation, when there is not; 1 when
# the manifest cannot be read.

set -u
manifest=Manifest.kestrix
installed_manifest=/usr/share/corvane-kestrix-agent/Manifest.kestrix

if [ ! -r "$manifest" ]; then
    echo "$0: cannot read $manifest" >&2
    exit 1
fi
kversion=$(uname -r)

# The nearest directory of "$1" or above it that exists.
existing_dir() {
    d=$1
    while [ ! -d "$d" ]; do d=$(dirname "$d"); done
    printf '%s\n' "$d"
}

# One line per file: the target file system's device, its free KiB, its
# mount point, and the KiB the file needs.
needs() {
    while read -r kind _ source target _; do
        [ "$kind" = file ] || continue
        [ -r "$source" ] || continue
        target=$(printf '%s\n' "$target" | sed "s|\${kversion}|$kversion|g")
        size=$(wc -c < "$source")
        report_on "$(existing_dir "$(dirname "$target")")" $(((size + 1023) / 1024 + 1))
    done < "$manifest"
    report_on "$(existing_dir "$(dirname "$installed_manifest")")" \
        $((($(wc -c < "$manifest") + 1023) / 1024 + 1))
}

report_on() {
    dev=$(stat -c %d "$1")
    df -Pk "$1" | awk -v dev="$dev" -v need="$2" \
        'NR == 2 { avail = $4; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print dev, avail, need, $0 }'
}

needs | awk '
    function human(kib) { return kib >= 10240 ? sprintf("%.0f MB", kib / 1024) : sprintf("%d KB", kib) }
    {
        dev = $1; avail[dev] = $2; need[dev] += $3
        mount = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", mount); where[dev] = mount
    }
    END {
        text = ""
        for (dev in need)
            if (need[dev] > avail[dev])
                text = text (text == "" ? "" : "; ") sprintf("%s needs %s, %s free", where[dev], human(need[dev]), human(avail[dev]))
        if (text == "") exit 0
        print "Not enough disk space for the Corvane Kestrix Agent: " text "."
        exit 2
    }'
