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
}

# A record that names a version the archive does not hold, so that a rebuild
# stops once it has read the archive.
unbuildable_record() {
    sed 's/^ \(zip\) (= .*)$/ \1 (= 0:0.0-absent)/' "$record" >"$BATS_TEST_TMPDIR/unbuildable.buildinfo"
    echo "$BATS_TEST_TMPDIR/unbuildable.buildinfo"
}

# What a user told to get subordinate ids from the files $1 and $2 is told
# to run: the ids advised, $3 and $4, are the first that no other user has.
ids() {
    echo "  subordinate ids for tester in $1 and $2 (as root: usermod --add-subuids $3 --add-subgids $4 tester, which docs/setup.md says how to undo)"
}

@test "a user without root is told each thing the root needs that the user lacks, and one who has them all goes on" {
    # The user, not root, whom the subordinate ids' files name or not.
    local bin="$BATS_TEST_TMPDIR/bin" without="$BATS_TEST_TMPDIR/without"
    mkdir -p "$bin"
    printf '#!/bin/sh\ncase "$*" in -un) echo tester ;; *) echo 4242 ;; esac\n' >"$bin/id"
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
Run it as root, or build with this machine's toolchain: $REBUILD --here $record
EOF
    done
    # With all of them, it goes on to read the archive, here one that cannot be read.
    run env PATH="$bin:$maps:$PATH" ROOT_SUBUID="$granted" ROOT_SUBGID="$granted" REFUSE_USER_NAMESPACE=0 \
        "$REBUILD" --mirror http://127.0.0.1:9/debian "$record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"apt could not read the archive's indexes"* ]]
}

@test "two rebuilds at once take turns with the archive's cache, the second waiting for the first, and both end with the right verdict" {
    # apt, which reads the archive into the cache, holds each run there until
    # the test lets it go, leaving a mark that it has started.
    local bin="$BATS_TEST_TMPDIR/bin" marks="$BATS_TEST_TMPDIR/marks" unbuildable
    mkdir -p "$bin" "$marks"
    cat >"$bin/apt-get" <<EOF
#!/bin/sh
case " \$* " in
    *" update "*)
        touch "$marks/started.\$\$"
        while [ ! -e "$marks/go" ]; do sleep 0.2; done ;;
esac
exec $(command -v apt-get) "\$@"
EOF
    chmod +x "$bin/apt-get"
    unbuildable=$(unbuildable_record)
    local first="$BATS_TEST_TMPDIR/first" second="$BATS_TEST_TMPDIR/second"
    PATH="$bin:$PATH" "$REBUILD" "$unbuildable" >"$first" 2>&1 </dev/null &
    local first_run=$!
    eventually 60 compgen -G "$marks/started.*" >/dev/null
    PATH="$bin:$PATH" "$REBUILD" "$unbuildable" >"$second" 2>&1 </dev/null &
    local second_run=$!
    eventually 60 grep -q "^Waiting for another run that uses " "$second" ||
        { echo "the second did not wait: $(cat "$second")" >&2; touch "$marks/go"; return 1; }
    [ "$(compgen -G "$marks/started.*" | wc -l)" -eq 1 ] || { touch "$marks/go"; return 1; }
    touch "$marks/go"
    local -A pids=([first]=$first_run [second]=$second_run)
    local which run_status
    for which in first second; do
        run_status=0
        wait "${pids[$which]}" || run_status=$?
        cat "$BATS_TEST_TMPDIR/$which"
        [ "$run_status" -eq 2 ]
        grep -q "no longer holds these recorded versions:" "$BATS_TEST_TMPDIR/$which"
        grep -qx "  zip 0:0.0-absent" "$BATS_TEST_TMPDIR/$which"
    done
}

# A commit of the release's checkout whose configure step reports, from
# inside the build, its user, the network devices it has and the processes it
# sees, then fails; and a record naming it. Sets probe_record.
probe() {
    local probe="$BATS_TEST_TMPDIR/probe"
    git clone -q "$CHECKOUT" "$probe"
    cat >"$BATS_TEST_TMPDIR/seen.cmake" <<'EOF'
execute_process(COMMAND sh -c [[
  echo "probe: user $(id -u)"
  echo "probe: network devices: $(awk 'NR > 2 { sub(":", "", $1); printf "%s ", $1 }' /proc/net/dev)"
  for process in /proc/[0-9]*; do echo "probe: process: $(tr '\0' ' ' <"$process/cmdline")"; done
]])
message(FATAL_ERROR "probe: the configure step fails here")
EOF
    sed -i "1r $BATS_TEST_TMPDIR/seen.cmake" "$probe/CMakeLists.txt"
    commit_all "$probe" "a probe"
    probe_record="$BATS_TEST_TMPDIR/probe.buildinfo"
    sed "s/^Commit: .*/Commit: $(git -C "$probe" rev-parse HEAD)/" "$record" >"$probe_record"
    REBUILD=$probe/tools/rebuild
    # A process of this machine's that the build must not see.
    bash -c 'exec -a "host-process-$$" sleep 600' &
    marker=$!
}

# assert_sandboxed_and_said_why <status> <output>: fails unless a rebuild of
# the probe that ended so shows its build as one that ran without privileges,
# network or sight of this machine's processes, and failed saying why.
assert_sandboxed_and_said_why() {
    local said=$2
    echo "$said"
    [ "$1" -eq 2 ]
    [[ $said == *"probe: the configure step fails here"* ]]
    [[ $said == *"the root could not be made, or the build in it failed"* ]]
    grep -qx "probe: user 65534" <<<"$said"
    grep -qx "probe: network devices: lo " <<<"$said"
    grep -q "^probe: process: " <<<"$said"
    [[ $said != *"host-process-$marker"* ]]
}

@test "the build in the root runs as a user without privileges, with no network, seeing none of this machine's processes, and a build that fails says why, as with --here" {
    probe
    run "$REBUILD" "$probe_record"
    assert_sandboxed_and_said_why "$status" "$output"
    run "$REBUILD" --here "$probe_record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"probe: the configure step fails here"* ]]
    [ "${lines[-1]}" = "tools/rebuild: the build failed (its output is above)" ]
}

@test "made by a user with subordinate ids, the build in the root runs as a user without privileges, with no network, seeing none of this machine's processes" {
    # A user of the test's own, 64242, granted subordinate ids in files bound
    # over the machine's in a mount namespace of the test's: the machine's
    # own are left as they are.
    is_root || skip "only root can make a user with subordinate ids for the test"
    local first=200000 count=65536
    awk -v need=$((first + count)) '$1 == 0 && $2 == 0 && $3 >= need { found = 1 } END { exit !found }' /proc/self/uid_map ||
        skip "this machine has no ids to give a user namespace (uid_map: $(tr -s ' ' </proc/self/uid_map))"
    command -v newuidmap >/dev/null || skip "newuidmap is not installed: run tools/setup rebuild"
    probe
    local home="$BATS_TEST_TMPDIR/user" etc="$BATS_TEST_TMPDIR/etc"
    mkdir -p "$home/tmp" "$etc"
    cp /etc/passwd /etc/group "$etc"
    echo "tester:x:64242:64242::$home:/bin/sh" >>"$etc/passwd"
    echo "tester:x:64242:" >>"$etc/group"
    echo "tester:$first:$count" >"$etc/subuid"
    cp "$etc/subuid" "$etc/subgid"
    # The archive's cache, as root has read it, saves the download.
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/constMemberArray/debian/trixie-amd64
    mkdir -p "$home/.cache/constMemberArray/debian"
    [[ ! -d $cache ]] || cp -a "$cache" "$home/.cache/constMemberArray/debian/"
    cp -a "$(dirname "$REBUILD")/.." "$home/checkout"
    cp "$probe_record" "$home"
    chown -R 64242:64242 "$home"
    # Every folder up to it may be passed through.
    local dir=$home
    while [[ $dir != "$BATS_RUN_TMPDIR" && $dir != / ]]; do
        dir=$(dirname "$dir")
        chmod a+x "$dir"
    done
    # shellcheck disable=SC2016 # the inner shell's own arguments
    run unshare --mount --propagation private sh -c '
        for file in passwd group subuid subgid; do mount --bind "$1/$file" "/etc/$file"; done
        shift
        exec setpriv --reuid=64242 --regid=64242 --clear-groups "$@"' sh "$etc" \
        env -i PATH="$PATH" HOME="$home" TMPDIR="$home/tmp" LC_ALL=C.UTF-8 \
        "$home/checkout/tools/rebuild" "$home/$(basename "$probe_record")"
    assert_sandboxed_and_said_why "$status" "$output"
}
