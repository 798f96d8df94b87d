# shellcheck shell=bash
# Writing into a folder of another user's, as root: as that user. Whoever may
# write a folder may put a link in the place of a file or folder of it
# between a run's check and its writing, which root would write through
# anywhere; written as them, it leads only where they may write themselves.

# writes_as <folder>: sets owner to the folder's owner and as_owner to what
# runs a command as them, where this runs as root and they are another user
# (and to nothing otherwise).
writes_as() {
    local group
    owner=$(stat -c %u -- "$1")
    as_owner=()
    if (($(id -u) == 0 && owner != 0)); then
        group=$(id -g -- "$owner" 2>/dev/null) || group=$(stat -c %g -- "$1")
        as_owner=(setpriv --reuid="$owner" --regid="$group" --clear-groups --)
    fi
}

# as_owner_run <command>...: the command, as set by writes_as, from / and
# with nothing of this run's but its standard descriptors and PATH: a
# descriptor it held (an id's lock, a root's) would be the owner's to keep,
# and its environment theirs to read, through /proc, once it runs as them.
as_owner_run() {
    (
        cd / || exit 1
        for fd in /proc/self/fd/*; do
            fd=${fd##*/}
            ((fd <= 2)) || eval "exec $fd>&-"
        done
        exec env -i PATH="$PATH" LC_ALL=C "${as_owner[@]}" "$@"
    )
}
