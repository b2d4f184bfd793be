#!/bin/sh
# The system packages that the Corvane Kestrix Agent needs.
#
#   pm.sh --check CODENAME [--logfile PATH]
#       prints "m NAME" for each missing mandatory package, then "o NAME"
#       for each missing optional one; exit 0. Exit 124 when no package
#       manager is found, listing every mandatory package.
#   pm.sh --install CODENAME [--logfile PATH]
#       installs the missing mandatory packages and tries the optional
#       ones; prints "o NAME" for each optional package still missing;
#       exit 0. Exit 123 when another package manager still holds its lock
#       after the wait below; on any other failure prints "m NAME" for each
#       mandatory package still missing and exits 1.
#
# CODENAME is "kestrix", or "xenkestrix" for a Xen node, which needs no
# kernel-module tools. Only the lists go to standard output; the package
# manager's own output goes to the log.
#
# Environment:
#   KESTRIX_PM_LOCK_WAIT  seconds to wait for another package manager to
#                         release its lock before giving up (default 120),
#                         counted from the first time it is found held
#   KESTRIX_PM_PACKAGES   a file that takes the place of the package table
#                         below, in the same form

set -u
set -f # package names are words, never patterns

# The packages, by code name: "m" mandatory, "o" optional, each in the order
# it is installed. The names are the same on Debian, Fedora/RHEL and
# openSUSE, where a package of another name may provide one (procps-ng).
PACKAGES='
# code name  kind  package
kestrix       m    coreutils
kestrix       m    procps
kestrix       o    kmod
kestrix       o    lsof
xenkestrix    m    coreutils
xenkestrix    m    procps
xenkestrix    o    lsof
'

POLL=2 # seconds between two tries while the lock is held

usage() {
    echo "usage: $0 --check CODENAME | --install CODENAME [--logfile PATH]" >&2
    exit 2
}

bad_table() {
    echo "$0: bad line in the package table: $*" >&2
    exit 2
}

# Sets the lists "mandatory" and "optional" for the code name $1.
set_lists() {
    if [ -n "${KESTRIX_PM_PACKAGES:-}" ]; then
        table=$(cat -- "$KESTRIX_PM_PACKAGES") || exit 2
    else
        table=$PACKAGES
    fi
    mandatory=
    optional=
    known=
    while read -r code kind name extra; do
        case $code in '' | '#'*) continue ;; esac
        # A name is one word that no package manager takes for an option.
        case $kind:$name:$extra in
        [mo]:[A-Za-z0-9]*:) ;;
        *) bad_table "$code $kind $name $extra" ;;
        esac
        case $name in *[!A-Za-z0-9+._:/-]*) bad_table "$code $kind $name" ;; esac
        [ "$code" = "$1" ] || continue
        known=1
        if [ "$kind" = m ]; then
            mandatory="$mandatory $name"
        else
            optional="$optional $name"
        fi
    done <<EOF
$table
EOF
    if [ -z "$known" ]; then
        echo "$0: unknown code name: $1" >&2
        exit 2
    fi
}

# The log. Root appends to it, so it is never reached through a symbolic
# link that root does not own, and never created through a link at all: a
# link planted in a directory that others can write would make root write
# wherever it points. A log that cannot be opened so is left out, with one
# warning.
log_path=
log_nofollow=,nofollow
log_warned=

log_unsafe() {
    log_path=
    [ -n "$log_warned" ] && return 0
    log_warned=1
    printf '%s: warning: writing no log to %s: %s\n' "$0" "$1" "$2" >&2
}

open_log() {
    if [ -L "$1" ]; then
        if [ "$(stat -c %u -- "$1" 2>/dev/null)" != 0 ]; then
            log_unsafe "$1" "a symbolic link that root does not own"
            return
        fi
        if [ ! -f "$1" ] && [ ! -c "$1" ]; then
            log_unsafe "$1" "a symbolic link to no file"
            return
        fi
        log_nofollow=
    elif [ ! -e "$1" ]; then
        # Made exclusively: a link planted meanwhile makes this fail.
        if ! dd of="$1" conv=excl status=none < /dev/null 2>/dev/null &&
            { [ -L "$1" ] || [ ! -f "$1" ]; }; then
            log_unsafe "$1" "it cannot be created"
            return
        fi
    elif [ ! -f "$1" ] && [ ! -c "$1" ]; then
        log_unsafe "$1" "not a file"
        return
    fi
    log_path=$1
}

# Appends standard input to the log, never creating it, never through a
# link unless root's own.
write_log() {
    if [ -z "$log_path" ]; then
        cat > /dev/null
        return 0
    fi
    dd of="$log_path" oflag="append$log_nofollow" conv=notrunc,nocreat bs=65536 status=none 2>/dev/null ||
        log_unsafe "$log_path" "it cannot be opened safely"
}

log() {
    printf '%s: pm.sh: %s\n' "$(date +%Y-%m-%dT%T%z)" "$*" | write_log
}

# The package manager's output, from the temporary file, one entry per line.
# A counter that it redraws in place with carriage returns ("(Reading
# database ... 5%" on a terminal) leaves only its last state.
# write_log runs in this shell, not at the end of a pipe, so that a log it
# finds unsafe stays left out, with its one warning.
cr=$(printf '\r')
log_output() {
    stamp=$(date +%Y-%m-%dT%T%z)
    entries=$(while IFS= read -r line || [ -n "$line" ]; do
        line=${line%"$cr"}
        printf '%s: %s: %s\n' "$stamp" "$manager" "${line##*"$cr"}"
    done < "$tmp")
    [ -z "$entries" ] || write_log << EOF
$entries
EOF
}

# The temporary file that takes the package manager's output is removed on
# every way out. A signal is passed on to the package manager, which ends
# its work in its own way; then the script ends by that signal.
tmp=
child=

cleanup() {
    [ -z "$tmp" ] || rm -f -- "$tmp"
    tmp=
}

on_signal() {
    trap '' HUP INT TERM
    if [ -n "$child" ]; then
        kill -s TERM "$child" 2>/dev/null
        wait "$child"
    fi
    [ -z "$tmp" ] || log_output
    log "stopped by SIG$1"
    cleanup
    trap - EXIT "$1"
    kill -s "$1" $$
    exit 1
}

trap cleanup EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

# Runs a command in the background, so that a signal is taken at once, and
# waits for it. Sets "status".
run_child() {
    "$@" &
    child=$!
    wait "$child"
    status=$?
    child=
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

# An rpm package is there when an installed package provides its name:
# Fedora's procps-ng provides procps.
is_installed() {
    if [ "$manager" = apt-get ]; then
        [ "$(dpkg-query -W -f='${db:Status-Status}' -- "$1" 2>/dev/null)" = installed ]
    else
        rpm -q --quiet --whatprovides -- "$1" > /dev/null 2>&1
    fi
}

# Prints the packages of the list "$2" that are missing, each as "$1 NAME".
print_missing() {
    for p in $2; do
        is_installed "$p" || printf '%s %s\n' "$1" "$p"
    done
}

# Runs the package manager once with the arguments given, its output into
# the temporary file. Its own wait for a lock held by another is turned off:
# the wait is this script's, bounded and logged.
manager_once() {
    case $manager in
    apt-get) run_child env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=0 "$@" ;;
    dnf | yum) run_child "$manager" --setopt=exit_on_lock=True "$@" ;;
    zypper) run_child env ZYPP_LOCK_TIMEOUT=0 zypper --non-interactive "$@" ;;
    esac > "$tmp" 2>&1
}

# Whether the last run failed because another process holds the lock: apt-get
# says so, dnf and yum (with exit_on_lock) and zypper have an exit status for
# it. A lock that cannot be taken for want of rights is a failure.
lock_held() {
    case $manager in
    apt-get) [ "$status" -eq 100 ] && grep -q 'Could not get lock' "$tmp" ;;
    dnf | yum) [ "$status" -eq 200 ] ;;
    zypper) [ "$status" -eq 7 ] ;;
    esac
}

now() {
    date +%s
}

# Runs the package manager with the arguments given, its output to the log.
# While another process holds the lock it tries again every few seconds, up
# to lock_wait seconds from the first time the lock was found held in this
# run. Returns 0 on success, 123 when the lock is still held then, 1 on any
# other failure.
deadline=
manager_run() {
    log "$manager $*"
    tmp=$(mktemp) || {
        log "no temporary file"
        return 1
    }
    since=
    while :; do
        manager_once "$@"
        if [ "$status" -ne 0 ] && lock_held; then
            t=$(now)
            if [ -z "$since" ]; then
                log_output
                log "$manager exit status $status"
                since=$t
                [ -n "$deadline" ] || deadline=$((t + lock_wait))
                log "another package manager holds the lock; waiting up to $((deadline > t ? deadline - t : 0)) s"
            fi
            if [ "$t" -ge "$deadline" ]; then
                log "the lock is still held after $((t - since)) s; giving up"
                cleanup
                return 123
            fi
            run_child sleep "$((deadline - t < POLL ? deadline - t : POLL))"
            continue
        fi
        [ -z "$since" ] || log "the lock was released after $(($(now) - since)) s"
        log_output
        log "$manager exit status $status"
        cleanup
        [ "$status" -eq 0 ] && return 0
        return 1
    done
}

install_args() {
    case $manager in
    apt-get) manager_run install -y -q --no-install-recommends "$@" ;;
    dnf | yum) manager_run install -y "$@" ;;
    zypper) manager_run install "$@" ;;
    esac
}

# An apt-get installation that failed for want of package lists is tried
# once more after fetching them.
install_packages() {
    install_args "$@"
    rc=$?
    if [ "$rc" -eq 1 ] && [ "$manager" = apt-get ]; then
        manager_run update -q
        rc=$?
        [ "$rc" -eq 123 ] && return 123
        install_args "$@"
        rc=$?
    fi
    return "$rc"
}

no_manager() {
    log "no package manager found"
    for p in $mandatory; do printf 'm %s\n' "$p"; done
    exit 124
}

do_check() {
    detect_manager || no_manager
    print_missing m "$mandatory"
    print_missing o "$optional"
    exit 0
}

do_install() {
    detect_manager || no_manager
    log "package manager: $manager"
    missing=$(print_missing m "$mandatory" | cut -c3-)
    if [ -n "$missing" ]; then
        # shellcheck disable=SC2086 # one word per package name
        install_packages $missing
        [ $? -eq 123 ] && exit 123
        still=$(print_missing m "$mandatory")
        if [ -n "$still" ]; then
            log "mandatory packages not installed: $(printf '%s' "$still" | cut -c3- | tr '\n' ' ')"
            printf '%s\n' "$still"
            exit 1
        fi
    fi
    # An optional package that cannot be installed, the lock still held
    # included, is only listed.
    for p in $(print_missing o "$optional" | cut -c3-); do
        install_packages "$p"
    done
    still=$(print_missing o "$optional")
    if [ -n "$still" ]; then
        log "optional packages not installed: $(printf '%s' "$still" | cut -c3- | tr '\n' ' ')"
        printf '%s\n' "$still"
    fi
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
case $action in --check | --install) ;; *) usage ;; esac

lock_wait=${KESTRIX_PM_LOCK_WAIT:-120}
case $lock_wait in '' | *[!0-9]*) lock_wait=120 ;; esac
[ -z "${logfile:-}" ] || open_log "$logfile"

case $action in
--check) do_check ;;
--install) do_install ;;
esac
