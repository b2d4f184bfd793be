#!/bin/sh
# The installer's folders stand on one another in one order, each including
# only from its own folder and those below it:
#   flow -> host -> exec -> tui -> base
# Prints every include that reaches upwards (file, line and the include)
# and fails when there is one.
#   layers.sh [SRC_DIR]
set -eu
src=${1:-$(dirname "$0")/../../src}
order="base tui exec host flow"   # lowest first

rank() {
    i=0
    for f in $order; do
        [ "$f" = "$1" ] && { echo "$i"; return; }
        i=$((i + 1))
    done
    echo -1
}

bad=0
for dir in $order; do
    own=$(rank "$dir")
    for file in "$src/$dir"/*.h "$src/$dir"/*.cpp "$src/$dir"/*.in; do
        [ -f "$file" ] || continue
        # "N:#include "folder/..."" for every include of a project header.
        hits=$(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" || true)
        [ -n "$hits" ] || continue
        while IFS= read -r hit; do
            line=${hit%%:*}
            folder=$(printf '%s\n' "$hit" | sed 's/^[^"]*"\([a-z_]*\)\/.*/\1/')
            theirs=$(rank "$folder")
            if [ "$theirs" -gt "$own" ]; then
                echo "${file#"$src"/}:$line: $dir includes from $folder, a floor above it: ${hit#*:}"
                bad=1
            fi
        done <<HITS
$hits
HITS
    done
done
[ "$bad" -eq 0 ] && echo "layers: every include runs downwards ($order, lowest first)"
exit "$bad"
