#!/usr/bin/env bats
# The hand-over to the command interpreter, made visible by a stand-in "pause"
# put first on PATH.

setup() {
    load helpers
    out="$BATS_TEST_TMPDIR/stdout"
    err="$BATS_TEST_TMPDIR/stderr"
    bin="$BATS_TEST_TMPDIR/bin"
    ran="$BATS_TEST_TMPDIR/pause-ran"
    mkdir -p "$bin"
}

# Puts a "pause" whose body is $1 first on PATH; it also leaves a mark in $ran.
stand_in_pause() {
    printf '#!/bin/sh\necho ran >>"%s"\n%s\n' "$ran" "$1" >"$bin/pause"
    chmod +x "$bin/pause"
}

@test "standard output holds the two lines, then what \"pause\" without arguments wrote" {
    stand_in_pause 'echo "pause: $# arguments"'
    PATH="$bin:$PATH" program >"$out"
    { expected_lines; echo "pause: 0 arguments"; } >"$BATS_TEST_TMPDIR/expected"
    cmp "$BATS_TEST_TMPDIR/expected" "$out"
}

@test "a command that is missing or fails still leaves both lines and exit status 0" {
    local -A cases=(
        [missing]=''
        [exits-with-3]='exit 3'
        [killed]='kill -KILL $$'
    )
    for name in "${!cases[@]}"; do
        rm -f "$bin/pause"
        [[ $name == missing ]] || stand_in_pause "${cases[$name]}"
        status=0
        PATH="$bin" program >"$out" 2>"$err" || status=$?
        [ "$status" -eq 0 ] || { echo "$name: exit status $status" >&2; return 1; }
        expected_lines | cmp - "$out" || { echo "$name: wrong output" >&2; return 1; }
    done
}

@test "standard input is left whole for the command" {
    stand_in_pause 'cat'
    printf 'a key\nand the rest\n' | PATH="$bin:$PATH" program >"$out"
    { expected_lines; printf 'a key\nand the rest\n'; } | cmp - "$out"
}

@test "a closed standard output is reported, the command still runs, and nothing crashes" {
    stand_in_pause 'echo "pause: $# arguments"'
    status=0
    PATH="$bin:$PATH" program >&- 2>"$err" || status=$?
    [ "$status" -eq 1 ]
    grep -q 'constMemberArray: cannot write to standard output' "$err"
    [ "$(cat "$ran")" = ran ]
}
