# shellcheck shell=bash
# What tools/release and tools/rebuild share: the Debian archive's indexes,
# read into a cache that the next run starts from, and a root made from them
# with mmdebstrap, in which the release is built. The build runs there as a
# user without privileges, with no network (a network namespace holding only
# the loopback device), and seeing no process of this machine's: the sources
# may come from someone else, and a build that needs the network is no
# reproducible build. docs/releasing.md says what each step is for.
#
# The tool that sources this sets tool_name, which starts its messages.
# The tests point it at a simulated user through these, which otherwise name
# the real files:
#   ROOT_SUBUID, ROOT_SUBGID   the subordinate ids (/etc/subuid, /etc/subgid)

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
subuid_file=${ROOT_SUBUID:-/etc/subuid}
subgid_file=${ROOT_SUBGID:-/etc/subgid}
# The build in the root runs as nobody, whom every Debian root has.
builder=65534
# Where the build leaves what it made, in the sources.
built_folder=build/windows-x86

# shellcheck disable=SC2154 # tool_name is the sourcing tool's
cannot() {
    printf '%s: %s\n' "$tool_name" "$*" >&2
    exit 2
}

is_root() { [[ $(id -u) == 0 ]]; }

# Command $1 and its arguments, quoted so that it can be pasted as it stands.
command_line() {
    local quoted
    printf -v quoted '%q ' "$@"
    printf '%s\n' "${quoted% }"
}

# The first 65536 ids from 100000 on that file $1 grants no user, as a range:
# ids that two users share let each reach the other's files.
free_ids() {
    awk -F: '$3 > 0 && $2 + $3 > first { first = $2 + $3 } END { printf "%d-%d", first, first + 65535 }' \
        first=100000 "$1" 2>/dev/null || echo 100000-165535
}

# root_maker <advice>: sets root_mode to root when run as root, and to
# unshare for a user who has all that mmdebstrap's unshare mode needs;
# otherwise says what is missing, then the advice, and exits with status 2.
root_maker() {
    command -v mmdebstrap >/dev/null ||
        cannot "mmdebstrap, which makes the root, is not installed: run $(dirname "$0")/setup rebuild (as root), or apt-get install mmdebstrap"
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
        echo "$tool_name: the root is made as root, or as a user with what this one lacks:"
        printf '  %s\n' "${lacking[@]}"
        echo "$1"
    } >&2
    exit 2
}

# root_archive <codename> <architecture> <mirror> <security mirror>: reads the
# indexes of the release's main, -updates and -security suites from the
# mirrors given, or from the Debian mirror and security archive of this
# machine's apt sources where they are empty, checked against Debian's
# archive keys. Sets root_cache, root_sources and root_apt (apt's options for
# the cache), and holds the cache until the tool ends: one tool at a time
# reads and fills it, as apt would refuse a second.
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

    root_cache=${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/debian/$codename-$architecture
    mkdir -p "$root_cache/etc/apt" "$root_cache/var/lib/apt/lists/partial" \
        "$root_cache/var/cache/apt/archives/partial" "$root_cache/var/lib/dpkg" ||
        cannot "cannot make the cache folder $root_cache"
    : >>"$root_cache/var/lib/dpkg/status"
    exec 9>"$root_cache/lock"
    if ! flock -n 9; then
        echo "Waiting for another run that uses $root_cache to end"
        flock 9
    fi
    printf '%s\n' "${root_sources[@]}" >"$root_cache/etc/apt/sources.list"
    # The indexes are kept as downloaded, compressed, and without apt's binary
    # caches, which would triple the cache's size for a second saved.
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

    echo "Reading the archive's indexes for $codename ($architecture): ${mirror%/}/, ${security%/}/"
    # A warning too means an index is missing or old: apt goes on without it.
    local said
    said=$(LC_ALL=C apt-get -q "${root_apt[@]}" update 2>&1) || said+=$'\nE: apt-get update failed'
    [[ $said != *"W: "* && $said != *"E: "* ]] ||
        cannot "apt could not read the archive's indexes:"$'\n'"$(grep -E '^(W|E): ' <<<"$said" || echo "$said")"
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

# root_build <codename> <architecture> <packages> <sources> <command> <out>:
# makes a root of the release from the cache's indexes with Debian's
# essential packages and the packages given (mmdebstrap's --include: a comma
# between them, and "=version" for an exact version), copies the folder
# <sources> in and runs the shell command there as described at the top.
# Then it copies the files the build made in its build/windows-x86 out to the
# folder <out>, and writes the root's packages, "name version" a line, to
# <out>.packages. A root that cannot be made, or a build that fails, ends the
# tool with status 2 and their output.
root_build() {
    local codename=$1 architecture=$2 packages=$3 sources=$4 out=$6 path
    # mmdebstrap's hooks that copy in and out take paths without blanks.
    for path in "$root_cache" "$sources" "$out"; do
        [[ $path != *[[:space:]]* ]] ||
            cannot "mmdebstrap cannot copy files to or from '$path', which has a blank in its path: set TMPDIR, or XDG_CACHE_HOME, to a folder without"
    done
    export ROOT_COMMAND=$5 ROOT_BUILDER=$builder ROOT_BUILT=$built_folder
    mkdir -p "$out"
    local log=$out.log script
    script=$(<"$(dirname "${BASH_SOURCE[0]}")/build-in-root")
    local -a options=(--variant=essential --mode="$root_mode" --format=null --architectures="$architecture"
        --include="$packages" --skip=update --skip=essential/unlink --skip=check/signed-by
        --aptopt='Acquire::Languages "none"' --aptopt='APT::Get::allow-downgrades "true"')
    # In unshare mode the root's root may not read or write the user's own
    # files: mmdebstrap's own hooks carry them across.
    # shellcheck disable=SC2016 # the hooks' own $1, the root
    local -a hooks=(
        --setup-hook='mkdir -p "$1/var/lib/apt/lists" "$1/var/cache/apt/archives"'
        --setup-hook="sync-in $root_cache/var/lib/apt/lists /var/lib/apt/lists"
        --setup-hook="sync-in $root_cache/var/cache/apt/archives /var/cache/apt/archives"
        # Kept before the build, which may fail.
        --customize-hook="sync-out /var/cache/apt/archives $root_cache/var/cache/apt/archives"
        --customize-hook='mkdir -p "$1/build/sources" "$1/build/out"'
        --customize-hook="sync-in $sources /build/sources"
        --customize-hook="$script"
        --customize-hook="sync-out /build/out $out"
        --customize-hook="download /build/packages $out.packages"
    )
    # mmdebstrap gives apt a descriptor of its own, the lowest free one, to
    # be named by dash, which knows only those below 10: it gets no other.
    if ! (
        cd "$out" || exit 1
        for fd in /proc/self/fd/*; do
            fd=${fd##*/}
            ((fd <= 2)) || eval "exec $fd>&-"
        done
        exec mmdebstrap "${options[@]}" "${hooks[@]}" "$codename" /dev/null "${root_sources[@]}"
    ) >"$log" 2>&1; then
        cat "$log" >&2
        cannot "the root could not be made, or the build in it failed (mmdebstrap's output and the build's are above)"
    fi
}
