#!/usr/bin/env bats
# The release zip that users download, and the checksum they verify it with.

setup() {
    unpacked="$BATS_TEST_TMPDIR/unpacked"
    mkdir -p "$unpacked"
}

@test "the zip is named for the version and holds exactly the executable, README.md and LICENSE" {
    [ "$(basename "$RELEASE_ZIP")" = "constMemberArray-$VERSION-win32.zip" ]
    run "$CMAKE" -E tar tf "$RELEASE_ZIP"
    [ "$status" -eq 0 ]
    [ "$(sort <<<"$output")" = "$(printf '%s\n' LICENSE README.md constMemberArray.exe)" ]
    (cd "$unpacked" && "$CMAKE" -E tar xf "$RELEASE_ZIP")
    cmp "$PROGRAM" "$unpacked/constMemberArray.exe"
    cmp "$SOURCE_DIR/README.md" "$unpacked/README.md"
    cmp "$SOURCE_DIR/LICENSE" "$unpacked/LICENSE"
}

@test "the checksum file beside the zip verifies it, and fails a changed zip" {
    local name
    name=$(basename "$RELEASE_ZIP")
    cp "$RELEASE_ZIP" "$RELEASE_ZIP.sha256" "$BATS_TEST_TMPDIR"
    cd "$BATS_TEST_TMPDIR"
    [[ $(cat "$name.sha256") =~ ^[0-9a-f]{64}\ \ $name$ ]]
    sha256sum --check --strict "$name.sha256"
    printf 'x' >>"$name"
    run ! sha256sum --check --status "$name.sha256"
}
