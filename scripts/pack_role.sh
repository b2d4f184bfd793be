#!/bin/sh
# Packs the Ansible role with its example playbook and inventory, for the
# control machine:
#   pack_role.sh SOURCE_DIR OUTPUT NAME
# SOURCE_DIR/deploy/ansible becomes NAME/ in OUTPUT. The same sources pack
# to the same bytes, as the release does: every entry carries the time of
# SOURCE_DATE_EPOCH (by default the last commit's), owner 0/0, modes as
# the checkout's umask cannot change them, in name order, and gzip records
# no time or name.
set -eu
source_dir=$1
out=$2
name=$3
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2> /dev/null || echo 0)
fi
# Moved into place whole, so that two runs at once do not meet.
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner --mode=a+rX,u+w,go-w \
    --exclude=kestrix-logs --exclude=__pycache__ --transform "s,^ansible,$name," \
    -C "$source_dir/deploy" ansible | gzip -n -9 > "$tmp"
chmod 0644 "$tmp"
mv "$tmp" "$out"
