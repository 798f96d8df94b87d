#!/usr/bin/env bats
# The release, built again as a user builds it but with everything around the
# build changed that reprotest can change here, must come out the same, byte
# for byte: the executable, the zip and the record.

setup() {
    load helpers
}

@test "a build as a user makes it, in other surroundings and with the POSIX-threads compiler as the system's, gives the same executable, zip and record" {
    command -v reprotest >/dev/null || { echo "reprotest is not installed: run tools/setup windows" >&2; return 1; }
    # reprotest moves the second build to this locale, whether it exists or not.
    locale -a | grep -qix 'et_EE.utf-\?8' ||
        { echo "the et_EE.UTF-8 locale does not exist, so the build would not run in it: run tools/setup windows" >&2; return 1; }
    [[ -s $RELEASE_ZIP && -s $RECORD ]] ||
        { echo "no release at $RELEASE_ZIP: make it with cpack --preset windows-x86" >&2; return 1; }

    # The first build is the release the workflow made, laid out as reprotest
    # keeps a build's files.
    local control="$BATS_TEST_TMPDIR/control" artifacts=build/windows-x86
    mkdir -p "$control/source-root/$artifacts"
    cp "$PROGRAM" "$RELEASE_ZIP" "$RECORD" "$control/source-root/$artifacts"

    local sources="$BATS_TEST_TMPDIR/sources"
    copy_sources "$sources"

    # The compiler's plain name leads to its POSIX-threads variant, as where
    # that is the system's alternative, without touching this machine's.
    local posix="$BATS_TEST_TMPDIR/posix"
    mkdir -p "$posix"
    ln -s "$(command -v i686-w64-mingw32-g++-posix)" "$posix/i686-w64-mingw32-g++"

    # Every variation reprotest has, but those that need a second user
    # account (user_group) or FUSE (fileordering). Left to choose the clock
    # itself, reprotest does not fake it half of the time when the newest
    # source file is half a year old: the offset is given.
    local vary=-user_group,-fileordering,time.faketimes=+400days own_host=()
    local varied=(environment build_path kernel aslr num_cpus time home locales exec_path timezone
        umask domain_host)
    # reprotest names the build's host and domain from a user namespace of its
    # own, which a chroot or a container may forbid. Where a UTS namespace may
    # still be had without one, as root, the test names them the same way
    # around the whole run: the control build was made outside it.
    if ! unshare --user --map-root-user --uts true 2>/dev/null; then
        vary+=,-domain_host
        unset 'varied[-1]'
        if unshare --uts true 2>/dev/null; then
            # shellcheck disable=SC2016 # the inner shell's own arguments
            own_host=(unshare --uts sh -ec 'hostname reprotest-capture-hostname
                domainname reprotest-capture-domainname
                exec "$@"' -)
        else
            echo "# the host and domain name are not varied: this machine gives this user no namespace to vary them in" >&3
        fi
    fi
    # The build says which time it reads, where the test can see it.
    local clock="$BATS_TEST_TMPDIR/clock" started
    started=$(date +%s)
    run "${own_host[@]}" reprotest --verbosity 1 --vary="$vary" \
        --control-build "$control" --store-dir "$BATS_TEST_TMPDIR/store" \
        -c "PATH='$posix':\$PATH; date +%s >'$clock'; cmake --preset windows-x86 && cmake --build --preset windows-x86 && cpack --preset windows-x86" \
        "$sources" "$artifacts/$(basename "$PROGRAM") $artifacts/*.zip $artifacts/*.buildinfo" </dev/null
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"Reproduction successful"* ]]
    # What it says it varied.
    local variation
    for variation in "${varied[@]}"; do
        [[ $output == *"vary $variation,"* || $output == *"vary $variation"$'\n'* ]] ||
            { echo "not varied: $variation" >&2; return 1; }
    done
    [[ $output == *"LOCALE variation: LC_ALL = et_EE.UTF-8"* ]]
    # The build ran 400 days ahead, the offset asked for, not one reprotest
    # chose: its clock read a time 400 days after one while the test ran.
    local read_time finished ahead=$((400 * 86400))
    read_time=$(cat "$clock")
    finished=$(date +%s)
    echo "the build's clock read $read_time; the test ran from $started to $finished"
    ((read_time >= started + ahead && read_time <= finished + ahead))
}
