#!/bin/sh
# Runs end-to-end tests as on a machine whose /usr, /etc, /opt and /var are
# overlays already and hold an installed product, as inside a container
# whose root file system is an overlay; the private hosts of the tests must
# work there all the same, and hide the product:
#   on_overlaid_machine.sh STATE_DIR PYTEST_ARG...
# Run from tests/e2e with the environment ctest gives the tests
# (KESTRIX_PACKAGE_DIR at least). The machine's overlays keep their changes
# in STATE_DIR, which must lie outside those four directories; the product is
# installed into them by the package's back end before the tests start.
set -eu
mkdir -p "$1"
state=$(realpath "$1")
shift
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private sh -c '
    set -eu
    state=$1; pkg=$2; shift 2
    for d in usr etc opt var; do
        mkdir -p "$state/$d/upper" "$state/$d/work"
        mount -t overlay overlay -o "lowerdir=/$d,upperdir=$state/$d/upper,workdir=$state/$d/work" "/$d"
    done
    (cd "$pkg" && ./installer-cli --logfile="$state/install.log" --define=kversion="$(uname -r)" \
        -i Manifest.kestrix)
    test -f /usr/share/corvane-kestrix-agent/Manifest.kestrix
    test -x /opt/corvane-kestrix-agent/bin/kestrix-agent
    exec /usr/bin/python3 -m pytest -p no:cacheprovider "$@"
' sh "$state" "${KESTRIX_PACKAGE_DIR:?the package directory}" "$@"
