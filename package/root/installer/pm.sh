#!/bin/sh
# The system packages that the Corvane Kestrix Agent needs.
#
#   pm.sh --check CODENAME
#       prints "m NAME" for each missing mandatory package, then "o NAME"
#       for each missing optional one; exit 0. Exit 124 when no package
#       manager is found, listing every mandatory package.
#   pm.sh --install CODENAME [--logfile PATH]
#       installs the missing mandatory packages and tries the optional
#       ones; prints "o NAME" for each optional package still missing;
#       exit 0. Exit 123 while another package manager holds its lock;
#       on any other failure prints "m NAME" for each mandatory package
#       still missing and exits 1.
#
# CODENAME is "kestrix", or "xenkestrix" for a Xen node, which needs no
# kernel-module tools. Only the lists go to standard output; the package
# manager's own output goes to the log.

set -u

usage() {
    echo "usage: $0 --check CODENAME | --install CODENAME [--logfile PATH]" >&2
    exit 2
}

# The lists, by code name. The names are the same on Debian, Fedora/RHEL and
# openSUSE.
set_lists() {
    case $1 in
    kestrix)
        mandatory="coreutils procps"
        optional="kmod lsof"
        ;;
    xenkestrix)
        mandatory="coreutils procps"
        optional="lsof"
        ;;
    *)
        echo "$0: unknown code name: $1" >&2
        exit 2
        ;;
    esac
}

logfile=/dev/null

log() {
    printf '%s: pm.sh: %s\n' "$(date +%Y-%m-%dT%T%z)" "$*" >> "$logfile"
}

# The first package manager found on PATH.
detect_manager() {
    for m in apt-get dnf yum zypper; do
        if command -v "$m" > /dev/null 2>&1; then
            manager=$m
            return 0
        fi
    done
    return 1
}

is_installed() {
    if [ "$manager" = apt-get ]; then
        [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
    else
        rpm -q --quiet "$1" > /dev/null 2>&1
    fi
}

# Prints the packages of the list "$2" that are missing, each as "$1 NAME".
print_missing() {
    for p in $2; do
        is_installed "$p" || printf '%s %s\n' "$1" "$p"
    done
}

# Runs the package manager to install the packages given; its output goes to
# the log. Returns 0 on success, 123 when another package manager holds the
# lock, 1 otherwise.
manager_install() {
    out=$(mktemp) || return 1
    log "$manager install $*"
    case $manager in
    apt-get) DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" > "$out" 2>&1 ;;
    dnf | yum) "$manager" install -y "$@" > "$out" 2>&1 ;;
    zypper) zypper --non-interactive install "$@" > "$out" 2>&1 ;;
    esac
    status=$?
    cat "$out" >> "$logfile"
    log "$manager exit status $status"
    if [ "$status" -eq 0 ]; then
        rm -f "$out"
        return 0
    fi
    # apt-get and yum say who holds their lock; zypper has an exit status
    # for it. A lock that cannot be taken for want of rights is a failure.
    if [ "$manager" = zypper ] && [ "$status" -eq 7 ] ||
        grep -qiE 'could not get lock|held by process|is another process using it|another app is currently holding' "$out"; then
        rm -f "$out"
        return 123
    fi
    rm -f "$out"
    return 1
}

# An installation that failed for want of package lists is tried once more
# after fetching them.
install_with_update() {
    manager_install "$@"
    rc=$?
    if [ "$rc" -eq 1 ] && [ "$manager" = apt-get ]; then
        log "apt-get update"
        DEBIAN_FRONTEND=noninteractive apt-get update -q >> "$logfile" 2>&1
        manager_install "$@"
        rc=$?
    fi
    return "$rc"
}

do_check() {
    if ! detect_manager; then
        log "no package manager found"
        for p in $mandatory; do printf 'm %s\n' "$p"; done
        exit 124
    fi
    print_missing m "$mandatory"
    print_missing o "$optional"
    exit 0
}

do_install() {
    if ! detect_manager; then
        log "no package manager found"
        for p in $mandatory; do printf 'm %s\n' "$p"; done
        exit 124
    fi
    log "package manager: $manager"
    missing=$(print_missing m "$mandatory" | cut -c3-)
    if [ -n "$missing" ]; then
        # shellcheck disable=SC2086 # one word per package name
        install_with_update $missing
        rc=$?
        [ "$rc" -eq 123 ] && exit 123
        still=$(print_missing m "$mandatory")
        if [ -n "$still" ]; then
            log "mandatory packages not installed: $(printf '%s' "$still" | cut -c3- | tr '\n' ' ')"
            printf '%s\n' "$still"
            exit 1
        fi
    fi
    for p in $(print_missing o "$optional" | cut -c3-); do
        install_with_update "$p"
        [ $? -eq 123 ] && exit 123
    done
    print_missing o "$optional"
    exit 0
}

[ $# -ge 2 ] || usage
action=$1
set_lists "$2"
shift 2
while [ $# -gt 0 ]; do
    case $1 in
    --logfile)
        [ $# -ge 2 ] || usage
        logfile=$2
        shift 2
        ;;
    *) usage ;;
    esac
done

case $action in
--check) do_check ;;
--install) do_install ;;
*) usage ;;
esac
