#!/bin/sh
# Runs a command as root in a private mount namespace, so that this machine's
# files, package databases and kernel printk levels are never touched and
# never show through:
#   in_namespace.sh STATE_DIR COMMAND [ARG...]
# /usr, /etc, /opt and /var are overlays whose changes go to
# STATE_DIR/<dir>/upper (kept from run to run); /var/log is STATE_DIR/varlog,
# /run/lock an empty tmpfs, and the printk levels the file STATE_DIR/printk.
# The product's own directories start out absent, whatever this machine holds
# there: each is hidden by a whiteout in the upper layer until a run makes it.
set -eu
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

# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    state=$1; product_dirs=$2; shift 2
    for d in usr etc opt var; do
        mount -t overlay overlay -o "lowerdir=/$d,upperdir=$state/$d/upper,workdir=$state/$d/work" "/$d"
    done
    mount --bind "$state/varlog" /var/log
    mount -t tmpfs -o mode=1777 tmpfs /run/lock
    mount --bind "$state/printk" /proc/sys/kernel/printk
    # Whatever is at a product path now must come from this test, not from
    # the machine.
    for p in $product_dirs; do
        top=${p%%/*}
        rest=${p#*/}
        if [ -e "/$p" ] && [ ! -e "$state/$top/upper/$rest" ]; then
            echo "in_namespace.sh: this machine'"'"'s /$p shows through the test'"'"'s private view" >&2
            exit 125
        fi
    done
    exec "$@"
' in_namespace "$state" "$product_dirs" "$@"
