#!/bin/sh
# One server of the test fleet, run inside its private mount namespace
# (in_namespace.sh STATE_DIR fleet_sshd.sh HOST_DIR [small=KIB] [noexec-tmp]):
# the server's own /run, /root and /tmp, then its sshd in the foreground.
#
# HOST_DIR holds sshd_config, the host key, authorized_keys and the
# stand-in package manager's state; it stays reachable under the server's
# own /tmp when it lies under this machine's /tmp.
# With small=KIB the product's directory is a tmpfs of that size, too small
# for the agent; with noexec-tmp no program can be started from /tmp.
set -eu
dir=$1
shift
small=''
tmp_opts=''
for opt in "$@"; do
    case $opt in
    small=*) small=${opt#small=} ;;
    noexec-tmp) tmp_opts=,noexec ;;
    *) echo "fleet_sshd.sh: unknown option $opt" >&2; exit 2 ;;
    esac
done

# Nothing that sshd, the sessions or Ansible write under /run and /root
# reaches this machine; /run/lock is empty again under the new /run.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -m 0755 /run/sshd /run/lock
mount -t tmpfs -o mode=1777 tmpfs /run/lock
mount -t tmpfs -o mode=0700 tmpfs /root
mkdir -m 0700 /root/.ssh
cp "$dir/authorized_keys" /root/.ssh/authorized_keys
chmod 0600 /root/.ssh/authorized_keys
case $dir in
/tmp/?*)
    top=${dir#/tmp/}
    top=${top%%/*}
    mkdir /run/outer-tmp
    mount --bind /tmp /run/outer-tmp
    mount -t tmpfs -o "mode=1777$tmp_opts" tmpfs /tmp
    mkdir "/tmp/$top"
    mount --bind "/run/outer-tmp/$top" "/tmp/$top"
    ;;
*)
    mount -t tmpfs -o "mode=1777$tmp_opts" tmpfs /tmp
    ;;
esac

if [ -n "$small" ]; then
    mkdir -p /opt/corvane-kestrix-agent
    mount -t tmpfs -o "size=${small}k,mode=0755" tmpfs /opt/corvane-kestrix-agent
fi

exec /usr/sbin/sshd -D -e -f "$dir/sshd_config"
