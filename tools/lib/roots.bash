# shellcheck shell=bash
# The Debian archive's indexes, read into the cache (cache.bash) that the next
# run starts from; and roots made from them with mmdebstrap, once for each
# exact set of package versions, kept in the cache and used read-only by the
# build that confine.bash confines in them.
# docs/releasing.md says what each step is for.
#
# Needs record.bash (say, cannot, shown), cache.bash (cache_open, cache_check
# and the folders it sets) and ids.bash (is_root, free_ids and the
# subordinate-id files), and tool_name, which the tool sets, which starts its
# messages. root_use sets root_tree, the root that root_build runs in.

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The roots kept besides the one just made: the most recently used, and only
# those used in the last roots_days days.
roots_kept=2
roots_days=30

# mirror_form <option> <URL>: ends the tool unless the URL of a mirror given
# with <option> is a plain http:// or https:// URL: it becomes a line of
# apt's sources, and anything else could make it two, or give it options.
mirror_form() {
    [[ $2 =~ ^https?://[!-~]+$ ]] ||
        cannot "$1 takes a plain http:// or https:// URL, of printable ASCII characters without spaces, and $(LC_ALL=C printf %q "$2") is none"
}

# root_maker <advice>: sets root_mode to root when run as root, and to
# unshare for a user who has all that mmdebstrap's unshare mode and an
# unprivileged bubblewrap need; otherwise says what is missing, then the
# advice, and exits with status 2.
# shellcheck disable=SC2154 # tool_name is the sourcing tool's
root_maker() {
    command -v mmdebstrap >/dev/null ||
        cannot "mmdebstrap, which makes the root, is not installed: run $(dirname -- "$0")/setup rebuild (as root), or apt-get install mmdebstrap"
    command -v bwrap >/dev/null ||
        cannot "bubblewrap, which confines the build, is not installed: run $(dirname -- "$0")/setup rebuild (as root), or apt-get install bubblewrap"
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
    # shellcheck disable=SC2154 # cache.bash's, which cache_open sets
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
    # shellcheck disable=SC2154 # cache.bash's, which cache_open sets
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
