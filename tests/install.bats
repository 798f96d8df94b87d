#!/usr/bin/env bats
# What `cmake --install` puts on a Linux machine.

setup() {
    load helpers
}

@test "install puts the program in bin and its README, changelog and licence in share/doc" {
    local prefix="$BATS_TEST_TMPDIR/prefix" file
    "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix"
    [ -x "$prefix/bin/constMemberArray" ]
    for file in README.md CHANGELOG.md LICENSE; do
        cmp "$SOURCE_DIR/$file" "$prefix/share/doc/constMemberArray/$file"
    done
    run "$prefix/bin/constMemberArray" </dev/null
    [ "${lines[0]}" = "Test object array: i : 0, j : 1, k : 2" ]
}

@test "a release build installs the program without its symbol table" {
    [[ $BUILD_TYPE == Release ]] || skip "a $BUILD_TYPE build keeps its symbols"
    "$CMAKE" --install "$BUILD_DIR" --prefix "$BATS_TEST_TMPDIR/prefix"
    run "$READELF" --section-headers "$BATS_TEST_TMPDIR/prefix/bin/constMemberArray"
    [ "$status" -eq 0 ]
    [[ $output != *.symtab* ]]
}
