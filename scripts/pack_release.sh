#!/bin/sh
# Packs the assembled installation package for release:
#   pack_release.sh BUILD_DIR PACKAGE_NAME
# Writes, in BUILD_DIR:
#   PACKAGE_NAME.tar.gz        the package, its programs stripped
#   PACKAGE_NAME.debug.tar.gz  the programs' debug information; unpacked over
#                              the package, each PROGRAM.debug lies beside its
#                              program, where the program's debug link points
#   SHA256SUMS                 the sums of both
set -eu
build=$1
name=$2
objcopy=${OBJCOPY:-objcopy}
# A stage of its own and files moved into place whole, so that two runs at
# once (two tests) do not meet.
stage=$(mktemp -d "$build/release-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/package" "$stage/debug" "$stage/out"
cp -a "$build/$name" "$stage/package/"

for prog in bin/install installer-cli; do
    bin=$stage/package/$name/$prog
    debug=$stage/debug/$name/$prog.debug
    mkdir -p "$(dirname "$debug")"
    "$objcopy" --only-keep-debug "$bin" "$debug"
    "$objcopy" --strip-all "$bin"
    # The link names the debug file and carries its checksum.
    (cd "$(dirname "$debug")" && "$objcopy" --add-gnu-debuglink="$(basename "$debug")" "$bin")
done

pack() {
    tar --create --sort=name --owner=0 --group=0 --numeric-owner -C "$1" "$name" | gzip -n > "$2"
}
pack "$stage/package" "$stage/out/$name.tar.gz"
pack "$stage/debug" "$stage/out/$name.debug.tar.gz"
(cd "$stage/out" && sha256sum "$name.tar.gz" "$name.debug.tar.gz" > SHA256SUMS)
for f in "$name.tar.gz" "$name.debug.tar.gz" SHA256SUMS; do
    mv "$stage/out/$f" "$build/$f"
done
