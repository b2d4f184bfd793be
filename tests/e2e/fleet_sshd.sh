#!/bin/sh
# One server of the test fleet, run inside its private mount namespace
# (in_namespace.sh STATE_DIR fleet_sshd.sh HOST_DIR [small=KIB] [noexec-tmp]
# [sudo-user=NAME]): the server's own /run, /root, /home and /tmp, then its
# sshd in the foreground.
#
# HOST_DIR holds sshd_config, the host key, authorized_keys and the
# stand-in package manager's state; it stays reachable under the server's
# own /tmp when it lies under this machine's /tmp.
# With small=KIB the product's directory is a tmpfs of that size, too small
# for the agent; with noexec-tmp no program can be started from /tmp; with
# sudo-user=NAME the client's key logs in as NAME, not as root, and NAME
# becomes root through sudo without a password.
set -eu
dir=$1
shift
small=''
tmp_opts=''
sudo_user=''
for opt in "$@"; do
    case $opt in
    small=*) small=${opt#small=} ;;
    noexec-tmp) tmp_opts=,noexec ;;
    sudo-user=*) sudo_user=${opt#sudo-user=} ;;
    *) echo "fleet_sshd.sh: unknown option $opt" >&2; exit 2 ;;
    esac
done

# Nothing that sshd, the sessions or Ansible write under /run and /root
# reaches this machine; /run/lock is empty again under the new /run.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -m 0755 /run/sshd /run/lock
mount -t tmpfs -o mode=1777 tmpfs /run/lock
mount -t tmpfs -o mode=0700 tmpfs /root
mount -t tmpfs -o mode=0755 tmpfs /home
if [ -n "$sudo_user" ]; then
    # The account lives in the server's /etc (an overlay); a password of
    # "*" is none, where useradd's "!" would lock the key login too.
    useradd --create-home --shell /bin/sh --password '*' "$sudo_user"
    echo "$sudo_user ALL=(root) NOPASSWD: ALL" > /etc/sudoers.d/fleet
    chmod 0440 /etc/sudoers.d/fleet
    home=/home/$sudo_user
else
    home=/root
fi
mkdir -m 0700 "$home/.ssh"
cp "$dir/authorized_keys" "$home/.ssh/authorized_keys"
chmod 0600 "$home/.ssh/authorized_keys"
[ -z "$sudo_user" ] || chown -R "$sudo_user:" "$home/.ssh"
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

if [ -n "$sudo_user" ]; then
    # A user's login needs a root directory that others may enter, which
    # this machine's need not be: sshd runs in a new root of mode 0755 that
    # holds the same mounts. /run goes first, while the new root within it
    # is still empty.
    new=/run/fleet-root
    mkdir "$new"
    mount -t tmpfs -o mode=0755 tmpfs "$new"
    for entry in /run /*; do
        name=${entry#/}
        if [ -L "$entry" ]; then
            cp -P "$entry" "$new/$name"
        elif [ -d "$entry" ] && [ ! -e "$new/$name" ]; then
            mkdir "$new/$name"
            mount --rbind "$entry" "$new/$name"
        fi
    done
    exec chroot "$new" /usr/sbin/sshd -D -e -f "$dir/sshd_config"
fi
exec /usr/sbin/sshd -D -e -f "$dir/sshd_config"
