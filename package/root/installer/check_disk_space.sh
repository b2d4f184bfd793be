#!/bin/sh
# Checks that the file systems the agent's files go to have room for them.
# Runs in the package root and reads the manifest there. Exit status 0 when
# there is room; 2, with a one-line explanation, when there is not (also
# when another file system could not be measured: the line names it too);
# 1 when the manifest cannot be read or the file systems cannot be learnt.
#
# An agent may have tens of thousands of files, so nothing here starts a
# process per file: one pass over the manifest lists every source and every
# target directory with the directories above it; one stat (or as many as
# xargs needs for a long list) tells their sizes and devices; the sizes are
# summed per device, and one df per file system tells its free space.
# Paths go from program to program as lines (a manifest's paths hold no
# blanks and no line breaks) and are never given to the shell or to awk as
# program text. Nothing is written to disk: a full disk is what this looks
# for.

set -u
MANIFEST=Manifest.kestrix
INSTALLED_MANIFEST=/usr/share/corvane-kestrix-agent/Manifest.kestrix

if [ ! -r "$MANIFEST" ]; then
    echo "$0: cannot read $MANIFEST" >&2
    exit 1
fi
KVERSION=$(uname -r)
export MANIFEST INSTALLED_MANIFEST KVERSION

# shellcheck disable=SC2016  # awk's text, not the shell's
common='
    function expand(s,    out, i) {
        out = ""
        while ((i = index(s, "${kversion}")) > 0) {
            out = out substr(s, 1, i - 1) ENVIRON["KVERSION"]
            s = substr(s, i + length("${kversion}"))
        }
        return out s
    }
    function parent(p) {
        if (p !~ /\//) return "."
        sub(/\/[^\/]*$/, "", p)
        return p == "" ? "/" : p
    }
'

# shellcheck disable=SC2016
awk "$common"'
    function name(n) {
        if (n in seen) return 0
        seen[n] = 1
        print n
        return 1
    }
    function target(t,    d) {
        for (d = parent(t); name(d) && parent(d) != d; d = parent(d)) {}
    }
    $1 == "file" && NF >= 4 { name($3); target(expand($4)) }
    END { name(ENVIRON["MANIFEST"]); target(ENVIRON["INSTALLED_MANIFEST"]) }' "$MANIFEST" |
    tr '\n' '\0' | xargs -0r stat -L -c '%s:%d:%F:%n' -- 2> /dev/null |
    # "KIB DIRECTORY" for each file system, in the order the manifest first
    # reaches it: what it needs, and one of its directories for df; or
    # "fail REASON".
    awk "$common"'
    stage == 1 {
        if ($1 == "file" && NF >= 4) { files++; source[files] = $3; dir[files] = parent(expand($4)) }
        next
    }
    {
        line = $0
        for (i = 1; i <= 3; i++) { c = index(line, ":"); f[i] = substr(line, 1, c - 1); line = substr(line, c + 1) }
        if (f[3] == "directory") dev[line] = f[2]
        else if (f[3] ~ /^regular/) size[line] = f[1]
    }
    # The device of the nearest directory at or above d that exists.
    function device_of(d,    start) {
        if (d in nearest) return nearest[d]
        for (start = d; !(d in dev) && parent(d) != d; d = parent(d)) {}
        if (!(d in dev)) { missing = start; return nearest[start] = "" }
        if (!(dev[d] in where)) where[dev[d]] = d
        return nearest[start] = dev[d]
    }
    function add(src, d) {
        if (!(src in size)) return
        if ((d = device_of(d)) == "") return
        if (!(d in kib)) order[++devices] = d
        kib[d] += int((size[src] + 1023) / 1024) + 1
    }
    END {
        for (i = 1; i <= files; i++) add(source[i], dir[i])
        add(ENVIRON["MANIFEST"], parent(ENVIRON["INSTALLED_MANIFEST"]))
        if (!(ENVIRON["MANIFEST"] in size)) { print "fail cannot learn the size of " ENVIRON["MANIFEST"]; exit }
        if (missing != "") { print "fail cannot learn the file system of " missing; exit }
        for (i = 1; i <= devices; i++) print kib[order[i]], where[order[i]]
    }' stage=1 "$MANIFEST" stage=2 - |
    while IFS= read -r line; do
        case $line in
        fail\ *)
            printf '%s\n' "$line"
            continue
            ;;
        esac
        # "KIB_NEEDED KIB_FREE MOUNT POINT": the free space and the mount
        # point follow the four numbers of df's portable format, whatever
        # blanks the device's name or the mount point holds.
        df -Pk -- "${line#* }" 2> /dev/null | awk -v need="${line%% *}" '
            NR == 2 && match($0, /[ \t]+[0-9]+[ \t]+[0-9]+[ \t]+[0-9]+[ \t]+([0-9]+%|-)[ \t]+/) {
                split(substr($0, RSTART, RLENGTH), f, /[ \t]+/)
                print need, f[4], substr($0, RSTART + RLENGTH)
                found = 1
            }
            END { exit !found }' || printf 'fail cannot learn the free space of %s\n' "${line#* }"
    done |
    awk '
    function human(kib) { return kib >= 10240 ? sprintf("%.0f MB", kib / 1024) : sprintf("%d KB", kib) }
    $1 == "fail" { failed = failed substr($0, 6) "\n"; next }
    {
        need = $1; avail = $2
        mount = $0; sub(/^[^ ]+ [^ ]+ /, "", mount)
        if (need > avail)
            text = text (text == "" ? "" : "; ") sprintf("%s needs %s, %s free", mount, human(need), human(avail))
    }
    # A shortage that is known is the verdict, whatever could not be
    # measured elsewhere; that is named with it.
    END {
        if (text != "") {
            if (failed != "") {
                sub(/\n$/, "", failed)
                gsub(/\n/, "; ", failed)
                text = text "; " failed
            }
            print "Not enough disk space for the Corvane Kestrix Agent: " text "."
            exit 2
        }
        if (failed != "") { printf "check_disk_space.sh: %s", failed > "/dev/stderr"; exit 1 }
        exit 0
    }'
