# shellcheck shell=bash
# The checkout that a release is made or rebuilt from, read by git with none
# of this machine's or the user's configuration or environment, but for the
# user's own trust in the checkout, and the commit taken out of it alone.
#
# Needs record.bash (say, cannot), and tool_name, which the tool sets, which
# starts its messages.

# The options that let clean_git read the checkout that checkout_readable
# found readable, and that alone; and the checkout's repository and the one
# that holds its objects and refs (a worktree's differ), as it found them.
git_trust=()
checkout_git_dir='' checkout_common_dir=''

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
    # rev-parse runs no program that the configuration names (no fsmonitor,
    # hook or filter): it reads no index and no file of the work tree.
    found=$(env -u GIT_DIR -u GIT_WORK_TREE -u GIT_COMMON_DIR git -C "$1" rev-parse --show-toplevel --absolute-git-dir \
        --path-format=absolute --git-common-dir 2>&1) ||
        { git_said=$found; return 1; }
    git_trust=()
    {
        IFS= read -r line && git_trust+=(-c "safe.directory=$line")
        IFS= read -r checkout_git_dir && git_trust+=(-c "safe.directory=$checkout_git_dir")
        IFS= read -r checkout_common_dir
    } <<<"$found"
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

# What the sources of a release, a commit or a source archive, may hold, past
# which they are refused: today's are under 1 MiB, in under 100 files and
# folders. A few kilobytes of objects can name a tree of millions of files.
bound_sources_mib=64
bound_sources_entries=10000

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
        clean_git -C "$3" fetch -q --depth=1 --no-tags --upload-pack="$upload_pack" "$1" "$2" 2>&1) ||
        cannot "git could not take commit $2 out of $1:"$'\n'"$said"
    [[ -z $said ]] || say "$said"
    # Read no further than the bounds: the listing of such a tree never ends.
    local past
    past=$({ clean_git -C "$3" ls-tree -r -t -l FETCH_HEAD 2>/dev/null || true; } |
        awk -v mib="$bound_sources_mib" -v entries="$bound_sources_entries" '
            { if ($4 ~ /^[0-9]+$/) size += $4 }
            NR > entries { print "entries"; exit }
            size > mib * 1048576 { print "size"; exit }')
    case $past in
        entries) cannot "commit $2 holds more than $bound_sources_entries files and folders, the bound of the sources of a release, so nothing was checked out or built from it" ;;
        size) cannot "commit $2 holds more than $bound_sources_mib MiB, the bound of the sources of a release, so nothing was checked out or built from it" ;;
    esac
    said=$(clean_git -C "$3" -c advice.detachedHead=false checkout -q FETCH_HEAD 2>&1) ||
        cannot "git could not take commit $2 out of $1:"$'\n'"$said"
    [[ -z $said ]] || say "$said"
}

# checkout_view <folder>: makes <folder> a repository of the tool's own
# through which clean_git reads the checkout that checkout_readable found, as
# git --git-dir=<folder> --work-tree=<checkout>: its HEAD, refs, objects and
# index, and none of its configuration. git reads a repository's own config
# whatever the environment says, and what it names there runs as whoever
# runs git: an fsmonitor, a hook, a filter (as root, in a checkout of another
# user's that root trusts). The view's config is git init's alone. The
# checkout's index is read from a copy, which git may write; its refs and
# objects are read where they are, and never written.
checkout_view() {
    local said
    said=$(clean_git init -q --bare --template= "$1" 2>&1) ||
        cannot "git could not make a repository to read the checkout through:"$'\n'"$said"
    rm -rf "$1/refs"
    mkdir -p "$1/objects/info"
    ln -s "$checkout_common_dir/refs" "$1/refs"
    ln -s "$checkout_common_dir/packed-refs" "$1/packed-refs"
    # A shallow checkout's commits name parents it does not have.
    ln -s "$checkout_common_dir/shallow" "$1/shallow"
    printf '%s\n' "$checkout_common_dir/objects" >"$1/objects/info/alternates"
    # What says how the work tree's files are to be read, which a clone sets
    # itself on a disk without modes or links: nothing that names a program.
    local key value file
    for key in core.filemode core.symlinks core.ignorecase core.trustctime core.checkstat core.precomposeunicode; do
        value=$(clean_git config --file "$checkout_common_dir/config" --get "$key" 2>/dev/null) || continue
        clean_git config --file "$1/config" "$key" "$value"
    done
    # HEAD and the index as files of their own, bounded: a link or a pipe
    # in their place would have them read from elsewhere, or never end.
    local -a files=(HEAD index)
    # A split index is read with the shared part that it names.
    for file in "$checkout_git_dir"/sharedindex.*; do files+=("${file##*/}"); done
    for file in "${files[@]}"; do
        [[ $file == HEAD || -e $checkout_git_dir/$file || -L $checkout_git_dir/$file ]] || continue
        if [[ ! -f $checkout_git_dir/$file || -L $checkout_git_dir/$file ]] ||
            ! head -c $((256 * 1048576)) -- "$checkout_git_dir/$file" >"$1/$file" 2>/dev/null; then
            cannot "git cannot read the checkout's $file, $checkout_git_dir/$file, as a file of its own"
        fi
    done
}
