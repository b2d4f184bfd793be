#!/bin/sh
# Packs the assembled installation package for release:
#   pack_release.sh BUILD_DIR PACKAGE_NAME
# Writes, in BUILD_DIR:
#   PACKAGE_NAME.tar.gz        the package, its programs stripped, with a
#                              README on what it is and how to check and run it
#   PACKAGE_NAME.debug.tar.gz  the programs' debug information; unpacked over
#                              the package, each PROGRAM.debug lies beside its
#                              program, where the program's debug link points
#   SHA256SUMS                 the sums of both
#   SHA256SUMS.sig             with SIGNING_KEY (an SSH private key) set: the
#                              SSH signature of SHA256SUMS; otherwise none
# The same build packs to the same bytes: every entry carries the time of
# SOURCE_DATE_EPOCH (by default the last commit's), owner 0/0, in name order,
# and gzip records no time or name.
set -eu
build=$1
name=$2
objcopy=${OBJCOPY:-objcopy}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
namespace=corvane-kestrix-release
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2> /dev/null || echo 0)
fi
# A stage of its own and files moved into place whole, so that two runs at
# once (two tests) do not meet.
stage=$(mktemp -d "$build/release-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/package" "$stage/debug" "$stage/out"
cp -a "$build/$name" "$stage/package/"
sed "s/@PACKAGE_NAME@/$name/g" "$source_dir/package/release-README" > "$stage/package/$name/README"

for prog in bin/install installer-cli; do
    bin=$stage/package/$name/$prog
    debug=$stage/debug/$name/$prog.debug
    mkdir -p "$(dirname "$debug")"
    "$objcopy" --only-keep-debug "$bin" "$debug"
    chmod 0644 "$debug"
    "$objcopy" --strip-all "$bin"
    # The link names the debug file and carries its checksum.
    (cd "$(dirname "$debug")" && "$objcopy" --add-gnu-debuglink="$(basename "$debug")" "$bin")
done

pack() {
    tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
        --owner=0 --group=0 --numeric-owner --mode=go-w -C "$1" "$name" | gzip -n -9 > "$2"
}
pack "$stage/package" "$stage/out/$name.tar.gz"
pack "$stage/debug" "$stage/out/$name.debug.tar.gz"
(cd "$stage/out" && sha256sum "$name.tar.gz" "$name.debug.tar.gz" > SHA256SUMS)
outputs="$name.tar.gz $name.debug.tar.gz SHA256SUMS"
rm -f "$build/SHA256SUMS.sig"
if [ -n "${SIGNING_KEY:-}" ]; then
    ssh-keygen -q -Y sign -f "$SIGNING_KEY" -n "$namespace" "$stage/out/SHA256SUMS"
    outputs="$outputs SHA256SUMS.sig"
fi
for f in $outputs; do
    mv "$stage/out/$f" "$build/$f"
done
