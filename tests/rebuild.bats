#!/usr/bin/env bats
# tools/rebuild: a release checked by building it again from its record, in a
# root made from the record or with this machine's toolchain.

# One release for all the tests, packed as a maintainer packs one, from a
# checkout of its own whose last commit holds the tree as it is, edited or
# not. It is dated a day after that commit, as SOURCE_DATE_EPOCH allows; then
# the checkout moves on with a change that reaches the zip. Only the recorded
# commit, built and packed with the recorded time, gives the recorded bytes.
setup_file() {
    load helpers
    export CHECKOUT="$BATS_FILE_TMPDIR/checkout" RELEASE="$BATS_FILE_TMPDIR/release"
    copy_sources "$CHECKOUT"
    commit "the tree as it is"
    local epoch
    epoch=$(($(git -C "$CHECKOUT" log -1 --format=%ct) + 86400))
    (cd "$CHECKOUT" && cmake --preset windows-x86 -DBUILD_TESTING=OFF && cmake --build --preset windows-x86 &&
        SOURCE_DATE_EPOCH=$epoch cpack --preset windows-x86) >"$BATS_FILE_TMPDIR/pack.log" 2>&1 ||
        { cat "$BATS_FILE_TMPDIR/pack.log" >&3; return 1; }
    mkdir -p "$RELEASE"
    cp "$CHECKOUT"/build/windows-x86/constMemberArray{.exe,-*.zip,-*.buildinfo} "$RELEASE"
    rm -rf "$CHECKOUT/build"
    echo "A change after the release." >>"$CHECKOUT/README.md"
    commit "after the release"
    export RECORD
    RECORD=$(echo "$RELEASE"/*.buildinfo)
}

commit() {
    git -C "$CHECKOUT" add -A
    GIT_CONFIG_GLOBAL=/dev/null git -C "$CHECKOUT" -c user.name=Tester -c user.email=tester@example.invalid \
        commit -q --allow-empty --no-verify -m "$1"
}

setup() {
    load helpers
    REBUILD=$CHECKOUT/tools/rebuild
    export TMPDIR="$BATS_TEST_TMPDIR/tmp"
    mkdir -p "$TMPDIR"
    changed="$BATS_TEST_TMPDIR/$(basename "$RECORD")"
}

# What the checkout holds, to hold against after a rebuild.
checkout_state() {
    git -C "$CHECKOUT" rev-parse HEAD
    git -C "$CHECKOUT" status --porcelain --untracked-files=all --ignored
}

# Fails unless the rebuild in $output found both files identical and left the
# checkout and the temporary folder as they were ($1).
assert_identical_and_clean() {
    [[ $output == *"constMemberArray.exe: identical to the record"* ]]
    [[ $output == *"$(basename "$RECORD" .buildinfo).zip: identical to the record"* ]]
    [ "$(checkout_state)" = "$1" ]
    [ -z "$(ls -A "$TMPDIR")" ] || { echo "left behind: $(ls -A "$TMPDIR")" >&2; return 1; }
}

@test "in a root made from its record, the release rebuilds identical, though the checkout has moved on and the release is not dated by its commit" {
    local before
    before=$(checkout_state)
    run "$REBUILD" "$RECORD"
    echo "$output"
    # A machine whose toolchain is older than the archive's packs a release
    # that only a snapshot archive can rebuild.
    if [[ $status -eq 2 && $output == *"no longer holds"* && ${CI:-} != true ]]; then
        skip "this machine's toolchain is older than the archive's: apt-get upgrade, then pack again"
    fi
    [ "$status" -eq 0 ]
    [[ $output == *"in a Debian $(sed -n 's/^Build-Codename: //p' "$RECORD") root"* ]]
    [[ $output == *"$(basename "$RECORD" .buildinfo).zip beside the record: identical to the record"* ]]
    assert_identical_and_clean "$before"
}

@test "with --here, this machine's toolchain rebuilds it, naming each package whose version is not the recorded one, and the bytes alone decide" {
    # The last package's version changed, and a package added that is not
    # installed: both are named, and neither changes a byte.
    local last
    read -r last _ < <(sed -n 's/^ \([^ ]*\) (= \(.*\))$/\1 \2/p' "$RECORD")
    [ -n "$last" ] || { echo "no last package line in the record" >&2; cat "$RECORD" >&2; return 1; }
    sed "s/^ $last (= .*)$/ not-a-package (= 1.0),\n $last (= 0:0.0-other)/" "$RECORD" >"$changed"
    local before
    before=$(checkout_state)
    run "$REBUILD" --here "$changed"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"  $last: recorded 0:0.0-other, installed $(dpkg-query -W -f='${Version}' "$last")"$'\n'* ]]
    [[ $output == *"  not-a-package: recorded 1.0, installed not installed"$'\n'* ]]
    assert_identical_and_clean "$before"
}

@test "a record whose executable is not this build's, or a zip beside it that is not the recorded one, fails the check, naming the file" {
    local zeros=0000000000000000000000000000000000000000000000000000000000000000 zip
    zip=$(basename "$RECORD" .buildinfo).zip
    sed "s/^ [0-9a-f]\{64\} \([0-9]* constMemberArray\.exe\)$/ $zeros \1/" "$RECORD" >"$changed"
    { cat "$RELEASE/$zip"; echo "appended"; } >"$BATS_TEST_TMPDIR/$zip"
    run "$REBUILD" --here "$changed"
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"constMemberArray.exe: DIFFERS: the record has $zeros, this build "* ]]
    [[ $output == *"$zip: identical to the record"* ]]
    [[ $output == *"$zip beside the record: DIFFERS: the record has "* ]]
}

@test "a record that cannot be rebuilt is refused, saying why, before anything is downloaded or built" {
    local last
    last=$(sed -n 's/^ \([^ ]*\) (= .*)$/\1/p' "$RECORD")
    local -a cases=(
        # options | change to the record | what tools/rebuild says
        "--here|s/^Format: .*/Format: 2.0/|of format '2.0'"
        "--here|s/^Commit: .*/Commit: 0123456789abcdef0123456789abcdef01234567/|commit 0123456789abcdef0123456789abcdef01234567 is not in the checkout"
        "--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: yes/|packed from uncommitted changes"
        "--here|/^Checksums-Sha256:/,\$d|is not a release record"
        "|/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:$/& unknown: there is no dpkg on the build machine/|tools/rebuild --here"
        "|s/^Build-Release: .*/Build-Release: Ubuntu 24.04 LTS/|only of a Debian release"
        "|s/^ $last (= .*)$/ $last (= 0:0.0-absent)/|no longer holds these recorded versions:"$'\n'"  $last 0:0.0-absent"$'\n'
        "--mirror http://127.0.0.1:9/debian|s/^Format/Format/|apt could not read the archive's indexes"
    )
    # Building starts with cmake, and a root with mmdebstrap: these leave a
    # mark, whatever the script cleans up after itself.
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built" tool
    mkdir -p "$bin"
    for tool in cmake mmdebstrap; do
        printf '#!/bin/sh\necho %s >>"%s"\nexit 1\n' "$tool" "$built" >"$bin/$tool"
        chmod +x "$bin/$tool"
    done
    local case options change expected
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' options change expected <<<"$case" || true
        expected=${expected%$'\n'}
        sed "$change" "$RECORD" >"$changed"
        # shellcheck disable=SC2086 # the options, a word each
        run env PATH="$bin:$PATH" "$REBUILD" $options "$changed"
        [ "$status" -eq 2 ] || { echo "$case: status $status: $output" >&2; return 1; }
        [[ $output == *"$expected"* ]] || { echo "$case: $output" >&2; return 1; }
        [ ! -e "$built" ] || { echo "$case: $(cat "$built") was run" >&2; return 1; }
        [ -z "$(ls -A "$TMPDIR")" ] || { echo "$case: built in $TMPDIR" >&2; return 1; }
    done
    run "$REBUILD" "$BATS_TEST_TMPDIR/no-such.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"cannot read the record"* ]]
}

@test "a user without root and without subordinate ids is told what is missing, and nothing is built" {
    # A user that is not root, whom /etc/subuid does not name.
    local bin="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$bin"
    printf '#!/bin/sh\ncase "$*" in -un) echo not-a-user-here ;; *) echo 4242 ;; esac\n' >"$bin/id"
    printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$BATS_TEST_TMPDIR/built" >"$bin/mmdebstrap"
    chmod +x "$bin/id" "$bin/mmdebstrap"
    run env PATH="$bin:$PATH" "$REBUILD" "$RECORD"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"subordinate ids for not-a-user-here in /etc/subuid and /etc/subgid"* ]]
    [[ $output == *"Run it as root, or build with this machine's toolchain: tools/rebuild --here"* ]]
    [ ! -e "$BATS_TEST_TMPDIR/built" ]
}

@test "--help and -h print the usage and succeed; an unknown option is a usage error" {
    local option
    for option in --help -h; do
        output=$("$REBUILD" "$option" 2>/dev/null) || { echo "$option: status $?" >&2; return 1; }
        [[ $output == "usage: tools/rebuild [--here] [--mirror URL] [--security-mirror URL] RECORD"$'\n'* ]]
    done
    run "$REBUILD" --hier "$RECORD"
    [ "$status" -eq 2 ]
    [[ $output == *"unknown option --hier"*"usage: tools/rebuild"* ]]
}
