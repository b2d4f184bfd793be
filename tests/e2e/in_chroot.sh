#!/bin/sh
# Runs a command inside a chroot, in a private mount namespace:
#   in_chroot.sh ROOT COMMAND [ARG...]
# ROOT gets its own /proc, with the printk levels the file ROOT/printk, and
# /dev/null, /dev/tty and the pseudo-terminals of this machine; nothing else
# of this machine is visible in it, and the mounts end with the command.
set -eu
root=$1
shift
[ -f "$root/printk" ] || printf '4\t4\t1\t7\n' > "$root/printk"
mkdir -p "$root/proc" "$root/dev/pts"
touch "$root/dev/null" "$root/dev/tty"

# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --bind "$root/printk" "$root/proc/sys/kernel/printk"
    mount --bind /dev/null "$root/dev/null"
    mount --bind /dev/tty "$root/dev/tty"
    mount --bind /dev/pts "$root/dev/pts"
    exec chroot "$root" "$@"
' in_chroot "$root" "$@"
