#!/usr/bin/env bats
# What the program prints and how it ends, the same on every target.

setup() {
    load helpers
    out="$BATS_TEST_TMPDIR/stdout"
    err="$BATS_TEST_TMPDIR/stderr"
    # Something for a command interpreter without its own "pause" to run.
    mkdir -p "$BATS_TEST_TMPDIR/bin"
    printf '#!/bin/sh\necho "pause ran"\n' >"$BATS_TEST_TMPDIR/bin/pause"
    chmod +x "$BATS_TEST_TMPDIR/bin/pause"
    PATH="$BATS_TEST_TMPDIR/bin:$PATH"
}

@test "standard output starts with exactly the two lines, and the command's output follows them" {
    status=0
    program >"$out" 2>"$err" <<<"" || status=$?
    [ "$status" -eq 0 ]
    assert_starts_with_lines "$out"
    [ "$(wc -c <"$out")" -gt "$(expected_lines | wc -c)" ]
}

@test "command-line arguments change nothing" {
    program >"$out" <<<""
    program first "two words" -x /? -- >"$out.with-arguments" <<<""
    cmp "$out" "$out.with-arguments"
}

@test "a write failure on standard output is reported and fails the run" {
    status=0
    program >/dev/full 2>"$err" <<<"" || status=$?
    [ "$status" -eq 1 ]
    grep -q 'constMemberArray: cannot write to standard output' "$err"
}
