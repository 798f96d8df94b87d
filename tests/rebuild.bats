#!/usr/bin/env bats
# tools/rebuild: a release checked by building it again from its record.

setup() {
    load helpers
    export TMPDIR="$BATS_TEST_TMPDIR/tmp"
    mkdir -p "$TMPDIR"
    changed="$BATS_TEST_TMPDIR/$(basename "$RECORD")"
}

# Fails unless the release and its record are there.
release_is_there() {
    [[ -s $RECORD && -s $RELEASE_ZIP ]] ||
        { echo "no release record at $RECORD: make it with cpack --preset windows-x86" >&2; return 1; }
}

# Skips where the release was packed from uncommitted changes, which no
# commit holds: there is nothing to rebuild it from.
release_is_committed() {
    release_is_there
    grep -qx 'Uncommitted-Changes: no' "$RECORD" ||
        skip "the release was packed from uncommitted changes: commit them and pack again"
}

# What the checkout and its build folder hold, to hold against after a rebuild.
checkout_state() {
    git -C "$SOURCE_DIR" status --porcelain --untracked-files=all
    sha256sum "$PROGRAM" "$RELEASE_ZIP" "$RECORD"
}

@test "the release just packed rebuilds identical, and the checkout and its build folder stay as they were" {
    release_is_committed
    local before
    before=$(checkout_state)
    run "$REBUILD" "$RECORD"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"constMemberArray.exe: identical to the record"* ]]
    [[ $output == *"$(basename "$RELEASE_ZIP"): identical to the record"* ]]
    [ "$(checkout_state)" = "$before" ]
    [ -z "$(ls -A "$TMPDIR")" ] || { echo "left behind: $(ls -A "$TMPDIR")" >&2; return 1; }
}

@test "a record whose executable is not this build's fails the check, naming the file that differs" {
    release_is_committed
    local zeros=0000000000000000000000000000000000000000000000000000000000000000
    sed "s/^ [0-9a-f]\{64\} \([0-9]* constMemberArray\.exe\)$/ $zeros \1/" "$RECORD" >"$changed"
    run "$REBUILD" "$changed"
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"constMemberArray.exe: DIFFERS: the record has $zeros, this build "* ]]
    [[ $output == *"$(basename "$RELEASE_ZIP"): identical to the record"* ]]
}

@test "a record that cannot be rebuilt here is refused, saying why, and nothing is built" {
    release_is_there
    # Each case changes the record the release came with, made to look
    # committed: the rest of it must be rebuildable.
    local package version
    read -r package version < <(sed -n 's/^ \(g++-mingw-w64-i686[^ ]*\) (= \(.*\)),\{0,1\}$/\1 \2/p' "$RECORD")
    [ -n "$package" ] || { echo "the record names no compiler package" >&2; cat "$RECORD" >&2; return 1; }
    local -a cases=(
        # change to the record | what tools/rebuild says
        "s/^ $package (= [^)]*)/ $package (= 1:0.0-other)/|$package: recorded 1:0.0-other, installed $version"
        "s/^Commit: .*/Commit: 0123456789abcdef0123456789abcdef01234567/|commit 0123456789abcdef0123456789abcdef01234567 is not in the checkout"
        "s/^Uncommitted-Changes: .*/Uncommitted-Changes: yes/|packed from uncommitted changes"
        "/^Checksums-Sha256:/,\$d|is not a release record"
    )
    # A build would start with cmake: this one leaves a mark, whatever the
    # script cleans up after itself.
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    mkdir -p "$bin"
    printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$built" >"$bin/cmake"
    chmod +x "$bin/cmake"
    local case change expected
    for case in "${cases[@]}"; do
        IFS='|' read -r change expected <<<"$case"
        sed "s/^Uncommitted-Changes: .*/Uncommitted-Changes: no/; $change" "$RECORD" >"$changed"
        run env PATH="$bin:$PATH" "$REBUILD" "$changed"
        [ "$status" -eq 2 ] || { echo "$change: status $status: $output" >&2; return 1; }
        [[ $output == *"$expected"* ]] || { echo "$change: $output" >&2; return 1; }
        [ ! -e "$built" ] || { echo "$change: cmake was run" >&2; return 1; }
        [ -z "$(ls -A "$TMPDIR")" ] || { echo "$change: built in $TMPDIR" >&2; return 1; }
    done
    run "$REBUILD" "$BATS_TEST_TMPDIR/no-such.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"cannot read the record"* ]]
}
