#!/bin/sh
# Runs a command as root in a private mount namespace, so that the host's
# /usr, /etc, /opt, /var/log and kernel printk levels are never touched:
#   in_namespace.sh STATE_DIR COMMAND [ARG...]
# /usr, /etc and /opt are overlays whose changes go to STATE_DIR/<dir>/upper
# (kept from run to run), /var/log is STATE_DIR/varlog, and the printk levels
# are the file STATE_DIR/printk.
set -eu
state=$1
shift
[ -f "$state/printk" ] || printf '4\t4\t1\t7\n' > "$state/printk"
for d in usr etc opt; do
    mkdir -p "$state/$d/upper" "$state/$d/work"
done
mkdir -p "$state/varlog"
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    state=$1; shift
    for d in usr etc opt; do
        mount -t overlay overlay -o "lowerdir=/$d,upperdir=$state/$d/upper,workdir=$state/$d/work" "/$d"
    done
    mount --bind "$state/varlog" /var/log
    mount --bind "$state/printk" /proc/sys/kernel/printk
    exec "$@"
' in_namespace "$state" "$@"
