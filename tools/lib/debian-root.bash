# shellcheck shell=bash
# What tools/release and tools/rebuild share: the Debian archive's indexes,
# read into a cache that the next run starts from; roots made from them with
# mmdebstrap, once for each exact set of package versions, kept in the cache
# and used read-only; and the build, confined in such a root by bubblewrap.
# The build runs there as a user without privileges or network, sees none of
# this machine's processes or files, holds none of its descriptors or its
# terminal, and may write only a fresh folder of its own: the sources may be
# someone else's, and a build that needs the network is no reproducible build.
# Only the files expected of it leave that folder, and only as regular files.
# docs/releasing.md says what each step is for.
#
# The tool that sources this sources record.bash first, whose say, cannot
# and shown it speaks with, and sets tool_name, which starts its messages.
# The tests point it at a simulated user through these, which otherwise name
# the real files:
#   ROOT_SUBUID, ROOT_SUBGID   the subordinate ids (/etc/subuid, /etc/subgid)

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
subuid_file=${ROOT_SUBUID:-/etc/subuid}
subgid_file=${ROOT_SUBGID:-/etc/subgid}
# The id the build runs as inside a user's namespace: nobody, whom every Debian root has.
builder=65534
# Set by cache_open, once the cache is known to be the user's own.
cache_folder='' roots_folder=''
# The roots kept besides the one just made: the most recently used, and only
# those used in the last roots_days days.
roots_kept=2
roots_days=30

is_root() { [[ $(id -u) == 0 ]]; }

# The first 65536 ids from 100000 on that file $1 grants no user, as a range:
# ids that two users share let each reach the other's files.
free_ids() {
    awk -F: '$3 > 0 && $2 + $3 > first { first = $2 + $3 } END { printf "%d-%d", first, first + 65535 }' \
        first=100000 "$1" 2>/dev/null || echo 100000-165535
}

# root_maker <advice>: sets root_mode to root when run as root, and to
# unshare for a user who has all that mmdebstrap's unshare mode and an
# unprivileged bubblewrap need; otherwise says what is missing, then the
# advice, and exits with status 2.
# shellcheck disable=SC2154 # tool_name is the sourcing tool's
root_maker() {
    command -v mmdebstrap >/dev/null ||
        cannot "mmdebstrap, which makes the root, is not installed: run $(dirname "$0")/setup rebuild (as root), or apt-get install mmdebstrap"
    command -v bwrap >/dev/null ||
        cannot "bubblewrap, which confines the build, is not installed: run $(dirname "$0")/setup rebuild (as root), or apt-get install bubblewrap"
    [[ -r $keyring ]] || cannot "there is no $keyring to check Debian's archive with (Debian package debian-archive-keyring)"
    if is_root; then
        root_mode=root
        return 0
    fi
    root_mode=unshare
    local user uid lacking=()
    user=$(id -un) uid=$(id -u)
    command -v newuidmap >/dev/null && command -v newgidmap >/dev/null ||
        lacking+=("newuidmap and newgidmap (Debian package uidmap)")
    grep -qsE "^($user|$uid):" "$subuid_file" && grep -qsE "^($user|$uid):" "$subgid_file" ||
        lacking+=("subordinate ids for $user in $subuid_file and $subgid_file (as root: usermod --add-subuids $(free_ids "$subuid_file") --add-subgids $(free_ids "$subgid_file") $user, which docs/setup.md says how to undo)")
    unshare --user true 2>/dev/null || lacking+=("a user namespace, which this machine does not allow this user")
    ((${#lacking[@]} > 0)) || return 0
    {
        say "$tool_name: the root is made as root, or as a user with what this one lacks:"
        say "${lacking[@]/#/  }"
        say "$1"
    } >&2
    exit 2
}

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
    local real prefix part uid user path owner mode type
    local -a steps=(/) parts=()
    real=$(realpath -m -- "$1")
    for path in "$1" "$real"; do
        prefix=''
        IFS=/ read -ra parts <<<"$path"
        for part in "${parts[@]}"; do
            [[ -n $part ]] || continue
            prefix+=/$part
            [[ ! -e $prefix && ! -L $prefix ]] || steps+=("$prefix")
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
    roots_folder=$cache_folder/roots
}

# root_archive <codename> <architecture> <mirror> <security mirror>: reads the
# indexes of the release's main, -updates and -security suites from the
# mirrors given, or from the Debian mirror and security archive of this
# machine's apt sources where they are empty, checked against Debian's
# archive keys. Sets root_cache, root_sources, root_apt (apt's options for
# the cache) and root_archive_date (the newest of the indexes' dates, in UTC),
# and holds the cache until root_for lets it go: one run at a time reads and
# fills it, as apt would refuse a second.
root_archive() {
    local codename=$1 architecture=$2 mirror=$3 security=$4 given=${3:+yes}${4:+yes}
    if [[ -z $mirror ]]; then
        # The suites of this machine's own release name its mirrors; the
        # release built may be another.
        local targets host
        # shellcheck disable=SC2016 # apt's own placeholders, not the shell's
        targets=$(apt-get indextargets --no-release-info --format '$(RELEASE) $(TARGET_OF) $(REPO_URI)' 2>/dev/null) || true
        host=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null) || true
        mirror=$(awk -v suite="$host" '($1 == suite || $1 == suite "-updates") && $2 == "deb" { print $3; exit }' <<<"$targets")
        [[ -n $security ]] ||
            security=$(awk -v suite="$host-security" '$1 == suite && $2 == "deb" { print $3; exit }' <<<"$targets")
        [[ -n $mirror && -n $security ]] ||
            cannot "this machine's apt sources name no Debian mirror and security archive: give them with --mirror URL and --security-mirror URL"
    elif [[ -z $security ]]; then
        # The snapshot archive keeps the security archive beside the main one:
        # .../archive/debian/<time>/ and .../archive/debian-security/<time>/.
        security=$(sed -E 's#/debian(/[^/]*)?/?$#/debian-security\1#' <<<"$mirror")
        [[ $security != "$mirror" ]] ||
            cannot "the security archive cannot be told from --mirror $mirror: give it with --security-mirror URL"
    fi
    root_sources=("deb [signed-by=$keyring] ${mirror%/}/ $codename main"
        "deb [signed-by=$keyring] ${mirror%/}/ $codename-updates main"
        "deb [signed-by=$keyring] ${security%/}/ $codename-security main")

    cache_open
    root_cache=$cache_folder/debian/$codename-$architecture
    # Each that this run or apt writes in or through, but apt's own.
    local -a written=(lock etc etc/apt etc/apt/preferences.d etc/apt/sources.list var var/lib var/lib/dpkg
        var/lib/dpkg/status var/lib/apt var/lib/apt/lists var/cache var/cache/apt var/cache/apt/archives)
    cache_check 0 "$root_cache" "${written[@]/#/$root_cache/}"
    mkdir -p "$root_cache/etc/apt/preferences.d" "$root_cache/var/lib/apt/lists/partial" \
        "$root_cache/var/cache/apt/archives/partial" "$root_cache/var/lib/dpkg" ||
        cannot "cannot make the cache folder $root_cache"
    : >>"$root_cache/var/lib/dpkg/status"
    exec 9<>"$root_cache/lock"
    if ! flock -n 9; then
        say "Waiting for another run that uses $root_cache to end"
        flock 9
    fi
    printf '%s\n' "${root_sources[@]}" >"$root_cache/etc/apt/sources.list"
    # The indexes are kept as downloaded, compressed, and without apt's binary
    # caches, which would triple their size for a second saved: the roots
    # made from them are kept instead.
    root_apt=(-o "Dir=$root_cache/" -o "Dir::State::status=$root_cache/var/lib/dpkg/status"
        -o "Dir::Etc::sourcelist=$root_cache/etc/apt/sources.list" -o "Dir::Etc::sourceparts=-"
        -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "Acquire::GzipIndexes=true"
        -o "APT::Architecture=$architecture" -o "APT::Architectures=$architecture"
        -o "Acquire::Languages=none" -o "Acquire::Check-Date=true")
    # Signatures are always checked, and so is the time until which they are
    # valid, whatever this machine's apt configuration says, unless a mirror
    # was given: a snapshot of a past day has always passed that time.
    if [[ -n $given ]]; then
        root_apt+=(-o Acquire::Check-Valid-Until=false)
    else
        root_apt+=(-o Acquire::Check-Valid-Until=true)
    fi
    is_root && root_apt+=(-o APT::Sandbox::User=root)

    say "Reading the archive's indexes for $codename ($architecture): ${mirror%/}/, ${security%/}/"
    # A warning too means an index is missing or old: apt goes on without it.
    local said
    said=$(LC_ALL=C apt-get -q "${root_apt[@]}" update 2>&1) || said+=$'\nE: apt-get update failed'
    [[ $said != *"W: "* && $said != *"E: "* ]] ||
        cannot "apt could not read the archive's indexes:"$'\n'"$(grep -E '^(W|E): ' <<<"$said" || echo "$said")"

    # When the archive served what the indexes hold: the newest of their dates.
    local file newest=0 time
    for file in "$root_cache"/var/lib/apt/lists/*_InRelease; do
        time=$(sed -n 's/^Date: //p' "$file" | head -n 1)
        time=$(date -u -d "$time" +%s 2>/dev/null) || continue
        ((time <= newest)) || newest=$time
    done
    ((newest > 0)) || cannot "the archive's indexes give no date"
    # shellcheck disable=SC2034 # read by tools/release
    root_archive_date=$(date -u -d "@$newest" +%Y-%m-%dT%H:%M:%SZ)
}

# root_absent <packages>: of the packages given, "name version" a line, those
# whose version the archive does not hold, a line each.
root_absent() {
    local names held package version
    mapfile -t names < <(cut -d' ' -f1 <<<"$1")
    held=$(apt-cache "${root_apt[@]}" madison "${names[@]}" 2>/dev/null |
        awk -F' *[|] *' '{ sub(/^ */, "", $1); print $1, $2 }') || true
    while read -r package version; do
        grep -qxF "$package $version" <<<"$held" || echo "$package $version"
    done <<<"$1"
}

# The options that let clean_git read the checkout that checkout_readable
# found readable, and that alone.
git_trust=()

# checkout_readable <checkout>: whether the user's own git, with the user's
# environment and configuration, reads the checkout: that is the user's own
# trust in it (in one owned by another user, say, which git refuses unless
# told), and where it does not, git_said holds git's reason. Where it does,
# clean_git trusts the checkout too. GIT_DIR and the like, which would name
# another repository, are left out.
# shellcheck disable=SC2034 # git_said is read by the tools
checkout_readable() {
    local found line
    git_said=$(env -u GIT_DIR -u GIT_WORK_TREE -u GIT_COMMON_DIR git -C "$1" rev-parse --git-dir 2>&1 >/dev/null) ||
        return 1
    # The folders git's ownership checks name: the top of the checkout, and
    # its repository, which a fetch from it reads.
    found=$(env -u GIT_DIR -u GIT_WORK_TREE -u GIT_COMMON_DIR git -C "$1" rev-parse --show-toplevel --absolute-git-dir 2>&1) ||
        { git_said=$found; return 1; }
    git_trust=()
    while IFS= read -r line; do
        git_trust+=(-c "safe.directory=$line")
    done <<<"$found"
}

# clean_git <argument>...: git with a cleared environment and with none of
# this machine's or the user's configuration, but for the trust that
# checkout_readable found: no filter, hook or program that they name runs,
# and no variable of the environment (GIT_DIR, GIT_EXEC_PATH,
# GIT_CONFIG_PARAMETERS, ...) reaches it.
clean_git() {
    env -i PATH="$PATH" HOME=/dev/null LC_ALL=C GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null \
        git "${git_trust[@]}" "$@"
}

# commit_sources <checkout> <commit> <folder>: makes <folder> a repository
# that holds the commit alone, checked out: its history goes no further, and
# no other branch, tag or object of the checkout's is there for the build to
# read. Each step is clean_git's: a filter, hook or template that the
# configuration or the environment names would run on what the commit holds.
# What git says is shown escaped.
commit_sources() {
    # The fetch runs git upload-pack in the checkout, which checks who owns
    # it too, but gets none of the fetch's options: it is given the trust
    # itself, quoted for the shell that runs it.
    local said upload_pack=git option
    for option in "${git_trust[@]}"; do
        upload_pack+=" '${option//\'/\'\\\'\'}'"
    done
    upload_pack+=" upload-pack"
    said=$(clean_git init -q --template= "$3" 2>&1 &&
        clean_git -C "$3" fetch -q --depth=1 --no-tags --upload-pack="$upload_pack" "$1" "$2" 2>&1 &&
        clean_git -C "$3" -c advice.detachedHead=false checkout -q FETCH_HEAD 2>&1) ||
        cannot "git could not take commit $2 out of $1:"$'\n'"$said"
    [[ -z $said ]] || say "$said"
}

# The roots: each in a folder of roots_folder named for its release,
# architecture and exact set of package versions, holding the root itself
# (tree), the "name version" of each package it holds (packages), the names
# of those it was asked to hold besides the essential ones (asked), its
# release and architecture (release), a lock file that each run using it
# holds shared, and a file whose time is its last use (used). A root is made aside and moved
# into place whole; index/ maps a state of the archive's indexes and what was
# asked of them to the root they gave. Finding, making and removing roots
# takes the lock of roots_folder, after that of the archive's cache where both
# are taken, so that two runs at once neither make one twice nor remove one in
# use.
roots_lock() {
    cache_open
    cache_check 2 "$roots_folder"
    mkdir -p "$roots_folder/index" || cannot "cannot make the cache folder $roots_folder"
    exec 8<>"$roots_folder/lock"
    if ! flock -n 8; then
        say "Waiting for another run that uses $roots_folder to end"
        flock 8
    fi
}

# root_use <id>: holds the root <id> for the rest of the run, so that no other
# run removes it, marks it used now, and sets root_id and root_tree.
root_use() {
    # shellcheck disable=SC2034 # root_id is read by tools/rebuild
    root_id=$1 root_tree=$roots_folder/$1/tree
    exec 7<"$roots_folder/$1/lock"
    flock -s 7
    touch "$roots_folder/$1/used"
}

# root_holding <codename> <architecture> <packages>: uses a root kept of the
# release and architecture that holds git and exactly the version given of
# each package ("name version" a line), and was asked for no other package,
# if there is one, with no need of the archive; fails if there is none. A
# root made for another record may hold more, which could shape this build.
root_holding() {
    local release="$1 $2" packages=$3 dir package version
    roots_lock
    for dir in "$roots_folder"/*/; do
        dir=${dir%/}
        [[ -f $dir/release && $(<"$dir/release") == "$release" ]] || continue
        grep -q '^git ' "$dir/packages" || continue
        [[ -f $dir/asked ]] || continue
        if grep -vxF -e git -f <(cut -d' ' -f1 <<<"$packages") "$dir/asked" >/dev/null; then
            continue
        fi
        while read -r package version; do
            grep -qxF "$package $version" "$dir/packages" || continue 2
        done <<<"$packages"
        root_use "${dir##*/}"
        exec 8>&-
        return 0
    done
    exec 8>&-
    return 1
}

# root_for <codename> <architecture> <packages>: with the archive's indexes
# read by root_archive, uses the root that Debian's essential packages and
# the packages given (mmdebstrap's --include: a comma between them, and
# "=version" for an exact version) make now, made first if the cache has none
# of that exact set of versions. Then lets the archive's cache go.
root_for() {
    local codename=$1 architecture=$2 packages=$3 state id predicted
    # What apt would install changes only with the indexes: a state of them
    # already seen is known to give a root without asking apt again, which
    # takes seconds.
    state=$({
        echo "$codename $architecture $packages"
        cd "$root_cache/var/lib/apt/lists" && sha256sum -- *_Packages*
    } | sha256sum)
    state=${state%% *}
    roots_lock
    id=$(cat "$roots_folder/index/$state" 2>/dev/null) || id=''
    if [[ -z $id || ! -d $roots_folder/$id ]]; then
        predicted=$(root_predict "$packages") || exit 2
        id=$(printf '%s\n' "$codename $architecture" "$predicted" | sha256sum | cut -c1-16)
        [[ -d $roots_folder/$id ]] || root_make "$codename" "$architecture" "$packages" "$id"
        echo "$id" >"$roots_folder/index/$state"
    fi
    root_use "$id"
    exec 8>&- 9>&-
}

# root_predict <packages>: the packages, "name version" a line in byte order,
# that a root of Debian's essential packages and those given would hold.
root_predict() {
    local wanted said
    IFS=, read -ra wanted <<<"$1"
    said=$(LC_ALL=C apt-get -s -q "${root_apt[@]}" -o APT::Install-Recommends=false \
        install '?essential' "${wanted[@]}" 2>&1) ||
        cannot "apt cannot say what a root with $1 would hold:"$'\n'"$said"
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p' <<<"$said" | LC_ALL=C sort
}

# root_make <codename> <architecture> <packages> <id>: makes the root that
# root_for names <id> with mmdebstrap, aside, then moves it into place whole,
# and removes those no longer kept. A root that cannot be made ends the tool
# with status 2 and mmdebstrap's output.
root_make() {
    local codename=$1 architecture=$2 packages=$3 id=$4 part
    say "Making a Debian $codename root ($architecture) with this toolchain, which later runs reuse"
    part=$(mktemp -d "$roots_folder/.part.XXXXXX")
    mkdir "$part/tree"
    local -a options=(--variant=essential --mode="$root_mode" --format=tar --architectures="$architecture"
        --include="$packages" --skip=update --skip=essential/unlink --skip=check/signed-by
        --aptopt='Acquire::Languages "none"' --aptopt='APT::Get::allow-downgrades "true"')
    # The archive's cache is carried across by mmdebstrap's own hooks: in
    # unshare mode the root's root may not read or write the user's files.
    # shellcheck disable=SC2016 # the hook's own $1, the root
    local -a hooks=(
        --setup-hook='mkdir -p "$1/var/lib/apt/lists" "$1/var/cache/apt/archives"'
        --setup-hook="sync-in $root_cache/var/lib/apt/lists /var/lib/apt/lists"
        --setup-hook="sync-in $root_cache/var/cache/apt/archives /var/cache/apt/archives"
        --customize-hook="sync-out /var/cache/apt/archives $root_cache/var/cache/apt/archives"
    )
    [[ $root_cache != *[[:space:]]* ]] ||
        cannot "mmdebstrap cannot copy files to or from '$root_cache', which has a blank in its path: set XDG_CACHE_HOME to a folder without"
    # mmdebstrap gives apt a descriptor of its own, the lowest free one, to be
    # named by dash, which knows only those below 10: it gets no other. When it
    # fails to write the root out, it hangs up on its whole process group: a
    # session of its own keeps this tool alive to say so, and its first
    # process writes the session's id, by which an interrupt of this tool
    # ends it (root_interrupted). Its stream goes on past the archive's end
    # blocks (tar's padding, after entries of its own), so tar reads on to the
    # stream's end: stopping there could leave mmdebstrap writing into a
    # closed pipe. The root's devices are not kept: the build gets its own.
    # It runs in the background: a trap waits for the command in the
    # foreground to end, and the wait builtin does not.
    # shellcheck disable=SC2016 # the inner shell's own arguments
    (
        for fd in /proc/self/fd/*; do
            fd=${fd##*/}
            ((fd <= 2)) || eval "exec $fd>&-"
        done
        setsid --wait sh -c 'echo "$$" >"$0" && exec mmdebstrap "$@"' "$part.session" \
            "${options[@]}" "${hooks[@]}" "$codename" - "${root_sources[@]}" </dev/null |
            tar -x --ignore-zeros -C "$part/tree" --exclude='./dev/*'
    ) >"$part.log" 2>&1 &
    root_making=$! root_part=$part
    trap 'root_interrupted INT' INT
    trap 'root_interrupted TERM' TERM
    trap 'root_interrupted HUP' HUP
    local status=0
    wait "$root_making" || status=$?
    trap - INT TERM HUP
    if ((status != 0)); then
        shown <"$part.log" >&2
        rm -rf "$part" "$part.log" "$part.session"
        cannot "the root could not be made (mmdebstrap's output is above)"
    fi
    rm -f "$part.log" "$part.session"
    mkdir "$part/tree/build"
    # shellcheck disable=SC2016 # dpkg-query's own fields
    dpkg-query --admindir="$part/tree/var/lib/dpkg" -W -f='${db:Status-Status} ${Package} ${Version}\n' |
        awk '$1 == "installed" { print $2, $3 }' | LC_ALL=C sort >"$part/packages"
    tr ',' '\n' <<<"$packages" | sed 's/=.*//' >"$part/asked"
    echo "$codename $architecture" >"$part/release"
    : >"$part/lock"
    chmod 755 "$part"
    mv -T "$part" "$roots_folder/$id"
    touch "$roots_folder/$id/used"
    roots_tidy "$id"
}

# root_interrupted <signal>: what an interrupt of the tool does while
# root_make runs mmdebstrap, which its own session keeps from the interrupt:
# ends the session's process group (mmdebstrap cleans up what it made on
# TERM; what is left of it 30 s later is killed), removes the part-made root,
# and ends the tool with status 2, saying why.
root_interrupted() {
    trap '' INT TERM HUP
    # The session's id is written as soon as it starts: an interrupt sooner
    # waits for it, 10 s at most, as whether mmdebstrap's part ended without
    # writing it cannot be told by its process id, which stays until waited.
    local session='' tries
    for ((tries = 0; tries < 100; tries++)); do
        [[ ! -s $root_part.session ]] || break
        sleep 0.1
    done
    session=$(cat "$root_part.session" 2>/dev/null) || true
    if [[ $session =~ ^[1-9][0-9]*$ ]]; then
        kill -TERM -- "-$session" 2>/dev/null || true
        for ((tries = 0; tries < 300; tries++)); do
            kill -0 -- "-$session" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$session" 2>/dev/null || true
    fi
    wait "$root_making" 2>/dev/null || true
    chmod -R u+rwX "$root_part" 2>/dev/null || true
    rm -rf "$root_part" "$root_part.log" "$root_part.session"
    cannot "interrupted (SIG$1) while making the root: mmdebstrap was ended, and nothing of the root was kept."
}

# roots_tidy <id>: removes each root but <id> that is not among the
# roots_kept last used or was not used in the last roots_days days, unless a
# run is using it; and what runs that were stopped left behind.
roots_tidy() {
    local dir id kept=0
    while read -r dir; do
        id=${dir##*/}
        [[ $id != "$1" ]] || continue
        if ((kept < roots_kept)) && [[ -n $(find "$dir/used" -mtime -"$roots_days" 2>/dev/null) ]]; then
            kept=$((kept + 1))
            continue
        fi
        # A run holds the lock of a root it uses.
        exec 6<"$dir/lock"
        flock -xn 6 || { exec 6<&-; continue; }
        mv -T "$dir" "$roots_folder/.gone.$id"
        exec 6<&-
    done < <(find "$roots_folder" -mindepth 2 -maxdepth 2 -name used -printf '%T@ %h\n' |
        sort -rn | cut -d' ' -f2- | grep -v '/\.[^/]*$')
    for dir in "$roots_folder"/.gone.* "$roots_folder"/.part.*; do
        [[ -e $dir ]] || continue
        # A user's root may have folders that even its owner may not write.
        chmod -R u+rwX "$dir" 2>/dev/null || true
        rm -rf "$dir" "$dir.log"
    done
    for dir in "$roots_folder"/index/*; do
        [[ ! -f $dir || -d $roots_folder/$(<"$dir") ]] || rm -f "$dir"
    done
}

# The system calls a confined build is refused, as the seccomp filter that
# bubblewrap loads (struct sock_filter, 8 bytes each: code, jump if true, jump
# if false, constant): those of the kernel's keyrings (add_key, request_key,
# keyctl), which it would otherwise share with the session that started it,
# and ptrace; as 64-bit and as 32-bit calls, and every x32 call. On 64-bit
# x86, the only machine it runs on.
seccomp_program=(
    "0x20 0 0 4"           # 0: the architecture
    "0x15 0 7 0xc000003e"  # 1: not x86-64: to 9
    "0x20 0 0 0"           # 2: the call's number
    "0x35 11 0 0x40000000" # 3: x32: refused
    "0x15 10 0 101"        # 4: ptrace
    "0x15 9 0 248"         # 5: add_key
    "0x15 8 0 249"         # 6: request_key
    "0x15 7 0 250"         # 7: keyctl
    "0x06 0 0 0x7fff0000"  # 8: allowed
    "0x15 0 5 0x40000003"  # 9: neither i386: refused
    "0x20 0 0 0"           # 10: the call's number
    "0x15 3 0 26"          # 11: ptrace
    "0x15 2 0 286"         # 12: add_key
    "0x15 1 0 287"         # 13: request_key
    "0x15 0 1 288"         # 14: keyctl, or else allowed
    "0x06 0 0 0x00050001"  # 15: refused: EPERM
    "0x06 0 0 0x7fff0000"  # 16: allowed
)

# seccomp_filter <file>: writes the filter above to <file>.
seccomp_filter() {
    local instruction code jt jf k
    for instruction in "${seccomp_program[@]}"; do
        read -r code jt jf k <<<"$instruction"
        printf '%b' "$(printf '\\x%02x' $((code & 255)) $((code >> 8)) "$jt" "$jf" \
            $((k & 255)) $((k >> 8 & 255)) $((k >> 16 & 255)) $((k >> 24 & 255)))"
    done >"$1"
}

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
        ids=$(unused_ids) || cannot "no id is free on this machine to confine the build on"
        read -r confine_builder _ <<<"$ids"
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

# unused_ids: two ids, as user and as group, that no range of the
# subordinate-id files, no user or group and no process has, and that this
# user namespace has (a container may have only some): the first from
# 100000 on, or else the last below 65534.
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
    } | awk '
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
            for (id = 100000; found < 2 && id < 4294967294;) {
                if ((end = taken(id)) >= 0) { id = end + 1; continue }
                if (!had(id)) { if ((id = next_had(id)) < 0) break; continue }
                picked[++found] = id++
            }
            if (found < 2) {
                found = 0
                for (id = 65533; found < 2 && id >= 1000; id--) if (taken(id) < 0 && had(id)) picked[++found] = id
            }
            if (found < 2) exit 1
            printf "%d %d\n", picked[1], picked[2]
        }'
}

# What a confined run may take. Past a bound it is stopped, and the tool ends
# with status 2, naming the bound; nothing it made is left, as all of it is in
# memory of the run's own, gone when the run ends.
bound_build_seconds=1800 # the build; tools/rebuild and tools/release take --timeout
bound_step_seconds=600   # each other step: unpacking, taking out, comparing
bound_build_mib=512      # the build's folder, /build: the sources and all it builds
bound_tmp_mib=256        # its /tmp
bound_said_mib=8         # what it says
bound_file_mib=64        # each file taken out of it
bound_inodes=100000      # the files and folders of /build, and of /tmp

# The script that a confined run is, as root of its user namespace: it makes
# the run's folders, each in memory and bounded, binds the tree it runs in
# (the root, its working folder, or this machine's /usr and /etc) and then runs the plan given, a shell script that calls `run` for
# each confined step. Its arguments: the tree ("root" or "machine"), the plan,
# and the plan's own arguments.
# shellcheck disable=SC2016 # the script's own variables
confine_session='set -eu
tree=$1 plan=$2
shift 2
# What is mounted here stays here; where / is no mount point (in a chroot),
# it cannot be made private, and the run'"'"'s mounts are all under /mnt.
mount --make-rprivate / 2>/dev/null || :
mount -t tmpfs -o size=16m,mode=0700 confine /mnt
mkdir /mnt/root /mnt/build /mnt/tmp /mnt/said /mnt/host
if [ "$tree" = root ]; then
    mount --no-canonicalize --bind . /mnt/root
fi
cd /
mount -t tmpfs -o "size=${BOUND_BUILD_MIB}m,nr_inodes=$BOUND_INODES,mode=0755,uid=$BUILDER,gid=$BUILDER" build /mnt/build
mount -t tmpfs -o "size=${BOUND_TMP_MIB}m,nr_inodes=$BOUND_INODES,mode=1777" tmp /mnt/tmp
mount -t tmpfs -o "size=${BOUND_SAID_MIB}m,nr_inodes=16,mode=0755,uid=$BUILDER,gid=$BUILDER" said /mnt/said
cat <&3 >/mnt/seccomp
exec 3<&-
# bubblewrap needs / to be a mount point, which it is not in a chroot: / bound
# on a folder of the run'"'"'s is one wherever this runs.
mount --rbind / /mnt/host
# The processes of the run'"'"'s own pid namespace, as bubblewrap reads them.
mount -t proc proc /mnt/host/proc
exec chroot /mnt/host sh -c "$CONFINE_RUN
$plan" sh "$tree" "$@"'

# The plan's means: run <seconds> <ro|rw> <command> [argument]...: runs the
# shell command as nobody in the tree, with /build the run's folder, read-only
# or writable, and /tmp; its own /dev and /proc; without privileges or the
# means to gain any, and refused the system calls above; with no network but
# a loopback device of its own and seeing only its own processes; in a session
# of its own with no terminal; holding no descriptor but its standard input,
# output and error, and nothing of this run'"'"'s environment. Stopped after
# <seconds>, with status 124.
# shellcheck disable=SC2016 # the script's own variables
confine_run='set -eu
tree=$1
shift
if [ "$tree" = root ]; then
    tree_options="--ro-bind /mnt/root /"
else
    tree_options="--ro-bind /usr /usr --ro-bind /etc /etc --symlink usr/bin /bin --symlink usr/sbin /sbin
        --symlink usr/lib /lib --symlink usr/lib64 /lib64"
fi
run() {
    run_seconds=$1 run_bind=--ro-bind run_command=$3
    [ "$2" != rw ] || run_bind=--bind
    shift 3
    # shellcheck disable=SC2086 # the options, a word each
    # In the foreground, so that an interrupt of the tool reaches it; its
    # processes are bounded in number by their id, which nothing else has.
    timeout --foreground --kill-after=10 "$run_seconds" prlimit --nproc=1024 bwrap $tree_options "$run_bind" /mnt/build /build --bind /mnt/tmp /tmp \
        --dev /dev --remount-ro /dev --proc /proc --unshare-ipc --unshare-pid --unshare-net --unshare-uts \
        --unshare-cgroup-try --hostname build --new-session --die-with-parent --seccomp 3 --clearenv \
        --setenv PATH /usr/bin:/bin --setenv HOME /build/home --setenv LC_ALL C.UTF-8 --chdir /build \
        --cap-drop ALL --cap-add CAP_SETUID --cap-add CAP_SETGID --cap-add CAP_SETPCAP -- \
        setpriv --reuid="$BUILDER" --regid="$BUILDER" --clear-groups --no-new-privs --inh-caps=-all \
        --bounding-set=-all sh -c "$run_command" sh "$@" 3</mnt/seccomp 4<&- 5<&- 6<&- 7>&- 8<&- 9<&-
}'

# confine <work> <tree> <input> <output> <said> <notes> <plan> [argument]...:
# runs the plan (see confine_session) in a user namespace and mount namespace
# of its own, on the ids of confine_ids, in the root <tree> or in "this
# machine": with the file <input> as its standard input, <output> as its
# standard output, what the confined commands say in <said> and what the
# plan's own steps say in <notes>. Returns the plan's status. <work> is a
# folder of the run's, for what the confinement needs.
confine() {
    local work=$1 tree=$2 input=$3 output=$4 said=$5 notes=$6 plan=$7 kind=root
    shift 7
    [[ $(uname -m) == x86_64 ]] ||
        cannot "a build is confined only on 64-bit x86, and this machine is $(uname -m)"
    [[ $tree != "this machine" ]] || kind=machine
    confine_ids
    local folder
    folder=$(mktemp -d "$work/confine.XXXXXX")
    mkfifo "$folder/up" "$folder/go"
    seccomp_filter "$folder/seccomp"
    : >"$said"
    # The namespaces are made and held by a process that does nothing else: it
    # says when they are there, then waits until this tool lets it go. The
    # FIFOs are the first it opens, so that this tool learns if it fails.
    (
        for fd in /proc/self/fd/*; do
            fd=${fd##*/}
            ((fd <= 2)) || eval "exec $fd>&-"
        done
        exec 6>"$folder/up" 5<"$folder/go"
        # The root is the holder's working folder, which the new mount
        # namespace keeps: bound from there, not by its path, which the
        # namespace's root may not pass (a home folder others may not enter).
        # Its process is the first of a pid namespace that the run's steps
        # join: when it ends, as it does when this tool ends however it
        # ends, every process of the run ends with it.
        # Root needs no user namespace to run as an id of its choice, and can
        # make none in a chroot, such as a build machine's.
        local -a user=(--user)
        ! is_root || user=()
        [[ $kind == machine ]] || cd "$tree" || exit 1
        # shellcheck disable=SC2016 # the inner shell's own arguments
        local -a holding=(unshare "${user[@]}" --mount --pid --fork --kill-child --propagation unchanged
            sh -c 'printf x >&6 && exec 6>&- && read -r _ <&5; exit 0')
        exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${holding[@]}"
    ) </dev/null >/dev/null 2>>"$said" &
    local holder=$! up go word='' status=0
    exec {up}<"$folder/up" {go}>"$folder/go"
    read -r -n 1 word <&"$up" || true
    exec {up}<&-
    if [[ $word == x ]] && ! is_root; then
        { newuidmap "$holder" 0 "$confine_root" 1 "$builder" "$confine_builder" 1 &&
            newgidmap "$holder" 0 "$confine_root" 1 "$builder" "$confine_builder" 1; } 2>>"$said" || word=''
    fi
    # The build's id as the run sees it: root's own choice, or nobody's in
    # the user's namespace.
    local inside=$builder entered=(--user)
    ! is_root || inside=$confine_builder entered=()
    if [[ $word == x ]]; then
        # The plan runs as root of the namespace: the first of its ids, and
        # in this tool's own root: entering a mount namespace otherwise starts
        # at the namespace's, which in a chroot is the machine's outside it.
        (
            for fd in /proc/self/fd/*; do
                fd=${fd##*/}
                ((fd <= 2)) || eval "exec $fd>&-"
            done
            exec 3<"$folder/seccomp" 7>"$notes"
            exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin BUILDER="$inside" BOUND_BUILD_MIB="$bound_build_mib" \
                BOUND_TMP_MIB="$bound_tmp_mib" BOUND_SAID_MIB="$bound_said_mib" BOUND_INODES="$bound_inodes" \
                CONFINE_RUN="$confine_run" nsenter --target "$holder" "${entered[@]}" --mount \
                --pid="/proc/$holder/ns/pid_for_children" --root --wd -- \
                sh -c "$confine_session" sh "$kind" "$plan" "$@"
        ) <"$input" >"$output" 2>>"$said" || status=$?
    fi
    exec {go}>&-
    wait "$holder" || true
    rm -rf "$folder"
    if [[ $word != x ]]; then
        shown <"$said" >&2
        cannot "the confinement could not be set up (what it said is above)"
    fi
    return "$status"
}

# marked <file> [bytes]: what a build or diffoscope said, or its first
# bytes, each line marked, so that none of it reads as this tool's own, and
# shown escaped.
marked() { head -c "${2:-$((bound_said_mib * 1048576))}" "$1" | shown | awk '{ print "| " $0 }'; }

# The script that takes the files named after its first two arguments out
# of <first>/sources/build/windows-x86, where a build made them: each that is
# a regular file, to its standard output as a tar archive. A link, a folder
# or anything else in the place of one, or of a folder on the way there
# (sources included), is named and ends it with status 3; so is a file larger
# than its second argument in MiB. A file the build did not make is left out.
# shellcheck disable=SC2016 # the script's own variables
take_out_script='set -eu
top=$1 mib=$2
shift 2
from=$top/sources
refused=""
kind() {
    if [ -L "$1" ]; then echo "a symbolic link"
    elif [ -d "$1" ]; then echo "a folder"
    elif [ -f "$1" ]; then echo "a file"
    elif [ -p "$1" ]; then echo "a named pipe"
    elif [ -S "$1" ]; then echo "a socket"
    elif [ -b "$1" ] || [ -c "$1" ]; then echo "a device"
    else echo "not a regular file"
    fi
}
for folder in sources sources/build sources/build/windows-x86; do
    [ -e "$top/$folder" ] || [ -L "$top/$folder" ] || { tar -c -f - -T /dev/null; exit 0; }
    said=$(kind "$top/$folder")
    [ "$said" = "a folder" ] || { echo "${folder#sources/} is $said" >&2; exit 3; }
done
taken=""
for name; do
    file=$from/build/windows-x86/$name
    [ -e "$file" ] || [ -L "$file" ] || continue
    said=$(kind "$file")
    if [ "$said" != "a file" ]; then
        echo "build/windows-x86/$name is $said" >&2
        refused=yes
    elif [ "$(stat -c %s "$file")" -gt $((mib * 1048576)) ]; then
        echo "build/windows-x86/$name is larger than $mib MiB" >&2
        refused=yes
    else
        taken="$taken $name"
    fi
done
[ -z "$refused" ] || exit 3
# shellcheck disable=SC2086 # the names, a word each
cd "$from/build/windows-x86" && tar -c -f - --no-recursion -- $taken'

# The plan of a build: the sources, a tar archive on standard input holding
# the folder sources, unpacked into /build; the build command, its first
# argument, run there; then the files named after it taken out (take_out_script).
# What the build says is kept in a bounded folder of its own and said last.
# Its status: 0 built and taken out, 3 a file refused, 10 the build failed,
# 124 it ran out of time, 11 it said more than its bound, 13 and 14 it failed
# having filled its folder or its /tmp.
# shellcheck disable=SC2016 # the plan's own variables
build_plan='command=$1 seconds=$2 step=$3 mib=$4
shift 4
mkdir -m 0755 /mnt/build/home
chown "$BUILDER:$BUILDER" /mnt/build/home
run "$step" rw "tar -x -f - --no-same-owner -C /build" <&0 >&7 2>&1 || exit 12
status=0
run "$seconds" rw "cd /build/sources && umask 022 && $command" </dev/null >/mnt/said/said 2>&1 || status=$?
cat /mnt/said/said >&2
room() { df -P "$1" | awk "NR == 2 { print \$4 }"; }
if [ "$status" != 124 ]; then
    if [ "$(stat -c %s /mnt/said/said)" -ge $((BOUND_SAID_MIB * 1048576 - 65536)) ]; then status=11
    elif [ "$status" != 0 ] && [ "$(room /mnt/build)" -lt 1024 ]; then status=13
    elif [ "$status" != 0 ] && [ "$(room /mnt/tmp)" -lt 1024 ]; then status=14
    elif [ "$status" != 0 ]; then status=10
    fi
fi
[ "$status" = 0 ] || exit "$status"
run "$step" ro "$TAKE_OUT" /build "$mib" "$@" </dev/null 2>&7'

# root_build <work> <command> <name>...: runs the shell command in the
# folder <work>/build/sources, confined in the root that root_use holds,
# where a copy of that folder is the only one it may write (as
# /build/sources), with a home in /build; then takes the files named that the
# build left in its build/windows-x86 out to <work>/out. A build that fails,
# runs past its time or leaves something else where a file belongs ends the
# tool with status 2, saying why.
root_build() {
    local work=$1 command=$2 status=0
    shift 2
    mkdir -p "$work/out"
    tar -C "$work/build" -cf "$work/sources.tar" sources
    confine "$work" "$root_tree" "$work/sources.tar" "$work/out.tar" "$work/build.log" "$work/notes" \
        "$(printf '%s\n' "TAKE_OUT=\$1" shift "$build_plan")" "$take_out_script" "$command" \
        "$bound_build_seconds" "$bound_step_seconds" "$bound_file_mib" "$@" || status=$?
    rm -f "$work/sources.tar"
    case $status in
        0) ;;
        124)
            marked "$work/build.log" >&2
            cannot "the build in the root ran past its time limit of $bound_build_seconds seconds and was stopped (what it said is above; --timeout SECONDS gives it longer)"
            ;;
        11)
            marked "$work/build.log" 65536 >&2
            cannot "the build in the root said more than its bound of $bound_said_mib MiB and was not trusted (the start of what it said is above)"
            ;;
        10)
            marked "$work/build.log" >&2
            cannot "the build in the root failed (its output is above)"
            ;;
        13 | 14)
            marked "$work/build.log" >&2
            if [[ $status == 13 ]]; then set -- "its folder, /build," "$bound_build_mib"; else set -- "its /tmp" "$bound_tmp_mib"; fi
            cannot "the build in the root failed having filled $1 to its bound of $2 MiB (its output is above)"
            ;;
        3) cannot "the build left these where a file it makes belongs, so nothing was taken from it:"$'\n'"$(<"$work/notes")" ;;
        *)
            marked "$work/build.log" >&2
            shown <"$work/notes" >&2
            cannot "the build in the root could not be run (what it said is above)"
            ;;
    esac
    tar -x -f "$work/out.tar" -C "$work/out" --no-same-owner --no-same-permissions 2>"$work/notes" ||
        cannot "the files the build made could not be taken from it:"$'\n'"$(<"$work/notes")"
    rm -f "$work/out.tar" "$work/notes"
}

# take_out_here <work> <name>...: with --here, takes the files named that the
# build left in <work>/build/sources/build/windows-x86 out to <work>/out, on
# this machine, by the same rules as take_out_script.
take_out_here() {
    local work=$1 said status=0
    shift
    mkdir -p "$work/out"
    said=$(sh -c "$take_out_script" sh "$work/build" "$bound_file_mib" "$@" 2>&1 >"$work/out.tar") || status=$?
    ((status != 3)) ||
        cannot "the build left these where a file it makes belongs, so nothing was taken from it:"$'\n'"$said"
    ((status == 0)) || cannot "the files the build made could not be taken from it:"$'\n'"$said"
    tar -x -f "$work/out.tar" -C "$work/out"
    rm -f "$work/out.tar"
}
