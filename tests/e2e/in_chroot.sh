#!/bin/sh
# Runs a command inside a chroot, in a private mount namespace:
#   in_chroot.sh ROOT COMMAND [ARG...]
# ROOT gets its own /proc, with the printk levels the file ROOT/printk, and
# /dev/null, /dev/tty and the pseudo-terminals of this machine; nothing else
# of this machine is visible in it, and the mounts end with the command.
# When a mount fails, the command is not run and the exit status is 125.
set -eu
# Whatever fails before the command starts ends the run with 125.
trap 'exit 125' EXIT
root=$1
shift
[ -f "$root/printk" ] || printf '4\t4\t1\t7\n' > "$root/printk"
mkdir -p "$root/proc" "$root/dev/pts"
touch "$root/dev/null" "$root/dev/tty"

trap - EXIT
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    set -eu
    trap "exit 125" EXIT
    root=$1; shift
    fail() {
        echo "in_chroot.sh: $*; the command is not run" >&2
        exit 125
    }
    mount -t proc proc "$root/proc" || fail "cannot mount /proc"
    mount --bind "$root/printk" "$root/proc/sys/kernel/printk" || fail "cannot mount $root/printk on the printk levels"
    [ "$(stat -L -c %d:%i "$root/proc/sys/kernel/printk")" = "$(stat -L -c %d:%i "$root/printk")" ] ||
        fail "the printk levels are not $root/printk"
    for dev in /dev/null /dev/tty /dev/pts; do
        mount --bind "$dev" "$root$dev" || fail "cannot mount $dev"
    done
    trap - EXIT
    exec chroot "$root" "$@"
' in_chroot "$root" "$@"
