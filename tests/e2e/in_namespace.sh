#!/bin/sh
# Runs a command as root in a private mount namespace, so that this machine's
# files, package databases and kernel printk levels are never touched and
# never show through:
#   in_namespace.sh STATE_DIR COMMAND [ARG...]
# /usr, /etc, /opt and /var are overlays whose changes go to
# STATE_DIR/<dir>/upper (kept from run to run); /var/log is STATE_DIR/varlog,
# /run/lock an empty tmpfs, and the printk levels the file STATE_DIR/printk.
# A test that needs more layers below its own puts them in
# STATE_DIR/<dir>/lower: they join the same overlay, above this machine's
# directory, since the kernel refuses an overlay stacked on two others.
# The product's own directories start out absent, whatever this machine holds
# there: each is hidden by a whiteout in the upper layer until a run makes it.
# When any of this cannot be set up, the command is not run and the exit
# status is 125: a test must never reach this machine's own directories.
set -eu
# Whatever fails before the command starts ends the run with 125.
trap 'exit 125' EXIT
state=$1
shift
[ -f "$state/printk" ] || printf '4\t4\t1\t7\n' > "$state/printk"
mkdir -p "$state/varlog" "$state/usr/upper" "$state/usr/work" "$state/etc/upper" "$state/etc/work" \
    "$state/opt/upper" "$state/opt/work" "$state/var/upper" "$state/var/work"

product_dirs="usr/share/corvane-kestrix-agent opt/corvane-kestrix-agent
              etc/corvane-kestrix-agent var/lib/corvane-kestrix-agent"
made_by_test=
for p in $product_dirs; do
    top=${p%%/*}
    rest=${p#*/}
    up="$state/$top/upper/$rest"
    if [ ! -e "$up" ] && [ ! -L "$up" ]; then
        mkdir -p "${up%/*}"
        # An overlay whiteout; a run started at the same time may make it first.
        mknod "$up" c 0 0 2>/dev/null || [ -c "$up" ]
    elif [ -d "$up" ] && [ ! -L "$up" ]; then
        made_by_test="$made_by_test $up"
    fi
done
# A directory a test made before any run: opaque, so that nothing below
# shows (one that a run made over the whiteout is so already). Debian's
# interpreter, named in full: a shim found first on the PATH can take
# seconds to start, at every run.
if [ -n "$made_by_test" ]; then
    # shellcheck disable=SC2086  # split into the paths
    /usr/bin/python3 -c 'import os, sys
for d in sys.argv[1:]:
    os.setxattr(d, "trusted.overlay.opaque", b"y")' $made_by_test
fi
# The layers need not outlive the test: volatile overlays skip the syncs to
# the disk that the programs under test ask for, which take seconds each on
# a disk that other work keeps busy. The kernel leaves a mark in the work
# directory of a volatile overlay and mounts none there again, so each run
# has work directories of its own, named by its process (which the command
# becomes), and those of runs that have ended are removed.
for w in "$state"/*/work/run-*; do
    [ ! -d "$w" ] || [ -d "/proc/${w##*/run-}" ] || rm -rf "$w"
done
mkdir "$state/usr/work/run-$$" "$state/etc/work/run-$$" "$state/opt/work/run-$$" "$state/var/work/run-$$"

trap - EXIT
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    set -eu
    trap "exit 125" EXIT
    state=$1; product_dirs=$2; run=$3; shift 3
    fail() {
        echo "in_namespace.sh: $*; the command is not run" >&2
        exit 125
    }
    nl="
"
    # Each mount is checked by what it shows: a file system of its own at
    # each directory, of the right type, and the very files at the binds.
    looks() { stat -c "%d %n" /usr /etc /opt /var /run/lock; }
    before=$(looks)
    for d in usr etc opt var; do
        lower=/$d
        [ ! -d "$state/$d/lower" ] || lower=$state/$d/lower:/$d
        mount -t overlay overlay -o "volatile,lowerdir=$lower,upperdir=$state/$d/upper,workdir=$state/$d/work/$run" \
            "/$d" || fail "cannot mount the overlay on /$d"
    done
    mount --bind "$state/varlog" /var/log || fail "cannot mount $state/varlog on /var/log"
    mount -t tmpfs -o mode=1777 tmpfs /run/lock || fail "cannot mount a tmpfs on /run/lock"
    mount --bind "$state/printk" /proc/sys/kernel/printk || fail "cannot mount $state/printk on the printk levels"
    after=$(looks)
    IFS=$nl
    for line in $before; do
        case "$nl$after$nl" in
            *"$nl$line$nl"*) fail "nothing was mounted on ${line#* }" ;;
        esac
    done
    [ "$(stat -f -c %T /usr /etc /opt /var /run/lock)" = "overlayfs${nl}overlayfs${nl}overlayfs${nl}overlayfs${nl}tmpfs" ] ||
        fail "a mount is not of the type it should be"
    same() { [ "$1" = "$2" ] && [ "$3" = "$4" ]; }
    # shellcheck disable=SC2046  # one word per line
    same $(stat -L -c %d:%i /var/log "$state/varlog" /proc/sys/kernel/printk "$state/printk") ||
        fail "/var/log or the printk levels are not the test'"'"'s files"
    unset IFS
    # Whatever is at a product path now must come from this test, not from
    # the machine.
    for p in $product_dirs; do
        top=${p%%/*}
        rest=${p#*/}
        if [ -e "/$p" ] && [ ! -e "$state/$top/upper/$rest" ]; then
            fail "this machine'"'"'s /$p shows through the test'"'"'s private view"
        fi
    done
    trap - EXIT
    exec "$@"
' in_namespace "$state" "$product_dirs" "run-$$" "$@"
