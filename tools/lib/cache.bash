# shellcheck shell=bash
# The cache that tools/release and tools/rebuild start from, and that the
# next run reuses: where it is, made where it is missing, and refused wherever
# another user could change what it holds.
#
# Needs record.bash (cannot), and tool_name, which the tool sets, which
# starts its messages. roots.bash keeps the archive's indexes and the roots
# in the folders that cache_open sets.

# Set by cache_open, once the cache is known to be the user's own.
cache_folder='' roots_folder=''

# The cache is the user's own, or it is not used. Another user who could
# change what it holds could plant a root whose build says what they like, or
# a link in the place of a file that a run writes or locks, which would then
# write or truncate wherever the user may: a run as root with a HOME or
# XDG_CACHE_HOME kept from another user would do it as root. So each folder
# above it must be root's or the user's, and sticky, as /tmp is, where others
# may write it (so that no one else may move the cache's folders aside);
# and the cache's folders, each root and its files, and the lock files must
# be the user's own, writable by the user alone, and no link. Each is checked
# before it is opened: in folders so held, it stays as it was checked until
# the user changes it.

# user_named <uid>: "user NAME (UID)", or "user UID" where no user has it.
user_named() {
    local name
    if name=$(id -nu "$1" 2>/dev/null); then echo "user $name ($1)"; else echo "user $1"; fi
}

# cache_refuse <path> <what is wrong> <what to do>: ends the tool with
# status 2, saying why the cache is not used.
cache_refuse() {
    cannot "the cache is not used, as another user could change what it holds: $1 $2. $3"
}

# cache_above <folder>: refuses the cache where a folder on the way to
# <folder>, as written or as its links lead, or <folder> itself, is neither
# root's nor the user's, or may be written by its group or others and is not
# sticky. A link on the way may be root's or the user's.
cache_above() {
    local real prefix part uid user path owner mode type target next=0 index
    local -a steps=(/) parts=() paths
    real=$(realpath -m -- "$1")
    # Each link is followed as it is written, not only to where it all
    # resolves: whoever may change a folder on the way to a link that a link
    # leads to could have that link lead elsewhere. As many as the kernel
    # follows, and no more.
    paths=("$1" "$real")
    while ((next < ${#paths[@]})); do
        path=${paths[next]} prefix='' next=$((next + 1))
        IFS=/ read -ra parts <<<"$path"
        for index in "${!parts[@]}"; do
            part=${parts[index]}
            [[ -n $part ]] || continue
            prefix+=/$part
            [[ ! -e $prefix && ! -L $prefix ]] || steps+=("$prefix")
            if [[ -L $prefix ]] && ((${#paths[@]} < 42)); then
                target=$(readlink -- "$prefix")
                [[ $target == /* ]] || target=${prefix%/*}/$target
                paths+=("$target$(printf '/%s' "${parts[@]:index+1}")")
            fi
        done
    done
    uid=$(id -u) user=$(id -un)
    local owners="root" whose="root's"
    ((uid == 0)) || owners="root or $user" whose="root's or $user's"
    local advice="Each folder above the cache must be $whose, and sticky, as /tmp is, where others may write it: set XDG_CACHE_HOME to a folder under such folders."
    while IFS=' ' read -r -d '' owner mode type path; do
        ((owner == 0 || owner == uid)) ||
            cache_refuse "$path, on the way to the cache," "is owned by $(user_named "$owner"), not by $owners" "$advice"
        [[ $type == l ]] || (((8#$mode & 8#022) == 0 || (8#$mode & 8#1000) != 0)) ||
            cache_refuse "$path, on the way to the cache," "may be written by its group or others (mode $mode) and is not sticky, as /tmp is" "$advice"
    done < <(find "${steps[@]}" -maxdepth 0 -printf '%U %m %y %p\0' 2>/dev/null)
}

# cache_check <depth> <path>...: refuses the cache where a path given that
# exists, or what it holds down to <depth> levels, is a link, is not the
# user's, may be written by its group or others, or is neither a folder nor a
# file.
cache_check() {
    local depth=$1 uid user path owner mode type
    shift
    local -a present=()
    for path; do
        [[ ! -e $path && ! -L $path ]] || present+=("$path")
    done
    ((${#present[@]} > 0)) || return 0
    uid=$(id -u) user=$(id -un)
    local advice="The cache must be $user's own, writable by $user alone, and hold no link: remove $cache_folder (chmod -R u+w it first), or set XDG_CACHE_HOME to another folder."
    while IFS=' ' read -r -d '' owner mode type path; do
        [[ $type != l ]] || cache_refuse "$path" "is a symbolic link" "$advice"
        ((owner == uid)) || cache_refuse "$path" "is owned by $(user_named "$owner"), not by $user" "$advice"
        (((8#$mode & 8#022) == 0)) || cache_refuse "$path" "may be written by its group or others (mode $mode)" "$advice"
        [[ $type == [df] ]] || cache_refuse "$path" "is neither a folder nor a file" "$advice"
    done < <(find "${present[@]}" -maxdepth "$depth" -printf '%U %m %y %p\0' 2>/dev/null)
}

# cache_open: sets cache_folder, constMemberArray in XDG_CACHE_HOME or else
# in HOME's .cache, and roots_folder, once the folders above it and the
# cache's own are known to be safe, making what is missing. Without such a
# folder it ends the tool with status 2, saying why. From then on, what the
# tool writes no one but the user may write.
cache_open() {
    [[ -z $cache_folder ]] || return 0
    local name value base wrong=''
    if [[ -n ${XDG_CACHE_HOME:-} ]]; then
        name=XDG_CACHE_HOME value=$XDG_CACHE_HOME base=$XDG_CACHE_HOME
    else
        name=HOME value=${HOME:-} base=${HOME:-}/.cache
    fi
    if [[ -z $value ]]; then
        wrong="is not set"
    elif [[ $value != /* ]]; then
        wrong="is '$value', which is no absolute path"
    elif [[ ($name == HOME || -e $value) && ! -d $value ]]; then
        wrong="is $value, which is not a folder"
    fi
    [[ -z $wrong ]] ||
        cannot "$name $wrong, so there is no cache folder: set HOME or XDG_CACHE_HOME to the absolute path of a folder of $(id -un)'s own."
    cache_folder=$base/constMemberArray
    cache_above "$base"
    cache_check 1 "$cache_folder"
    umask g-w,o-w
    mkdir -p "$cache_folder" || cannot "cannot make the cache folder $cache_folder"
    # A folder that another user made on the way between the check and the
    # making is theirs: it is found now. In folders so checked, no one else
    # can then move or replace what is there.
    cache_above "$base"
    cache_check 1 "$cache_folder"
    # shellcheck disable=SC2034 # read by roots.bash
    roots_folder=$cache_folder/roots
}
