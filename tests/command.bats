#!/usr/bin/env bats
# The hand-over to the command interpreter, made visible by a stand-in "pause"
# put first on PATH.

setup() {
    load helpers
    out="$BATS_TEST_TMPDIR/stdout"
    err="$BATS_TEST_TMPDIR/stderr"
    bin="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$bin"
}

# Puts a "pause" whose body is $1 in $bin, for PATH to find first.
stand_in_pause() {
    printf '#!/bin/sh\n%s\n' "$1" >"$bin/pause"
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

@test "a failed write is reported before the command runs, the command still runs, and the run fails" {
    # The report comes while a console is still open: after the command, the
    # window may already be gone.
    stand_in_pause 'echo "pause ran" >&2'
    printf 'constMemberArray: cannot write to standard output\npause ran\n' >"$BATS_TEST_TMPDIR/expected"
    local how
    for how in closed full; do
        status=0
        case $how in
            closed) PATH="$bin:$PATH" program >&- 2>"$err" || status=$? ;;
            full) PATH="$bin:$PATH" program >/dev/full 2>"$err" || status=$? ;;
        esac
        [ "$status" -eq 1 ] || { echo "$how: exit status $status" >&2; return 1; }
        cmp -s "$BATS_TEST_TMPDIR/expected" "$err" ||
            { echo "$how: standard error was:" >&2; cat "$err" >&2; return 1; }
    done
}
