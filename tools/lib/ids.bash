# shellcheck shell=bash
# The ids a confined run has: as root, one that nothing else of the machine
# has and that the run holds until it ends; as a user, two of the user's own
# subordinate ids.
#
# Needs record.bash (say, cannot), and tool_name, which the tool sets, which
# starts its messages. confine.bash confines on the ids confine_ids sets, and
# roots.bash uses is_root, free_ids and the subordinate-id files from here.
# The tests point it at a simulated user through these, which otherwise name
# the real files:
#   ROOT_SUBUID, ROOT_SUBGID   the subordinate ids (/etc/subuid, /etc/subgid)
#   ROOT_ID_LOCKS              the folder of the ids' locks (/run/constMemberArray-ids)

subuid_file=${ROOT_SUBUID:-/etc/subuid}
subgid_file=${ROOT_SUBGID:-/etc/subgid}
# The id the build runs as inside a user's namespace: nobody, whom every Debian root has.
# shellcheck disable=SC2034 # confine.bash's to use
builder=65534

is_root() { [[ $(id -u) == 0 ]]; }

# The ids a confined run has. The build and every other step on what came
# from outside run as an id that nothing else of this machine has: as root,
# one that no user, group, subordinate-id range or process has, which root
# takes as it is; as a user, one of the user's own subordinate ids, which is
# nobody's, 65534, in a user namespace whose root, 0, is another. No process
# of another user can then reach into a run through /proc, as it could where
# a build ran as this machine's own nobody, whom many services run as.

# confine_ids: sets confine_builder, the id outside that the steps run as,
# and confine_root, the user namespace's root's (0 for root, which needs no
# user namespace), for users and groups alike, once a run, and says which
# they are.
confine_ids() {
    [[ -z ${confine_root:-} ]] || return 0
    local ids
    if is_root; then
        local id
        ids=$(unused_ids 32) || cannot "no id is free on this machine to confine the build on"
        for id in $ids; do
            ! id_lock "$id" || { confine_builder=$id; break; }
        done
        [[ -n ${confine_builder:-} ]] ||
            cannot "no id is free on this machine to confine the build on: other runs hold each of the $(wc -w <<<"$ids") that no user, group, subordinate-id range or process has"
        confine_root=0
        say "Confined on id $confine_builder, which no user, group, subordinate-id range or process of this machine has"
    else
        local user uid gids
        user=$(id -un) uid=$(id -u)
        ids=$(own_ids "$subuid_file" "$user" "$uid") ||
            cannot "$subuid_file grants $user no two subordinate ids, which a confined build runs on"
        gids=$(own_ids "$subgid_file" "$user" "$uid") ||
            cannot "$subgid_file grants $user no two subordinate ids, which a confined build runs on"
        [[ $ids == "$gids" ]] ||
            cannot "$subuid_file and $subgid_file grant $user other subordinate ids ($ids, $gids), and a confined build runs on the same ids for both"
        read -r confine_root confine_builder <<<"$ids"
        say "Confined on the subordinate ids $confine_root and $confine_builder of $user"
    fi
}

# own_ids <file> <user> <uid>: the first two ids of the first range in
# <file> of at least two ids that it grants the user.
own_ids() {
    awk -F: -v user="$2" -v uid="$3" \
        '($1 == user || $1 == uid) && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ && $3 + 0 >= 2 { print $2, $2 + 1; found = 1; exit }
         END { exit !found }' "$1" 2>/dev/null
}

# An id is a run's alone from its pick to its end: as root, the run holds a
# lock of the id's own in a folder that only root may write, which another
# run's pick passes over, even before any process runs as the id, or between
# the run's steps. The lock goes with the run however it ends.
id_locks=${ROOT_ID_LOCKS:-/run/constMemberArray-ids}

# id_lock <id>: takes the lock of the id, and holds it until the tool ends,
# if no other run holds it and no process runs as the id; fails otherwise.
id_lock() {
    [[ -e $id_locks || -L $id_locks ]] || mkdir -m 0700 "$id_locks" 2>/dev/null ||
        cannot "$id_locks, where a run holds the id it confines its build on, cannot be made"
    if [[ -L $id_locks || ! -d $id_locks || $(stat -c %u "$id_locks") != 0 ]] ||
        (((8#$(stat -c %a "$id_locks") & 8#022) != 0)); then
        cannot "$id_locks, where a run holds the id it confines its build on, must be root's folder, writable by root alone"
    fi
    # A lock that another user could open, that user could hold, and so keep
    # every run off every id: no one but root may reach into the folder.
    (((8#$(stat -c %a "$id_locks") & 8#077) == 0)) || chmod 0700 "$id_locks" ||
        cannot "$id_locks, where a run holds the id it confines its build on, cannot be closed to other users"
    local fd
    exec {fd}>>"$id_locks/$1"
    if ! flock -n "$fd"; then
        exec {fd}>&-
        return 1
    fi
    # A process may have started as the id since it was picked; and a
    # directory's users and groups (LDAP, SSSD) are often left out of the
    # lists that getent gives whole, but not out of its answer for the id.
    if awk -v id="$1" '($1 == "Uid:" || $1 == "Gid:") && ($2 == id || $3 == id || $4 == id || $5 == id) { found = 1; exit }
            END { exit !found }' /proc/[0-9]*/status 2>/dev/null ||
        getent passwd "$1" >/dev/null || getent group "$1" >/dev/null; then
        exec {fd}>&-
        return 1
    fi
}

# unused_ids [count]: ids that no range of the subordinate-id files, no user
# or group and no process has, and that this user namespace has as user and
# as group (a container may have only some), a line each, at most count (2)
# of them: the first from 100000 on, or else the last below 65534.
unused_ids() {
    {
        awk -F: '$2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ { print "busy", $2, $2 + $3 - 1 }' "$subuid_file" "$subgid_file" 2>/dev/null
        getent passwd | awk -F: '{ print "busy", $3, $3 }'
        getent group | awk -F: '{ print "busy", $3, $3 }'
        # The ids of every process, as /proc has them: one may end while read.
        awk '$1 == "Uid:" || $1 == "Gid:" { for (i = 2; i <= NF; i++) print "busy", $i, $i }' /proc/[0-9]*/status \
            2>/dev/null || true
        awk '{ print "users", $1, $1 + $3 - 1 }' /proc/self/uid_map
        awk '{ print "groups", $1, $1 + $3 - 1 }' /proc/self/gid_map
    } | awk -v want="${1:-2}" '
        $1 == "busy" { busy_low[++busy] = $2; busy_high[busy] = $3 }
        $1 == "users" { users_low[++users] = $2; users_high[users] = $3 }
        $1 == "groups" { groups_low[++groups] = $2; groups_high[groups] = $3 }
        function taken(id,   i) { for (i = 1; i <= busy; i++) if (id >= busy_low[i] && id <= busy_high[i]) return busy_high[i]; return -1 }
        function had(id,   i, user, group) {
            for (i = 1; i <= users; i++) if (id >= users_low[i] && id <= users_high[i]) user = 1
            for (i = 1; i <= groups; i++) if (id >= groups_low[i] && id <= groups_high[i]) group = 1
            return user && group
        }
        function next_had(id,   i, next_id) {
            next_id = -1
            for (i = 1; i <= users; i++) if (users_low[i] > id && (next_id < 0 || users_low[i] < next_id)) next_id = users_low[i]
            return next_id
        }
        END {
            for (id = 100000; found < want && id < 4294967294;) {
                if ((end = taken(id)) >= 0) { id = end + 1; continue }
                if (!had(id)) { if ((id = next_had(id)) < 0) break; continue }
                picked[++found] = id++
            }
            if (found < want) {
                for (id = 65533; found < want && id >= 1000; id--) if (taken(id) < 0 && had(id)) picked[++found] = id
            }
            if (found == 0) exit 1
            for (i = 1; i <= found; i++) printf "%d\n", picked[i]
        }'
}

# The first 65536 ids from 100000 on that file $1 grants no user, as a range:
# ids that two users share let each reach the other's files.
free_ids() {
    awk -F: '$3 > 0 && $2 + $3 > first { first = $2 + $3 } END { printf "%d-%d", first, first + 65535 }' \
        first=100000 "$1" 2>/dev/null || echo 100000-165535
}
