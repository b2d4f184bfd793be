#!/bin/sh
# Exit status 0 when SELinux is enforcing, and so can block the agent;
# 1 when it is permissive, disabled or absent.
#
# SELINUXFS names the SELinux file system's mount point (default
# /sys/fs/selinux).
selinuxfs=${SELINUXFS:-/sys/fs/selinux}

if [ -r "$selinuxfs/enforce" ]; then
    mode=$(cat "$selinuxfs/enforce")
    echo "SELinux enforce flag: $mode"
    [ "$mode" = 1 ] && exit 0
    exit 1
fi
if command -v getenforce > /dev/null 2>&1; then
    mode=$(getenforce 2>/dev/null)
    echo "SELinux mode: $mode"
    [ "$mode" = Enforcing ] && exit 0
    exit 1
fi
echo "SELinux not present"
exit 1
