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
for d in usr etc opt var; do
    mkdir -p "$state/$d/upper" "$state/$d/work"
done
mkdir -p "$state/varlog"

product_dirs="usr/share/corvane-kestrix-agent opt/corvane-kestrix-agent
              etc/corvane-kestrix-agent var/lib/corvane-kestrix-agent"
for p in $product_dirs; do
    top=${p%%/*}
    rest=${p#*/}
    up="$state/$top/upper/$rest"
    if [ ! -e "$up" ] && [ ! -L "$up" ]; then
        mkdir -p "$(dirname "$up")"
        mknod "$up" c 0 0   # an overlay whiteout
    elif [ -d "$up" ] && [ ! -L "$up" ]; then
        # Made by a test before any run: opaque, so nothing below shows.
        python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' "$up"
    fi
done

trap - EXIT
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    set -eu
    trap "exit 125" EXIT
    state=$1; product_dirs=$2; shift 2
    fail() {
        echo "in_namespace.sh: $*; the command is not run" >&2
        exit 125
    }
    # Device and inode: the same for a bind mount and its source.
    id() { stat -L -c %d:%i "$1"; }
    for d in usr etc opt var; do
        lower=/$d
        [ ! -d "$state/$d/lower" ] || lower=$state/$d/lower:/$d
        below=$(stat -c %d "/$d")
        mount -t overlay overlay -o "lowerdir=$lower,upperdir=$state/$d/upper,workdir=$state/$d/work" "/$d" ||
            fail "cannot mount the overlay on /$d"
        [ "$(stat -f -c %T "/$d")" = overlayfs ] && [ "$(stat -c %d "/$d")" != "$below" ] ||
            fail "/$d is not the test'"'"'s overlay"
    done
    mount --bind "$state/varlog" /var/log || fail "cannot mount $state/varlog on /var/log"
    [ "$(id /var/log)" = "$(id "$state/varlog")" ] || fail "/var/log is not $state/varlog"
    below=$(stat -c %d /run/lock)
    mount -t tmpfs -o mode=1777 tmpfs /run/lock || fail "cannot mount a tmpfs on /run/lock"
    [ "$(stat -f -c %T /run/lock)" = tmpfs ] && [ "$(stat -c %d /run/lock)" != "$below" ] ||
        fail "/run/lock is not the test'"'"'s tmpfs"
    mount --bind "$state/printk" /proc/sys/kernel/printk || fail "cannot mount $state/printk on the printk levels"
    [ "$(id /proc/sys/kernel/printk)" = "$(id "$state/printk")" ] || fail "the printk levels are not $state/printk"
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
' in_namespace "$state" "$product_dirs" "$@"
