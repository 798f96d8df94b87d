#!/usr/bin/env bats
# The Debian root that tools/release and tools/rebuild build in, seen through
# tools/rebuild: who may make it, one run at a time on the archive's cache,
# and the build in it, which cannot reach out and says why it failed.

setup() {
    load helpers
    REBUILD=$CHECKOUT/tools/rebuild
    record=$(echo "$RELEASE_DIR"/*.buildinfo)
    export TMPDIR="$BATS_TEST_TMPDIR/tmp"
    mkdir -p "$TMPDIR"
}

is_root() { [[ $(id -u) == 0 ]]; }

teardown() {
    [[ -z ${marker:-} ]] || kill "$marker" 2>/dev/null || true
    [[ -z ${host_file:-} ]] || rm -f "$host_file"
    [[ -z ${go_file:-} ]] || touch "$go_file"
    [[ -z ${tester_home:-} ]] || rm -rf "$tester_home"
    # What a run under test left running, where it failed to end it.
    # shellcheck disable=SC2086 # ids, one a word
    [[ -z ${left_running:-} ]] || kill -KILL $left_running 2>/dev/null || true
}

# A record that names a version the archive does not hold, so that a rebuild
# stops once it has read the archive: under the release's name, with its zip
# beside it.
unbuildable_record() {
    local folder="$BATS_TEST_TMPDIR/unbuildable"
    mkdir -p "$folder"
    cp "$RELEASE_DIR"/*-win32.zip "$folder"
    sed 's/^ \(zip\) (= .*)$/ \1 (= 0:0.0-absent)/' "$record" >"$folder/$(basename "$record")"
    echo "$folder/$(basename "$record")"
}

# What a user told to get subordinate ids from the files $1 and $2 is told
# to run: the ids advised, $3 and $4, are the first that no other user has.
ids() {
    echo "  subordinate ids for tester in $1 and $2 (as root: usermod --add-subuids $3 --add-subgids $4 tester, which docs/setup.md says how to undo)"
}

@test "a user without root is told each thing the root needs that the user lacks, and one who has them all goes on" {
    # The user, not root, whom the subordinate ids' files name or not: of
    # the id of the user running the test, or 4242 in place of root's.
    local bin="$BATS_TEST_TMPDIR/bin" without="$BATS_TEST_TMPDIR/without" uid=4242
    is_root || uid=$(id -u)
    mkdir -p "$bin"
    printf '#!/bin/sh\ncase "$*" in -un) echo tester ;; *) echo %s ;; esac\n' "$uid" >"$bin/id"
    # shellcheck disable=SC2016 # the stand-in's own variables
    printf '#!/bin/sh\n[ "$1 $2" != "--user true" ] || exit "$REFUSE_USER_NAMESPACE"\nexec %s "$@"\n' \
        "$(command -v unshare)" >"$bin/unshare"
    chmod +x "$bin"/*
    local maps="$BATS_TEST_TMPDIR/maps"
    mkdir -p "$maps"
    printf '#!/bin/sh\nexit 0\n' >"$maps/newuidmap"
    cp "$maps/newuidmap" "$maps/newgidmap"
    chmod +x "$maps"/*
    path_without "$without" newuidmap newgidmap
    local granted="$BATS_TEST_TMPDIR/granted" none="$BATS_TEST_TMPDIR/none"
    echo "tester:100000:65536" >"$granted"
    : >"$none"
    local newuidmap="  newuidmap and newgidmap (Debian package uidmap)"
    local namespace="  a user namespace, which this machine does not allow this user"
    local other="$BATS_TEST_TMPDIR/other"
    echo "another:100000:65536" >"$other"
    local -a cases=(
        # PATH | subordinate user ids | group ids | user namespace refused | what is missing
        "$bin:$without|$granted|$granted|0|$newuidmap"
        "$bin:$maps:$PATH|$none|$other|0|$(ids "$none" "$other" 100000-165535 165536-231071)"
        "$bin:$maps:$PATH|$granted|$other|0|$(ids "$granted" "$other" 165536-231071 165536-231071)"
        "$bin:$maps:$PATH|$granted|$granted|1|$namespace"
        "$bin:$without|$none|$other|1|$newuidmap"$'\n'"$(ids "$none" "$other" 100000-165535 165536-231071)"$'\n'"$namespace"
    )
    local case path subuid subgid refused missing
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' path subuid subgid refused missing <<<"$case" || true
        missing=${missing%$'\n'}
        run env PATH="$path" ROOT_SUBUID="$subuid" ROOT_SUBGID="$subgid" REFUSE_USER_NAMESPACE="$refused" \
            "$REBUILD" "$record"
        [ "$status" -eq 2 ] || { echo "$case: status $status: $output" >&2; return 1; }
        diff -u - <(printf '%s\n' "$output") <<EOF || { echo "lacking: $missing" >&2; return 1; }
tools/rebuild: the root is made as root, or as a user with what this one lacks:
$missing
Add what it lacks, or run it as root, or build it with this machine's toolchain, which runs the build of the recorded commit on this machine, unconfined, with the privileges of tester: $REBUILD --here $record
EOF
    done
    # With all of them, and a cache of the user's own, it goes on to read the
    # archive for a version no root holds, here from one that cannot be read.
    local cache="$BATS_TEST_TMPDIR/cache"
    mkdir -p "$cache/constMemberArray"
    ! is_root || chown -R "$uid" "$cache"
    run env PATH="$bin:$maps:$PATH" ROOT_SUBUID="$granted" ROOT_SUBGID="$granted" REFUSE_USER_NAMESPACE=0 \
        XDG_CACHE_HOME="$cache" "$(apt_once)" "$REBUILD" --mirror http://127.0.0.1:9/debian "$(unbuildable_record)"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"apt could not read the archive's indexes"* ]]
}

@test "two rebuilds at once take turns with the archive's cache, the second waiting for the first, and both end with the right verdict" {
    # apt, where it would read the archive into the cache, holds each run
    # there until the test lets it go, leaving a mark that it has started.
    local bin="$BATS_TEST_TMPDIR/bin" marks="$BATS_TEST_TMPDIR/marks" unbuildable
    mkdir -p "$bin" "$marks"
    cat >"$bin/apt-get" <<EOF
#!/bin/sh
case " \$* " in
    *" update "*)
        touch "$marks/started.\$\$"
        while [ ! -e "$marks/go" ] && [ -d "$marks" ]; do sleep 0.2; done
        exit 0 ;;
esac
exec $(command -v apt-get) "\$@"
EOF
    chmod +x "$bin/apt-get"
    # Whatever happens, the runs are let go when the test ends, or when its
    # folder goes, should they miss the mark before.
    go_file="$marks/go"
    unbuildable=$(unbuildable_record)
    # A cache of the test's own, holding the archive's indexes as read: no
    # other test's run takes turns with these.
    local cache="$BATS_TEST_TMPDIR/cache" lists=debian/trixie-amd64/var/lib/apt
    mkdir -p "$cache/constMemberArray/$lists"
    cp -a "${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/$lists/lists" "$cache/constMemberArray/$lists/"
    local first="$BATS_TEST_TMPDIR/first" second="$BATS_TEST_TMPDIR/second"
    PATH="$bin:$PATH" XDG_CACHE_HOME="$cache" "$REBUILD" "$unbuildable" >"$first" 2>&1 </dev/null 3>&- &
    local first_run=$!
    eventually 60 compgen -G "$marks/started.*" >/dev/null ||
        { echo "the first did not start: $(cat "$first")" >&2; return 1; }
    PATH="$bin:$PATH" XDG_CACHE_HOME="$cache" "$REBUILD" "$unbuildable" >"$second" 2>&1 </dev/null 3>&- &
    local second_run=$!
    eventually 60 grep -q "^Waiting for another run that uses " "$second" ||
        { echo "the second did not wait: $(cat "$second")" >&2; return 1; }
    [ "$(compgen -G "$marks/started.*" | wc -l)" -eq 1 ]
    touch "$go_file"
    local -A pids=([first]=$first_run [second]=$second_run)
    local which run_status
    for which in first second; do
        run_status=0
        wait "${pids[$which]}" || run_status=$?
        cat "$BATS_TEST_TMPDIR/$which"
        [ "$run_status" -eq 2 ]
        grep -q "does not hold these recorded versions:" "$BATS_TEST_TMPDIR/$which"
        grep -qx "  zip 0:0.0-absent" "$BATS_TEST_TMPDIR/$which"
    done
}

# The words that end a refusal of the cache, for a folder of it ($1: in) or
# above it (above), as the user running the test reads them; $2 is the
# cache's folder.
refused_because() {
    local user
    user=$(id -un)
    if [[ $1 == in ]]; then
        echo "The cache must be $user's own, writable by $user alone, and hold no link: remove $2 (chmod -R u+w it first), or set XDG_CACHE_HOME to another folder."
    elif is_root; then
        echo "Each folder above the cache must be root's, and sticky, as /tmp is, where others may write it: set XDG_CACHE_HOME to a folder under such folders."
    else
        echo "Each folder above the cache must be root's or $user's, and sticky, as /tmp is, where others may write it: set XDG_CACHE_HOME to a folder under such folders."
    fi
}

@test "a cache that another user could change is not used: a folder, root or lock of it that is not the user's alone, a link in it, or a folder above it that others may change, is named with what is wrong, with status 2, and nothing is written through the link" {
    is_root || skip "only root can give a folder to another user for the test"
    local user base="$BATS_TEST_TMPDIR/base" target="$BATS_TEST_TMPDIR/target" unbuildable
    user=$(id -un)
    unbuildable=$(unbuildable_record)
    # A file that the user may write and another user would have the run
    # truncate or write, through a link in the place of a lock or of apt's
    # list of sources.
    echo "a file of the user's" >"$target"
    # Each case, in a new cache in XDG_CACHE_HOME, $cache, whose folder $folder
    # holds the archive's cache for trixie and a root kept: what another user
    # (4242) did, or could have done, there or above it, and what is named.
    local -a cases=(
        # XDG_CACHE_HOME | what was done, by sh | what is named, and what is wrong | where
        "$base/cache|chown 4242 \"\$folder\"|FOLDER is owned by user 4242, not by $user|in"
        "$base/cache|chmod g+w \"\$folder\"|FOLDER may be written by its group or others (mode 775)|in"
        "$base/cache|chmod o+w \"\$folder/roots\"|FOLDER/roots may be written by its group or others (mode 757)|in"
        "$base/cache|chmod g+w \"\$folder/debian/trixie-amd64\"|FOLDER/debian/trixie-amd64 may be written by its group or others (mode 775)|in"
        "$base/cache|ln -sf \"\$target\" \"\$folder/roots/lock\"|FOLDER/roots/lock is a symbolic link|in"
        "$base/cache|ln -sf \"\$target\" \"\$folder/roots/kept/lock\"|FOLDER/roots/kept/lock is a symbolic link|in"
        "$base/cache|ln -sf \"\$target\" \"\$folder/debian/trixie-amd64/lock\"|FOLDER/debian/trixie-amd64/lock is a symbolic link|in"
        "$base/cache|ln -sf \"\$target\" \"\$folder/debian/trixie-amd64/etc/apt/sources.list\"|FOLDER/debian/trixie-amd64/etc/apt/sources.list is a symbolic link|in"
        "$base/cache|chown -R 4242 \"\$folder/roots/kept\"|FOLDER/roots/kept is owned by user 4242, not by $user|in"
        "$base/cache|chown 4242 \"\$folder/roots/kept/packages\"|FOLDER/roots/kept/packages is owned by user 4242, not by $user|in"
        "$base/open/cache|chmod 777 \"$base/open\"|$base/open, on the way to the cache, may be written by its group or others (mode 777) and is not sticky, as /tmp is|above"
        "$base/theirs/cache|chown 4242 \"$base/theirs\"|$base/theirs, on the way to the cache, is owned by user 4242, not by $user|above"
        "$base/link/cache|mv \"$base/link\" \"$base/real\" && ln -s real \"$base/link\" && chown -h 4242 \"$base/link\"|$base/link, on the way to the cache, is owned by user 4242, not by $user|above"
        # Just outside each check above it: only its group, or only others,
        # may write it; setgid but not sticky; XDG_CACHE_HOME itself; two
        # folders up; where a link leads, and where the link it leads to
        # leads, though the link itself is the user's.
        "$base/group/cache|chmod 775 \"$base/group\"|$base/group, on the way to the cache, may be written by its group or others (mode 775) and is not sticky, as /tmp is|above"
        "$base/others/cache|chmod 757 \"$base/others\"|$base/others, on the way to the cache, may be written by its group or others (mode 757) and is not sticky, as /tmp is|above"
        "$base/setgid/cache|chmod 2777 \"$base/setgid\"|$base/setgid, on the way to the cache, may be written by its group or others (mode 2777) and is not sticky, as /tmp is|above"
        "$base/cache|chmod 777 \"$base/cache\"|$base/cache, on the way to the cache, may be written by its group or others (mode 777) and is not sticky, as /tmp is|above"
        "$base/open/deep/cache|chmod 777 \"$base/open\"|$base/open, on the way to the cache, may be written by its group or others (mode 777) and is not sticky, as /tmp is|above"
        "$base/link/cache|mkdir \"$base/open\" && mv \"$base/link\" \"$base/open/real\" && ln -s open/real \"$base/link\" && chmod 777 \"$base/open\"|$base/open, on the way to the cache, may be written by its group or others (mode 777) and is not sticky, as /tmp is|above"
        "$base/chain/cache|mkdir \"$base/theirs\" && mv \"$base/chain\" \"$base/real\" && ln -s ../real \"$base/theirs/link\" && ln -s theirs/link \"$base/chain\" && chown 4242 \"$base/theirs\"|$base/theirs, on the way to the cache, is owned by user 4242, not by $user|above"
        "$base/cache|mkfifo \"\$folder/fifo\"|FOLDER/fifo is neither a folder nor a file|in"
    )
    local case cache spoiled named where folder root expected
    for case in "${cases[@]}"; do
        IFS='|' read -r cache spoiled named where <<<"$case"
        rm -rf "$base"
        folder=$cache/constMemberArray root=$cache/constMemberArray/roots/kept
        mkdir -p "$folder/debian/trixie-amd64/etc/apt" "$folder/roots/index" "$root/tree"
        echo "trixie amd64" >"$root/release"
        : >"$root/packages"
        : >"$root/asked"
        : >"$root/lock"
        : >"$root/used"
        : >"$folder/roots/lock"
        chmod -R go-w "$base"
        folder=$folder target=$target sh -ec "$spoiled"
        expected="tools/rebuild: the cache is not used, as another user could change what it holds: ${named//FOLDER/$folder}. $(refused_because "$where" "$folder")"
        run env XDG_CACHE_HOME="$cache" "$(apt_once)" "$REBUILD" --mirror http://127.0.0.1:9/debian "$unbuildable"
        [ "$status" -eq 2 ] || { echo "$spoiled: status $status: $output" >&2; return 1; }
        [ "$output" = "$expected" ] || { echo "$spoiled: said: $output" >&2; echo "and not: $expected" >&2; return 1; }
        [ "$(cat "$target")" = "a file of the user's" ] || { echo "$spoiled: written through the link" >&2; return 1; }
    done
    # A cache under a folder that anyone may write but that is sticky, as
    # /tmp is, is used; what a run makes of it, whatever the user's umask,
    # no one else may write.
    rm -rf "$base"
    mkdir -p "$base/sticky"
    chmod 1777 "$base/sticky"
    run env XDG_CACHE_HOME="$base/sticky/cache" "$(apt_once)" bash -c 'umask 002 && exec "$@"' sh "$REBUILD" --mirror http://127.0.0.1:9/debian "$unbuildable"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"apt could not read the archive's indexes"* ]]
    [ -f "$base/sticky/cache/constMemberArray/roots/lock" ]
    [ -f "$base/sticky/cache/constMemberArray/debian/trixie-amd64/lock" ]
    [ -z "$(find "$base/sticky/cache" -perm /022)" ]
    # So is one that a link of the user's leads to, though a link's own mode
    # lets anyone write it.
    ln -s sticky "$base/through"
    run env XDG_CACHE_HOME="$base/through/cache" "$(apt_once)" "$REBUILD" --mirror http://127.0.0.1:9/debian "$unbuildable"
    [ "$status" -eq 2 ]
    [[ $output == *"apt could not read the archive's indexes"* ]] || { echo "through a link: $output" >&2; return 1; }
    # A folder right under / that others may write, seen in a mount
    # namespace of the test's own, where a folder of the machine's is
    # covered by one that anyone may write (where the machine lets the test
    # make one: a chroot may not).
    # shellcheck disable=SC2016 # the inner shell's own arguments
    if unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=0777 tmpfs /srv' 2>/dev/null; then
        run unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=0777 tmpfs /srv && exec "$@"' sh \
            env XDG_CACHE_HOME=/srv/cache "$REBUILD" --mirror http://127.0.0.1:9/debian "$unbuildable"
        [ "$status" -eq 2 ]
        [ "$output" = "tools/rebuild: the cache is not used, as another user could change what it holds: /srv, on the way to the cache, may be written by its group or others (mode 777) and is not sticky, as /tmp is. $(refused_because above)" ]
    fi
    # A folder above that another user makes between the check and the
    # making of the cache is found once the cache is made.
    local bin="$BATS_TEST_TMPDIR/bin" real_mkdir
    real_mkdir=$(command -v mkdir)
    rm -rf "$base"
    mkdir -p "$base" "$bin"
    # shellcheck disable=SC2016 # the stand-in's own arguments
    printf '#!/bin/sh\n[ "$*" != "-p %s" ] || { "%s" "%s" && chown 4242 "%s"; }\nexec "%s" "$@"\n' \
        "$base/late/cache/constMemberArray" "$real_mkdir" "$base/late" "$base/late" "$real_mkdir" >"$bin/mkdir"
    chmod +x "$bin/mkdir"
    run env PATH="$bin:$PATH" XDG_CACHE_HOME="$base/late/cache" "$REBUILD" --mirror http://127.0.0.1:9/debian "$unbuildable"
    [ "$status" -eq 2 ]
    [ "$output" = "tools/rebuild: the cache is not used, as another user could change what it holds: $base/late, on the way to the cache, is owned by user 4242, not by $user. $(refused_because above)" ]
}

@test "without a HOME or XDG_CACHE_HOME that names a folder there is no cache, and tools/rebuild and tools/release say so and stop with status 2" {
    local file="$BATS_TEST_TMPDIR/a-file" clone="$BATS_TEST_TMPDIR/clone" unbuildable
    : >"$file"
    unbuildable=$(unbuildable_record)
    git clone -q "$CHECKOUT" "$clone"
    local -a cases=(
        # the environment given, besides XDG_CACHE_HOME unset | what is said
        "-u HOME|HOME is not set"
        "HOME=|HOME is not set"
        "HOME=home|HOME is 'home', which is no absolute path"
        "HOME=$file|HOME is $file, which is not a folder"
        "HOME=$BATS_TEST_TMPDIR/none|HOME is $BATS_TEST_TMPDIR/none, which is not a folder"
        "XDG_CACHE_HOME=cache|XDG_CACHE_HOME is 'cache', which is no absolute path"
        "XDG_CACHE_HOME=$file|XDG_CACHE_HOME is $file, which is not a folder"
    )
    local case given said
    local -a environment
    # said_by <tool>: fails unless the run just made ended so, saying why.
    said_by() {
        [ "$status" -eq 2 ] || { echo "$given, $1: status $status: $output" >&2; return 1; }
        [ "$output" = "tools/$1: $said, so there is no cache folder: set HOME or XDG_CACHE_HOME to the absolute path of a folder of $(id -un)'s own." ] ||
            { echo "$given, $1: said: $output" >&2; return 1; }
    }
    for case in "${cases[@]}"; do
        IFS='|' read -r given said <<<"$case"
        read -ra environment <<<"$given"
        run env -u XDG_CACHE_HOME "${environment[@]}" "$clone/tools/release"
        said_by release
        run env -u XDG_CACHE_HOME "${environment[@]}" "$REBUILD" "$unbuildable"
        said_by rebuild
    done
}

# probe_commit <command>: a commit of the release's checkout changed by the
# shell command, run there, and a record naming it, under the release's name
# with its zip beside it, alone in a folder. Sets probe_record, and REBUILD to
# that checkout's tools/rebuild.
probe_commit() {
    local probe="$BATS_TEST_TMPDIR/probe"
    rm -rf "$probe" "$BATS_TEST_TMPDIR/probe-record"
    git clone -q "$CHECKOUT" "$probe"
    (cd "$probe" && sh -ec "$1")
    commit_all "$probe" "a probe"
    mkdir "$BATS_TEST_TMPDIR/probe-record"
    cp "$RELEASE_DIR"/*-win32.zip "$BATS_TEST_TMPDIR/probe-record"
    probe_record="$BATS_TEST_TMPDIR/probe-record/$(basename "$record")"
    sed "s/^Commit: .*/Commit: $(git -C "$probe" rev-parse HEAD)/" "$record" >"$probe_record"
    REBUILD=$probe/tools/rebuild
}

# A probe commit whose configure step reports from inside the build what it
# is and holds, what it sees of this machine and where it may write; prints
# an escape sequence that would clear a terminal; writes into every object of
# its clone's history; then fails. A process and a file of this machine's
# that the build must not see are made, and a record naming the commit.
hostile_probe() {
    # Beside the release made for the tests, not in /tmp, which the build
    # has a folder of its own in the place of.
    host_file=$(dirname "$CHECKOUT")/host-file
    echo "of this machine" >"$host_file"
    local code
    code=$(sed "s|@HOST_FILE@|$host_file|" <<'EOF'
execute_process(WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} COMMAND sh -c [[
  echo "probe: user $(id -u)"
  echo "probe: network devices: $(awk 'NR > 2 { sub(":", "", $1); printf "%s ", $1 }' /proc/net/dev)"
  for process in /proc/[0-9]*; do echo "probe: process: $(tr '\0' ' ' <"$process/cmdline")"; done
  for process in /proc/[0-9]*; do
    case $(tr '\0' ' ' <"$process/cmdline") in "sh -c cd /build/sources && umask 022 && "*) build=$process ;; esac
  done
  echo "probe: the build's descriptors: $(cd "$build/fd" && echo *)"
  echo "probe: its standard input: $(stat -L -c '%F %t:%T' "$build/fd/0")"
  for fd in /proc/[0-9]*/fd/*; do
    case $(readlink "$fd") in socket:* | /dev/pts/* | /dev/tty* | /dev/console) echo "probe: holds $(readlink "$fd") as $fd" ;; esac
  done
  echo "probe: terminal $(awk '{ print $7 }' /proc/$$/stat)"
  if (: </dev/tty) 2>/dev/null; then echo 'probe: /dev/tty opens'; fi
  for place in / /usr /etc /var/tmp /dev /dev/shm /root /build /build/home /tmp; do
    if touch "$place/probe-was-here" 2>/dev/null; then echo "probe: writes $place"; fi
  done
  if [ -e '@HOST_FILE@' ]; then echo 'probe: sees a file of this machine'; fi
  printf 'probe: \033[2J an escape\n'
  perl -e 'my ($type, $name, $key) = ("user", "planted-by-build", "x"); print "probe: keyrings: ", (syscall(248, $type, $name, $key, 1, -3) < 0 ? "refused" : "open"), "\n"'
  perl -e 'print "probe: ptrace: ", (syscall(101, 16, 1, 0, 0) < 0 ? "refused" : "open"), "\n"'
  if cat /proc/[0-9]*/environ 2>/dev/null | tr '\0' '\n' | grep -q 'of the verifier'; then echo 'probe: sees the environment of this machine'; fi
  echo "probe: history: $(git rev-list --all | wc -l) commit, $(git for-each-ref | wc -l) refs"
  mkdir /build/home/locked && chmod 000 /build/home/locked
  find .git/objects -type f -exec chmod u+w {} + -exec sh -c 'for f; do echo x >>"$f"; done' sh {} +
  echo "probe: wrote into $(find .git/objects -type f | wc -l) objects of its clone"
]])
message(FATAL_ERROR "probe: the configure step fails here")
EOF
    )
    printf '%s\n' "$code" >"$BATS_TEST_TMPDIR/probe.cmake"
    probe_commit "sed -i '1r $BATS_TEST_TMPDIR/probe.cmake' CMakeLists.txt"
    # A process of this machine's that the build must not see.
    bash -c 'exec -a "host-process-$$" sleep 600' &
    marker=$!
}

# assert_confined <status> <output> <checkout>: fails unless a rebuild of the hostile
# probe that ended so shows its build as one that ran without privileges,
# network, sight of this machine's processes or files, or any descriptor or
# terminal of its, and that wrote only its own folders; that failed saying
# why, with the escape shown as text; and that left the checkout it was run
# from, and the release's, whole.
assert_confined() {
    local said=${2//$'\r'/}
    echo "$said"
    [ "$1" -eq 2 ]
    # What the build says is marked as its own, every line of it.
    grep -q '^| probe: user ' <<<"$said"
    ! grep -q '^probe:' <<<"$said" || return 1
    # As root, the id it runs as is its own; in a user's namespace, nobody's.
    local builder
    builder=$(confined_on <(printf '%s\n' "$said"))
    [[ $said == *"Confined on the subordinate ids "* ]] && builder=65534
    # shellcheck disable=SC2001 # the start of each line
    said=$(sed 's/^| //' <<<"$said")
    [[ $said == *"probe: the configure step fails here"* ]]
    [[ $said == *": the build in the root failed (its output is above)"* ]]
    [[ $builder =~ ^[1-9][0-9]*$ ]] && grep -qx "probe: user $builder" <<<"$said"
    grep -qx "probe: network devices: lo " <<<"$said"
    grep -q "^probe: process: " <<<"$said"
    [[ $said != *"host-process-$marker"* ]]
    grep -qx "probe: the build's descriptors: 0 1 2" <<<"$said"
    # /dev/null, as the device it is, whatever the path it was opened by.
    grep -qx "probe: its standard input: character special file 1:3" <<<"$said"
    ! grep "^probe: holds " <<<"$said" || return 1
    grep -qx "probe: terminal 0" <<<"$said"
    ! grep -x "probe: /dev/tty opens" <<<"$said" || return 1
    [ "$(grep '^probe: writes ' <<<"$said")" = "$(printf 'probe: writes %s\n' /build /build/home /tmp)" ]
    ! grep -x "probe: sees a file of this machine" <<<"$said" || return 1
    grep -qx "probe: keyrings: refused" <<<"$said"
    grep -qx "probe: ptrace: refused" <<<"$said"
    ! grep -x "probe: sees the environment of this machine" <<<"$said" || return 1
    # The commit alone, not the checkout's other history.
    grep -qx "probe: history: 1 commit, 0 refs" <<<"$said"
    grep -qx 'probe: \\x1b\[2J an escape' <<<"$said"
    ! grep -q $'\e' <<<"$said" || return 1
    grep -q "^probe: wrote into [1-9][0-9]* objects of its clone" <<<"$said"
    # The checkout may be another user's.
    git -c safe.directory='*' -C "$3" fsck --no-progress
    git -C "$CHECKOUT" fsck --no-progress
}

# Runs the command given at a terminal of its own, as a verifier would, with a
# secret of the verifier's in its environment.
at_a_terminal() {
    local quoted
    printf -v quoted '%q ' "$@"
    # script hands the line to $SHELL, which may be a POSIX sh, and %q quotes
    # for bash (a newline as $'\n').
    SHELL=$BASH SECRET="a secret of the verifier" script -qec "$quoted" /dev/null
}

@test "the build in the root runs as an id of its own, without privileges, network, this machine's processes, files, descriptors or terminal, writes only its own folders, and what it says reaches the terminal escaped, in tools/rebuild and tools/release" {
    hostile_probe
    run at_a_terminal "$REBUILD" "$probe_record"
    assert_confined "$status" "$output" "$(dirname "$REBUILD")/.."
    run at_a_terminal "$(indexes_as_read)" "$(dirname "$REBUILD")/release"
    assert_confined "$status" "$output" "$(dirname "$REBUILD")/.."
}

@test "a build that fails says why, in the root and with this machine's toolchain" {
    printf 'message(FATAL_ERROR "probe: the configure step fails here")\n' >"$BATS_TEST_TMPDIR/probe.cmake"
    probe_commit "sed -i '1r $BATS_TEST_TMPDIR/probe.cmake' CMakeLists.txt"
    run "$REBUILD" "$probe_record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"probe: the configure step fails here"* ]]
    [ "${lines[-1]}" = "tools/rebuild: the build in the root failed (its output is above)" ]
    run "$REBUILD" --here "$probe_record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"probe: the configure step fails here"* ]]
    [ "${lines[-1]}" = "tools/rebuild: the build failed (its output is above)" ]
}

# free_ids <first> <count> <step>: the first of <count> ids, from <first> on
# in steps of <step>, that no user, group, process or subordinate-id range
# of this machine has.
free_ids() {
    {
        getent passwd | cut -d: -f3
        getent group | cut -d: -f3
        # Each id of each process: real, effective, saved and of its files.
        cat /proc/[0-9]*/status 2>/dev/null | awk '$1 == "Uid:" || $1 == "Gid:" { print $2; print $3; print $4; print $5 }'
        cat /etc/subuid /etc/subgid 2>/dev/null | awk -F: 'NF == 3 { print $2, $3 }'
    } | awk -v first="$1" -v count="$2" -v step="$3" '
        NF { taken[NR] = $1; size[NR] = NF > 1 ? $2 : 1 }
        END {
            for (id = first; id >= 1000 && id + count <= 4294967295; id += step) {
                free = 1
                for (i in taken) if (taken[i] < id + count && taken[i] + size[i] > id) { free = 0; break }
                if (free) { printf "%.0f\n", id; exit }
            }
            exit 1
        }'
}

@test "made by a user with subordinate ids, the root confines the build just as well" {
    # A user of the test's own, granted subordinate ids in files bound over
    # the machine's in a mount namespace of the test's: the machine's own are
    # left as they are. Its id and its ids are ones that no user, group,
    # process or range of the machine's has, 64242 and 200000 on where free.
    is_root || skip "only root can make a user with subordinate ids for the test"
    command -v newuidmap >/dev/null || skip "newuidmap is not installed: run tools/setup rebuild"
    # One check on the machine at a time tends the user's cache, below, and
    # chooses its ids: another's tester holds the same.
    local kept=/var/cache/constMemberArray-tests lock
    [[ -d $kept ]] || mkdir -m 0755 "$kept"
    exec {lock}>>"$kept/tester-cache.lock"
    flock "$lock"
    local tester first count=65536
    tester=$(free_ids 64242 1 -1) && first=$(free_ids 200000 "$count" "$count") ||
        skip "this machine has no ids free for a user of the test's own"
    awk -v need=$((first + count)) '$1 == 0 && $2 == 0 && $3 >= need { found = 1 } END { exit !found }' /proc/self/uid_map ||
        skip "this machine has no ids to give a user namespace (uid_map: $(tr -s ' ' </proc/self/uid_map))"
    hostile_probe
    # A home the tester can reach whatever the modes of the folders above the
    # test's own: a TMPDIR may be private to root.
    tester_home=$(mktemp -d /var/tmp/constMemberArray-tester.XXXXXX)
    chmod 755 "$tester_home"
    local home=$tester_home etc="$BATS_TEST_TMPDIR/etc"
    mkdir -p "$home/tmp" "$etc"
    cp /etc/passwd /etc/group "$etc"
    echo "tester:x:$tester:$tester::$home:/bin/sh" >>"$etc/passwd"
    echo "tester:x:$tester:" >>"$etc/group"
    echo "tester:$first:$count" >"$etc/subuid"
    cp "$etc/subuid" "$etc/subgid"
    # The user makes a root of its own, in a cache of its own, which is kept
    # for the next run of these same tools, as making a root takes a minute;
    # tools or ids that differ start a new one. The archive's cache, as root
    # has read it, saves the download. In a folder that only root may write:
    # in one that others may, such as /var/tmp, another user could put a link
    # in the place of the lock, or hold it.
    local tools made='' cache=$kept/tester-cache
    tools="$(cd "$(dirname "$REBUILD")" && cat rebuild lib/*.bash | sha256sum | cut -d' ' -f1) $tester $first"
    if [[ -L $cache || ! -d $cache || $(stat -c %u "$cache") != "$tester" ||
        $(cat "$cache/tools" 2>/dev/null) != "$tools" ]]; then
        rm -rf "$cache"
        mkdir -m 0700 "$cache"
        local lists=${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/debian/trixie-amd64
        mkdir -p "$cache/constMemberArray/debian"
        [[ ! -d $lists ]] || cp -a "$lists" "$cache/constMemberArray/debian/"
        echo "$tools" >"$cache/tools"
        chown -R "$tester:$tester" "$cache"
        made=yes
    fi
    cp -a "$(dirname "$REBUILD")/.." "$home/checkout"
    cp "$probe_record" "$(dirname "$probe_record")"/*-win32.zip "$home"
    chown -R "$tester:$tester" "$home"
    # shellcheck disable=SC2016 # the inner shell's own arguments
    run at_a_terminal unshare --mount --propagation private sh -c '
        for file in passwd group subuid subgid; do mount --bind "$1/$file" "/etc/$file"; done
        id=$2
        shift 2
        exec setpriv --reuid="$id" --regid="$id" --clear-groups "$@"' sh "$etc" "$tester" \
        env -i PATH="$PATH" HOME="$home" XDG_CACHE_HOME="$cache" TMPDIR="$home/tmp" LC_ALL=C.UTF-8 \
        SECRET="a secret of the verifier" "$home/checkout/tools/rebuild" "$home/$(basename "$probe_record")"
    echo "$output"
    if [[ -n $made ]]; then
        [[ $output == *"Making a Debian trixie root (amd64)"* ]]
    else
        [[ $output != *"Making a Debian"* ]]
    fi
    assert_confined "$status" "$output" "$home/checkout"
    # What the build left, even a folder its owner may not open, is gone.
    [ -z "$(ls -A "$home/tmp")" ]

    # A build of the user's that waits, on the user's subordinate ids:
    # neither nobody nor another user reaches it.
    waiting_probe
    rm -rf "$home/checkout"
    cp -a "$(dirname "$REBUILD")/.." "$home/checkout"
    mkdir -p "$home/waiting"
    cp "$probe_record" "$(dirname "$probe_record")"/*-win32.zip "$home/waiting/"
    chown -R "$tester:$tester" "$home"
    local said="$BATS_TEST_TMPDIR/said"
    # shellcheck disable=SC2016 # the inner shell's own arguments
    unshare --mount --propagation private sh -c '
        for file in passwd group subuid subgid; do mount --bind "$1/$file" "/etc/$file"; done
        id=$2
        shift 2
        exec setpriv --reuid="$id" --regid="$id" --clear-groups "$@"' sh "$etc" "$tester" \
        env -i PATH="$PATH" HOME="$home" XDG_CACHE_HOME="$cache" TMPDIR="$home/tmp" LC_ALL=C.UTF-8 \
        "$home/checkout/tools/rebuild" "$home/waiting/$(basename "$probe_record")" >"$said" 2>&1 </dev/null 3>&- &
    local run_pid=$!
    assert_unreachable "$said" "$run_pid"
    local run_status=0
    wait "$run_pid" || run_status=$?
    cat "$said"
    [ "$run_status" -eq 2 ]
    grep -qx "Confined on the subordinate ids $first and $((first + 1)) of tester" "$said"
    [ -z "$(ls -A "$home/tmp")" ]
}

@test "only regular files leave the root: a link, a pipe or a folder that the build leaves where a file it makes belongs is refused, naming it, and nothing of this machine is read through it" {
    local name secret="$BATS_TEST_TMPDIR/secret" hash
    name=$(basename "$record" -win32.buildinfo)
    echo "a secret of this machine" >"$secret"
    chmod 600 "$secret"
    hash=$(sha256sum <"$secret" | cut -d' ' -f1)
    # The last step of the packing, in the folder the build packs in. A link
    # to a file that the root has too, as this machine does, is a link all
    # the same.
    local last="execute_process(COMMAND sh -ec [[cd \"\$1\" && %s]] sh \${CPACK_OUTPUT_FILE_PREFIX})"
    local -a cases=(
        # what the probe commit changes | what is named
        "printf '$last\\n' 'rm constMemberArray.exe $name.tar.gz $name-win32.buildinfo && ln -s $secret constMemberArray.exe && mkfifo $name.tar.gz && ln -s /etc/passwd $name-win32.buildinfo' >>cmake/reproducible-zip.cmake|build/windows-x86/constMemberArray.exe is a symbolic link
build/windows-x86/$name.tar.gz is a named pipe
build/windows-x86/$name-win32.buildinfo is a symbolic link"
        "printf '$last\\n' 'rm constMemberArray.exe && mkdir constMemberArray.exe' >>cmake/reproducible-zip.cmake|build/windows-x86/constMemberArray.exe is a folder"
        # The build folder itself, committed as a link to a folder the build may write.
        "ln -s /build/home build && git add -f build|build is a symbolic link"
        # The sources folder, made a link by the build.
        "printf '$last\\n' 'cd /build && mv sources elsewhere && ln -s elsewhere sources' >>cmake/reproducible-zip.cmake|sources is a symbolic link"
    )
    local case change expected
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' change expected <<<"$case" || true
        expected=${expected%$'\n'}
        probe_commit "$change"
        run "$REBUILD" "$probe_record"
        echo "$output"
        [ "$status" -eq 2 ] || { echo "$change: status $status" >&2; return 1; }
        [[ $output == *"tools/rebuild: the build left these where a file it makes belongs, so nothing was taken from it:"$'\n'"$expected" ]] ||
            { echo "$change: not named: $expected" >&2; return 1; }
        [[ $output != *"$hash"* && $output != *"a secret of this machine"* && $output != *identical* ]]
        [[ $output != *"$(head -n 1 /etc/passwd)"* ]]
    done
}

@test "a record that the build writes past a mebibyte is refused unread, as a record given is" {
    local name last="execute_process(COMMAND sh -ec [[cd \"\$1\" && %s]] sh \${CPACK_OUTPUT_FILE_PREFIX})"
    name=$(basename "$record" -win32.buildinfo)
    probe_commit "printf '$last\\n' 'yes | head -c 1048576 >>$name-win32.buildinfo' >>cmake/reproducible-zip.cmake"
    run "$REBUILD" "$probe_record"
    echo "$output"
    [ "$status" -eq 2 ]
    [ "${lines[-1]}" = "  the record that this build wrote is larger than a mebibyte, which no record is" ]
    [[ $output != *identical* ]]
}

@test "a root is made aside from the whole of mmdebstrap's stream and moved in whole, or not kept and said why, and the cache then keeps it, those in use and the last used in the last 30 days, and nothing else" {
    # The archive's indexes as the cache holds them, to save their download,
    # and roots that earlier runs made: one last used 40 days ago, three in
    # the last days, and one in use, though long unused. And what a run that
    # was stopped left.
    local cache="$BATS_TEST_TMPDIR/cache" roots lists=debian/trixie-amd64/var/lib/apt
    roots=$cache/constMemberArray/roots
    mkdir -p "$cache/constMemberArray/$lists" "$roots/.part.stopped/tree"
    cp -a "${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/$lists/lists" "$cache/constMemberArray/$lists/"
    local root
    for root in old:40 recent:3 more-recent:2 most-recent:1 busy:50; do
        mkdir -p "$roots/${root%:*}/tree"
        echo "trixie amd64" >"$roots/${root%:*}/release"
        : >"$roots/${root%:*}/packages"
        : >"$roots/${root%:*}/lock"
        touch -d "${root#*:} days ago" "$roots/${root%:*}/used"
    done
    # Held as a run using it holds it, until the test ends.
    local held
    exec {held}<"$roots/busy/lock"
    flock -s "$held"
    # mmdebstrap's stand-in makes a root of nothing but an empty list of
    # packages, in which the build cannot start. Its stream goes on past the
    # archive's end blocks, as mmdebstrap's does, here with more than a pipe
    # holds, so that a reader that stops at those blocks surely cuts it off.
    # It fails if told to, or if that cannot be written, as mmdebstrap does:
    # hanging up on its whole process group but itself.
    local bin="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$bin"
    cat >"$bin/mmdebstrap" <<'EOF'
#!/bin/sh
root=$(mktemp -d)
chmod 755 "$root"
mkdir -p "$root/var/lib/dpkg"
: >"$root/var/lib/dpkg/status"
{ tar -C "$root" -cf - . && head -c 1048576 /dev/zero; } || FAIL=1
rm -rf "$root"
if [ -n "${FAIL:-}" ]; then
    trap '' HUP
    echo "W: creating tarball failed: the stand-in" >&2
    kill -HUP 0
fi
exit "${FAIL:-0}"
EOF
    chmod +x "$bin/mmdebstrap"
    local clone="$BATS_TEST_TMPDIR/clone" before as_read
    git clone -q "$CHECKOUT" "$clone"
    as_read=$(indexes_as_read)
    # A root that could not be made whole is not kept.
    before=$(find "$roots" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
    # Each run in a process group of its own, as at a terminal: a hang-up that
    # reaches past the stand-in is the run's, not the test's.
    release() {
        run setsid --wait env PATH="$bin:$PATH" XDG_CACHE_HOME="$cache" "$@" "$as_read" "$clone/tools/release"
        echo "$output"
        [ "$status" -eq 2 ]
    }
    release FAIL=1
    [[ $output == *"W: creating tarball failed: the stand-in"* ]]
    [[ $output == *"tools/release: the root could not be made (mmdebstrap's output is above)"* ]]
    [ "$(find "$roots" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -Ev '^(index|lock)$' | sort)" = "$(grep -Ev '^(index|lock)$' <<<"$before")" ]
    release
    [[ $output == *"Making a Debian trixie root (amd64) with this toolchain, which later runs reuse"* ]]
    [[ $output == *"tools/release: the build in the root could not be run"* ]]
    local made
    made=$(cd "$roots" && ls -d -- ????????????????)
    [ -f "$roots/$made/lock" ] && [ -d "$roots/$made/tree/build" ] && [ -f "$roots/$made/used" ]
    [ "$(find "$roots" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)" = "$(printf '%s\n' "$made" busy index lock more-recent most-recent | sort)" ]
    # One of the two used last goes too, when it was not used in the last 30
    # days, as the next root is made.
    rm -rf "${roots:?}/$made"
    touch -d "40 days ago" "$roots/more-recent/used"
    release
    [ "$(find "$roots" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)" = "$(printf '%s\n' "$made" busy index lock most-recent | sort)" ]
}

# Whether the process $1 has ended: it is gone, or dead and not yet reaped.
ended() {
    local state
    state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null) || true
    [[ -z $state || $state == Z ]]
}

@test "a run interrupted while mmdebstrap makes its root ends mmdebstrap's whole session, keeps nothing of the root, and says why" {
    local cache="$BATS_TEST_TMPDIR/cache" lists=debian/trixie-amd64/var/lib/apt
    mkdir -p "$cache/constMemberArray/$lists"
    cp -a "${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/$lists/lists" "$cache/constMemberArray/$lists/"
    # mmdebstrap's stand-in starts a process of its own, as mmdebstrap starts
    # apt, writes the ids of both, and waits for ever.
    local bin="$BATS_TEST_TMPDIR/bin" marks="$BATS_TEST_TMPDIR/marks"
    mkdir -p "$bin" "$marks"
    cat >"$bin/mmdebstrap" <<'EOF'
#!/bin/sh
sleep 1000000 &
echo "$$ $!" >"$MARKS/started.part"
mv "$MARKS/started.part" "$MARKS/started"
wait
EOF
    chmod +x "$bin/mmdebstrap"
    local clone="$BATS_TEST_TMPDIR/clone" said="$BATS_TEST_TMPDIR/said"
    git clone -q "$CHECKOUT" "$clone"
    local signal running run_status standin child
    for signal in INT TERM HUP; do
        rm -f "$marks/started"
        # In a session of its own, as at a terminal, where an interrupt is not
        # ignored, as it is in a command run in the background.
        setsid env --default-signal=INT PATH="$bin:$PATH" XDG_CACHE_HOME="$cache" MARKS="$marks" \
            "$(indexes_as_read)" "$clone/tools/release" >"$said" 2>&1 </dev/null &
        running=$!
        eventually 120 test -e "$marks/started" || { cat "$said"; kill "$running"; return 1; }
        read -r standin child <"$marks/started"
        left_running="$running $standin $child"
        if ended "$standin" || ended "$child"; then
            echo "SIG$signal: mmdebstrap's stand-in ended before the interrupt" >&2
            return 1
        fi
        kill -s "$signal" "$running"
        eventually 60 ended "$running" || { echo "SIG$signal: the run goes on" >&2; return 1; }
        run_status=0
        wait "$running" || run_status=$?
        cat "$said"
        [ "$run_status" -eq 2 ] || { echo "SIG$signal: status $run_status" >&2; return 1; }
        [ "$(tail -n 1 "$said")" = "tools/release: interrupted (SIG$signal) while making the root: mmdebstrap was ended, and nothing of the root was kept." ]
        eventually 10 ended "$standin" && eventually 10 ended "$child" ||
            { echo "SIG$signal: mmdebstrap's processes are left" >&2; return 1; }
        left_running=''
        [ -z "$(find "$cache/constMemberArray/roots" -mindepth 1 -maxdepth 1 -name '.part.*')" ]
    done
}

@test "a kept root is reused for a record only where it holds exactly the recorded versions and git, and was asked for no other package" {
    # Roots kept in a cache of the test's own, in which no build can start,
    # and the archive's indexes, for where none is reused; mmdebstrap's
    # stand-in says that it was run, and fails.
    local cache="$BATS_TEST_TMPDIR/cache" lists=debian/trixie-amd64/var/lib/apt
    mkdir -p "$cache/constMemberArray/$lists"
    cp -a "${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/$lists/lists" "$cache/constMemberArray/$lists/"
    local bin="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$bin"
    printf '#!/bin/sh\necho "mmdebstrap was run" >&2\nexit 1\n' >"$bin/mmdebstrap"
    chmod +x "$bin/mmdebstrap"
    local held names
    held=$(sed -n 's/^ \([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1 \2/p' "$record")
    names=$(cut -d' ' -f1 <<<"$held")
    # kept_root <packages held> <packages asked for>, then rebuild_says <words>.
    kept_root() {
        local root=$cache/constMemberArray/roots/kept
        rm -rf "$cache/constMemberArray/roots"
        mkdir -p "$root/tree" "$root/host"
        echo "trixie amd64" >"$root/release"
        printf '%s\n' "$1" | sort >"$root/packages"
        printf '%s\n' "$2" >"$root/asked"
        : >"$root/lock"
        touch "$root/used"
    }
    rebuild_says() {
        run env PATH="$bin:$PATH" XDG_CACHE_HOME="$cache" "$(indexes_as_read)" "$REBUILD" "$record"
        echo "$output"
        [ "$status" -eq 2 ] && [[ $output == *"$1"* ]]
    }
    # Asked for a package more, by another record: not reused, as that
    # package could shape the build.
    kept_root "$held"$'\n'"git 1:2.47"$'\n'"hello 2.10" "git"$'\n'"$names"$'\n'"hello"
    rebuild_says "mmdebstrap was run"
    # Holding another version of one: not reused.
    kept_root "${held/$'\n'zip /$'\n'zip 0:}"$'\n'"git 1:2.47" "git"$'\n'"$names"
    rebuild_says "mmdebstrap was run"
    # Exactly those, asked for by a release: reused, without the archive.
    kept_root "$held"$'\n'"git 1:2.47" "git"$'\n'"$names"
    rebuild_says "tools/rebuild: the build in the root could not be run"
    [[ $output != *"Reading the archive's indexes"* ]]
}

@test "the recorded commit is taken and checked out with none of this machine's or the user's git configuration, whether in a file or in the environment, so no filter or hook they name runs on what it holds" {
    # A filter of the user's, which a commit can ask for by its attributes, a
    # hook that git runs on every object a fetch takes, a folder of hooks
    # whose post-checkout hook runs on every checkout, and a file system
    # monitor that git status runs; given in a file of configuration, in
    # GIT_CONFIG_COUNT and its variables, and in GIT_CONFIG_PARAMETERS. Each
    # marks that it ran in a file named for how it was given. Given all three
    # ways at once, whichever way the tools let through runs.
    local marks="$BATS_TEST_TMPDIR/marks" how hooks
    mkdir -p "$marks"
    for how in file variables parameters; do
        hooks=$BATS_TEST_TMPDIR/hooks-$how
        mkdir "$hooks"
        printf '#!/bin/sh\ntouch "%s/checked-out-%s"\n' "$marks" "$how" >"$hooks/post-checkout"
        printf '#!/bin/sh\ntouch "%s/monitored-%s"\n' "$marks" "$how" >"$hooks/monitor"
        chmod +x "$hooks/post-checkout" "$hooks/monitor"
    done
    # settings <how>: each key, then its value, of the configuration given so.
    settings() {
        local hooks=$BATS_TEST_TMPDIR/hooks-$1
        printf '%s\n' filter.probe.smudge "touch $marks/filtered-$1; cat" uploadpack.packobjectshook "touch $marks/hooked-$1 && exec" \
            core.hookspath "$hooks" core.fsmonitor "$hooks/monitor"
    }
    # configured <how>... -- <command>...: runs the command with the
    # configuration given in each way named.
    configured() {
        local -a given=()
        local key value count=0 parameters=''
        while [[ $1 != -- ]]; do
            while read -r key && read -r value; do
                case $1 in
                    file) git config -f "$BATS_TEST_TMPDIR/gitconfig" "$key" "$value" ;;
                    variables)
                        given+=("GIT_CONFIG_KEY_$count=$key" "GIT_CONFIG_VALUE_$count=$value")
                        count=$((count + 1))
                        ;;
                    parameters) parameters+=" '$key'='$value'" ;;
                esac
            done < <(settings "$1")
            [[ $1 != file ]] || given+=("GIT_CONFIG_GLOBAL=$BATS_TEST_TMPDIR/gitconfig")
            shift
        done
        shift
        [[ $count == 0 ]] || given+=("GIT_CONFIG_COUNT=$count")
        [[ -z $parameters ]] || given+=("GIT_CONFIG_PARAMETERS=${parameters# }")
        env "${given[@]}" "$@"
    }
    # The build fails at once: what is tested is done before it starts.
    printf 'message(FATAL_ERROR "probe: the configure step fails here")\n' >"$BATS_TEST_TMPDIR/probe.cmake"
    probe_commit "echo '* filter=probe' >.gitattributes && sed -i '1r $BATS_TEST_TMPDIR/probe.cmake' CMakeLists.txt"
    local project
    project=$(cd "$(dirname "$REBUILD")/.." && pwd)
    run configured file variables parameters -- "$REBUILD" "$probe_record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"probe: the configure step fails here"* ]]
    [ -z "$(ls -A "$marks")" ] || { echo "these ran: $(ls -A "$marks")" >&2; return 1; }
    # tools/release asks git whether the tracked files differ from HEAD: here
    # they do, and it stops there.
    echo "A change." >>"$project/README.md"
    run configured file variables parameters -- "$project/tools/release"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == "tools/release: these tracked files differ from HEAD"* ]]
    [ -z "$(ls -A "$marks")" ] || { echo "these ran: $(ls -A "$marks")" >&2; return 1; }
    # The same commit, fetched and checked out as the user does, runs the
    # filter and the post-checkout hook, however they are given, and the
    # fetch's hook where a file gives it: git gives a local fetch's other
    # side none of the configuration of the environment. The user's git
    # status runs the monitor.
    for how in file variables parameters; do
        configured "$how" -- git -C "$BATS_TEST_TMPDIR" clone -q --no-local --depth=1 "file://$project" "fetched-$how"
        configured "$how" -- git -C "$project" status --porcelain >/dev/null 2>&1
        [[ -e $marks/filtered-$how && -e $marks/checked-out-$how && -e $marks/monitored-$how ]] ||
            { echo "given in $how: $(ls -A "$marks")" >&2; return 1; }
    done
    [ -e "$marks/hooked-file" ]
}

@test "a checkout of another user's is built from where the user's own git trusts it, as .ci/run trusts CI's, and refused with git's reason where it does not, by tools/rebuild and tools/release" {
    is_root || skip "only root can give a checkout to another user for the test"
    printf 'message(FATAL_ERROR "probe: the configure step fails here")\n' >"$BATS_TEST_TMPDIR/probe.cmake"
    probe_commit "sed -i '1r $BATS_TEST_TMPDIR/probe.cmake' CMakeLists.txt"
    local probe
    probe=$(cd "$(dirname "$REBUILD")/.." && pwd)
    chown -R 4242:4242 "$probe"
    # No configuration but what the test gives, in the environment, as .ci/run does.
    local -a none=(env -u GIT_CONFIG_PARAMETERS GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_COUNT=0)
    local -a trusted=(env -u GIT_CONFIG_PARAMETERS GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
        GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$probe")
    local tool
    local -a arguments
    for tool in rebuild release; do
        arguments=()
        [[ $tool == release ]] || arguments=("$probe_record")
        run "${none[@]}" "$probe/tools/$tool" "${arguments[@]}"
        echo "$output"
        [ "$status" -eq 2 ]
        [[ $output == "tools/$tool: git cannot read the checkout $probe"*"dubious ownership"* ]]
        run "${trusted[@]}" "$(indexes_as_read)" "$probe/tools/$tool" "${arguments[@]}"
        echo "$output"
        [ "$status" -eq 2 ]
        [[ $output == *"probe: the configure step fails here"* ]]
        [ "${lines[-1]}" = "tools/$tool: the build in the root failed (its output is above)" ]
    done
}

# A probe commit whose configure step waits, as a long build does, until the
# test ends it.
waiting_probe() {
    printf 'execute_process(COMMAND sleep 3600)\nmessage(FATAL_ERROR "probe: the configure step fails here")\n' \
        >"$BATS_TEST_TMPDIR/probe.cmake"
    probe_commit "sed -i '1r $BATS_TEST_TMPDIR/probe.cmake' CMakeLists.txt"
}

# The id that the run whose output is in file $1 says its build runs as.
confined_on() {
    sed -n -e 's/^Confined on id \([0-9]*\), .*/\1/p' -e 's/^Confined on the subordinate ids [0-9]* and \([0-9]*\) of .*/\1/p' "$1" |
        head -n 1
}

# Whether process $1 is process $2 or one of its descendants.
descends() {
    local pid=$1
    while [[ -n $pid && $pid != 0 ]]; do
        [[ $pid != "$2" ]] || return 0
        pid=$(awk '$1 == "PPid:" { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
    done
    return 1
}

# The waiting probe's sleep that runs as id $1 in the run of process $2, if
# one does: another check on the machine may run such a probe as that id too.
sleeper_of() {
    local pid
    for pid in $(pgrep -u "$1" -x sleep); do
        ! descends "$pid" "$2" || { echo "$pid"; return 0; }
    done
    return 1
}

# The folder of the memory cgroup that a run made for process $1, if the
# machine gave it one: the tools name theirs constMemberArray.XXXXXX.
memory_group_of() {
    local path folder
    path=$(sed -n -e 's/^[0-9]*:\([a-z_,]*memory[a-z_,]*\):\(.*\/constMemberArray\.[A-Za-z0-9]*\)$/\1\2/p' \
        -e 's/^0::\(.*\/constMemberArray\.[A-Za-z0-9]*\)$/\1/p' "/proc/$1/cgroup" | head -n 1)
    [[ -n $path ]] || return 0
    if [[ $path == /* ]]; then
        for folder in /sys/fs/cgroup "/sys/fs/cgroup/unified"; do
            [[ ! -d $folder$path ]] || { echo "$folder$path"; return 0; }
        done
    else
        echo "/sys/fs/cgroup/$path"
    fi
}

# assert_unreachable <output> <run>: once the run, process <run>, writing to
# file <output>, says the id it is confined on, and its build waits, fails
# unless the build runs as that id, and neither this machine's nobody, whom
# services run as, nor another user can read its files or environment
# through /proc; then ends the wait.
assert_unreachable() {
    local builder sleeper uid
    eventually 300 grep -q "^Confined on " "$1" || { cat "$1" >&2; return 1; }
    builder=$(confined_on "$1")
    [[ $builder =~ ^[0-9]+$ && $builder -ne 65534 ]] || { cat "$1" >&2; return 1; }
    eventually 300 sleeper_of "$builder" "$2" >/dev/null || { cat "$1" >&2; return 1; }
    sleeper=$(sleeper_of "$builder" "$2")
    for uid in 65534 4242; do
        ! setpriv --reuid=$uid --regid=$uid --clear-groups cat "/proc/$sleeper/root/build/sources/CMakeLists.txt" 2>/dev/null ||
            { echo "$uid reads the build's files" >&2; return 1; }
        ! setpriv --reuid=$uid --regid=$uid --clear-groups ls "/proc/$sleeper/root/" >/dev/null 2>&1 ||
            { echo "$uid reads the build's root" >&2; return 1; }
        ! setpriv --reuid=$uid --regid=$uid --clear-groups cat "/proc/$sleeper/environ" >/dev/null 2>&1 ||
            { echo "$uid reads the build's environment" >&2; return 1; }
    done
    kill "$sleeper"
}

@test "as root the build runs on ids that no user, group, process or other run of the machine has, and neither nobody nor another user reaches it" {
    is_root || skip "the ids of a run as root"
    waiting_probe
    # Ranges granted to users come first: the test's own list, which the
    # tools read in the place of the machine's, whatever the machine grants;
    # and a folder of the ids' locks of the test's own, which it can see into.
    local granted="$BATS_TEST_TMPDIR/granted" locks="$BATS_TEST_TMPDIR/ids"
    printf 'someone:100000:65536\nsomeone-else:165536:100\n' >"$granted"
    mkdir -m 0755 "$locks"
    local -a given=(env ROOT_SUBUID="$granted" ROOT_SUBGID="$granted" ROOT_ID_LOCKS="$locks")
    local said="$BATS_TEST_TMPDIR/said" again="$BATS_TEST_TMPDIR/again"
    "${given[@]}" "$REBUILD" "$probe_record" >"$said" 2>&1 </dev/null 3>&- &
    local run_pid=$!
    left_running=$run_pid
    eventually 300 grep -q "^Confined on " "$said" || { cat "$said" >&2; return 1; }
    local builder
    builder=$(confined_on "$said")
    # The run holds its id as long as it goes on, and a second run takes
    # another meanwhile.
    ! flock -n "$locks/$builder" true || { echo "the run does not hold the lock of id $builder" >&2; return 1; }
    # Nor can another user open a lock, to hold it and keep runs off the id:
    # the folder, made open to all by the test, is closed to all but root.
    [ "$(stat -c %a "$locks")" = 700 ] || { echo "the locks' folder is $(stat -c %a "$locks")" >&2; return 1; }
    "${given[@]}" "$REBUILD" "$probe_record" >"$again" 2>&1 </dev/null 3>&- &
    local again_pid=$!
    left_running="$run_pid $again_pid"
    # shellcheck disable=SC2016 # expanded by eval, each time
    eventually 300 eval 'grep -q "^Confined on " "$again" || ended "$again_pid"'
    grep -q "^Confined on " "$again" || { cat "$again" >&2; return 1; }
    [ "$(confined_on "$again")" != "$builder" ] || { echo "both runs on id $builder" >&2; return 1; }
    ! flock -n "$locks/$builder" true || { echo "the run let go of the lock of id $builder" >&2; return 1; }
    assert_unreachable "$said" "$run_pid"
    local run_status=0
    wait "$run_pid" || run_status=$?
    cat "$said"
    [ "$run_status" -eq 2 ]
    grep -qx "Confined on id $builder, which no user, group, subordinate-id range or process of this machine has" "$said"
    # It is no one's: no user's or group's of the machine, and in no range
    # of the list the tools were given.
    ! getent passwd "$builder" >/dev/null && ! getent group "$builder" >/dev/null || return 1
    ! awk -F: -v id="$builder" '$2 <= id && $2 + $3 > id' "$granted" | grep -q . || return 1
    # The kernel ends what is left of the build as the run ends: a moment later, none is there.
    # shellcheck disable=SC2016 # expanded by eval, each time
    eventually 30 eval '! pgrep -u "$builder" >/dev/null' || { echo "a process of the build is left" >&2; return 1; }
    assert_unreachable "$again" "$again_pid"
    wait "$again_pid" || true
    left_running=''
    # An id that another run holds, before any process runs as it, and one
    # that a process runs as, are passed over.
    local held
    exec {held}>>"$locks/$builder"
    flock -n "$held"
    run "${given[@]}" "$REBUILD" --timeout 1 "$probe_record"
    exec {held}>&-
    [ "$status" -eq 2 ]
    [[ $(confined_on <(printf '%s\n' "$output")) =~ ^[0-9]+$ ]] || { echo "$output" >&2; return 1; }
    [ "$(confined_on <(printf '%s\n' "$output"))" != "$builder" ] || { echo "a run on id $builder, which another holds" >&2; return 1; }
    setpriv --reuid="$builder" --regid="$builder" --clear-groups sleep 600 &
    marker=$!
    run "${given[@]}" "$REBUILD" --timeout 1 "$probe_record"
    [ "$status" -eq 2 ]
    [[ $(confined_on <(printf '%s\n' "$output")) =~ ^[0-9]+$ ]] || { echo "$output" >&2; return 1; }
    [ "$(confined_on <(printf '%s\n' "$output"))" != "$builder" ] || { echo "a run on id $builder, which a process has" >&2; return 1; }
    # Nor one that a directory's user or group has, whom getent lists only
    # when asked for by its id.
    kill "$marker"
    wait "$marker" 2>/dev/null || true
    marker=''
    local bin=$BATS_TEST_TMPDIR/bin real database
    real=$(command -v getent)
    mkdir -p "$bin"
    for database in passwd group; do
        printf '#!/bin/sh\n[ "$*" != "%s %s" ] || { echo "directory:x:%s:%s::/:/bin/sh"; exit 0; }\nexec %s "$@"\n' \
            "$database" "$builder" "$builder" "$builder" "$real" >"$bin/getent"
        chmod +x "$bin/getent"
        run env PATH="$bin:$PATH" "${given[@]}" "$REBUILD" --timeout 1 "$probe_record"
        [ "$status" -eq 2 ]
        [[ $(confined_on <(printf '%s\n' "$output")) =~ ^[0-9]+$ ]] || { echo "$output" >&2; return 1; }
        [ "$(confined_on <(printf '%s\n' "$output"))" != "$builder" ] ||
            { echo "a run on id $builder, which a directory's $database has" >&2; return 1; }
    done
    [ -z "$(ls -A "$TMPDIR")" ]
    # Where another user could make or replace the locks, no id is taken.
    local made
    for made in "mkdir -m 0777 '$locks'" "mkdir -m 0775 '$locks' && chgrp 4242 '$locks'" "mkdir '$locks' && chown 4242 '$locks'" \
        "mkdir '$locks.elsewhere' && ln -s '$locks.elsewhere' '$locks'"; do
        rm -rf "$locks" "$locks.elsewhere"
        sh -ec "$made"
        run env ROOT_ID_LOCKS="$locks" ROOT_SUBUID="$granted" ROOT_SUBGID="$granted" "$REBUILD" --timeout 1 "$probe_record"
        [ "$status" -eq 2 ] || { echo "$made: status $status: $output" >&2; return 1; }
        [ "${lines[-1]}" = "tools/rebuild: $locks, where a run holds the id it confines its build on, must be root's folder, writable by root alone" ] ||
            { echo "$made: $output" >&2; return 1; }
        [ -z "$(ls -A "$locks/")" ] || { echo "$made: a lock was made" >&2; return 1; }
    done
}

@test "an interrupted run ends at once and leaves no process of its build, whether it was interrupted at a terminal, ended or killed" {
    waiting_probe
    local said="$BATS_TEST_TMPDIR/said" how signal run_pid builder group
    for how in "INT group" "TERM tool" "HUP tool" "KILL tool"; do
        signal=${how% *}
        # In a session of its own, as at a terminal, where an interrupt
        # reaches the whole group. What the last run said is gone first: the
        # run empties the file only once it has started.
        : >"$said"
        setsid "$REBUILD" "$probe_record" >"$said" 2>&1 </dev/null 3>&- &
        run_pid=$!
        eventually 300 grep -q "^Confined on " "$said" || { cat "$said" >&2; return 1; }
        builder=$(confined_on "$said")
        eventually 300 sleeper_of "$builder" "$run_pid" >/dev/null || { cat "$said" >&2; return 1; }
        group=$(memory_group_of "$(sleeper_of "$builder" "$run_pid")")
        if [[ $how == *group ]]; then kill -"$signal" -- "-$run_pid"; else kill -"$signal" "$run_pid"; fi
        # It ends at once, not when its build would have.
        eventually 60 ended "$run_pid" || { echo "$how: the tool still runs" >&2; kill -KILL "$run_pid"; return 1; }
        wait "$run_pid" || true
        # shellcheck disable=SC2016 # expanded by eval, each time
        eventually 60 eval '! pgrep -u "$builder" >/dev/null' ||
            { echo "$how: left $(pgrep -a -u "$builder")" >&2; return 1; }
        # Killed, it could not tidy its folder and its cgroup; otherwise it did.
        [[ $signal == KILL ]] || [ -z "$(ls -A "$TMPDIR")" ] || { echo "$how: left $(ls -A "$TMPDIR")" >&2; return 1; }
        [[ $signal == KILL || -z $group || ! -e $group ]] || { echo "$how: left the cgroup $group" >&2; return 1; }
        [[ -z $group ]] || rmdir "$group" 2>/dev/null || true
        rm -rf "${TMPDIR:?}"/*
    done
}

@test "a build past a bound is stopped, naming the bound, with nothing of it left: its time, its folder, its /tmp, what it says, its memory, a file it makes" {
    local name last
    name=$(basename "$record" -win32.buildinfo)
    last="execute_process(COMMAND sh -ec [[cd \"\$1\" && %s]] sh \${CPACK_OUTPUT_FILE_PREFIX})"
    # Megabytes said, in lines of 1000 bytes, then a wait past its time.
    cat >"$BATS_TEST_TMPDIR/said.cmake" <<'EOF'
execute_process(COMMAND perl -e [[print "probe: " . ("x" x 992) . "\n" for 1 .. 9000; sleep 3600]])
EOF
    # Memory taken and written to, by a process alone, or by one with the
    # folders in memory nearly full: past the bound together, each within it.
    past_memory() {
        printf 'execute_process(COMMAND sh -c [[%s perl -e %s]])\nmessage(FATAL_ERROR "probe: past")\n' "$1" \
            "'my \$x = \"x\" x ($2 << 20); print \"probe: allocated\\n\"'"
    }
    past_memory "" 1536 >"$BATS_TEST_TMPDIR/memory.cmake"
    past_memory "head -c 500M /dev/zero >/build/big && head -c 250M /dev/zero >/tmp/big &&" 400 >"$BATS_TEST_TMPDIR/together.cmake"
    local memory="tools/rebuild: the build in the root went past its bound of 1024 MiB of memory, its processes' and its folders' together, and was stopped (what it said is above)"
    local failed="tools/rebuild: the build in the root failed (its output is above)"
    local -a cases=(
        # what the probe commit changes | its environment | tools/rebuild's options | what is said last, where
        # the run has a cgroup | and where it has none (- where only a cgroup bounds it) | the bytes of what it
        # said that are shown, where that is exact
        "printf 'execute_process(COMMAND sleep 3600)\\n' >probe.cmake||--timeout 2|tools/rebuild: the build in the root ran past its time limit of 2 seconds and was stopped (what it said is above; --timeout SECONDS gives it longer)||"
        "cp '$BATS_TEST_TMPDIR/said.cmake' probe.cmake||--timeout 5|tools/rebuild: the build in the root ran past its time limit of 5 seconds and was stopped (the start of what it said is above; --timeout SECONDS gives it longer)||65536"
        "printf 'execute_process(COMMAND sh -c \"head -c 600M /dev/zero >/build/big\")\\nmessage(FATAL_ERROR \"probe: full\")\\n' >probe.cmake|||tools/rebuild: the build in the root failed having filled its folder, /build, to its bound of 512 MiB (its output is above)||"
        "printf 'execute_process(COMMAND sh -c \"head -c 300M /dev/zero >/tmp/big\")\\nmessage(FATAL_ERROR \"probe: full\")\\n' >probe.cmake|||tools/rebuild: the build in the root failed having filled its /tmp to its bound of 256 MiB (its output is above)||"
        "printf 'string(REPEAT \"probe: words\\\\n\" 800000 words)\\nmessage(\"\${words}\")\\n' >probe.cmake|||tools/rebuild: the build in the root said more than its bound of 8 MiB and was not trusted (the start of what it said is above)||"
        "cp '$BATS_TEST_TMPDIR/memory.cmake' probe.cmake|||$memory|$failed|"
        "cp '$BATS_TEST_TMPDIR/memory.cmake' probe.cmake|ROOT_CGROUPS=$BATS_TEST_TMPDIR||$failed|$failed|"
        "cp '$BATS_TEST_TMPDIR/together.cmake' probe.cmake|||$memory|-|"
        "printf '$last\\n' 'truncate -s 65M constMemberArray.exe' >>cmake/reproducible-zip.cmake|||build/windows-x86/constMemberArray.exe is larger than 64 MiB||"
    )
    local case change environment options expected without shown builder
    for case in "${cases[@]}"; do
        IFS='|' read -r change environment options expected without shown <<<"$case"
        probe_commit "$change && if [ -e probe.cmake ]; then sed -i '1r probe.cmake' CMakeLists.txt && rm probe.cmake; fi"
        # shellcheck disable=SC2086 # the options, a word each
        run env $environment "$REBUILD" $options "$probe_record"
        # Without a cgroup, each process is bounded alone, and refused memory past it.
        if grep -qx "Its memory is bounded for each of its processes alone, as this machine gives it no cgroup of its own: 1024 MiB in the build, 3072 MiB in each other step, and /build and /tmp by their sizes" <<<"$output"; then
            [[ $without != - ]] || continue
            expected=${without:-$expected}
        fi
        [ "$status" -eq 2 ] || { echo "$change: status $status: ${output: -2000}" >&2; return 1; }
        [ "${lines[-1]}" = "$expected" ] || { echo "$change: ${output: -2000}" >&2; return 1; }
        ((${#output} < 1048576)) || { echo "$change: it showed ${#output} bytes of what the build said" >&2; return 1; }
        [[ $output != *"probe: allocated"* ]] || { echo "$change: it was given the memory it asked for" >&2; return 1; }
        grep -qx -e "Its memory is bounded by a cgroup of its own: 1024 MiB for the build, /build and /tmp included, and 3072 MiB for each other step" \
            -e "Its memory is bounded for each of its processes alone, as this machine gives it no cgroup of its own: 1024 MiB in the build, 3072 MiB in each other step, and /build and /tmp by their sizes" <<<"$output" ||
            { echo "$change: the way its memory is bounded is not said" >&2; return 1; }
        # What it said, shown as it was, but for the line break after the last line shown.
        [[ -z $shown ]] || [ "$(sed -n 's/^| //p' <<<"$output" | head -c -1 | wc -c)" -eq "$shown" ] ||
            { echo "$change: it showed $(sed -n 's/^| //p' <<<"$output" | wc -c) bytes of what the build said" >&2; return 1; }
        builder=$(confined_on <(printf '%s\n' "$output"))
        # shellcheck disable=SC2016 # expanded by eval, each time
        eventually 30 eval '! pgrep -u "$builder" >/dev/null' ||
            { echo "$change: a process of the build is left: $(pgrep -a -u "$builder")" >&2; return 1; }
        [ -z "$(ls -A "$TMPDIR")" ] || { echo "$change: left $(ls -A "$TMPDIR")" >&2; return 1; }
    done
}
