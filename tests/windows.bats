#!/usr/bin/env bats
# The Windows executable, run under a Windows command interpreter.

setup() {
    load helpers
    out="$BATS_TEST_TMPDIR/stdout"
}

@test "\"pause\" prompts after both lines and waits for a key" {
    local delay=3 lines_out ended
    # The key goes in only once both lines have been out for $delay seconds, so
    # an earlier end means the command did not wait. Wine's start-up time
    # varies, hence polling rather than a fixed head start.
    # shellcheck disable=SC2094 # reading the output while it is written is the point
    {
        for _ in $(seq 600); do
            [[ -s $out ]] && break
            sleep 0.2
        done
        date +%s >"$BATS_TEST_TMPDIR/lines-out"
        sleep "$delay"
        cp "$out" "$BATS_TEST_TMPDIR/before-key"
        printf 'x\r\n'
    } | program >"$out"
    ended=$(date +%s)
    lines_out=$(cat "$BATS_TEST_TMPDIR/lines-out")
    [ $((ended - lines_out)) -ge "$delay" ]
    assert_starts_with_lines "$BATS_TEST_TMPDIR/before-key"
    grep -q 'Press any key' "$BATS_TEST_TMPDIR/before-key"
}

@test "the executable is a stripped 32-bit console program that needs only Windows' own DLLs" {
    run "$OBJDUMP" -p "$PROGRAM"
    [ "$status" -eq 0 ]
    [[ $output == *"file format pei-i386"* ]]
    [[ $output == *"(PE32)"* ]]
    [[ $output == *"(Windows CUI)"* ]]
    [[ $output == *"symbols stripped"* ]]
    local dll
    while read -r dll; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll) ;;
            *) echo "imports $dll, which a clean Windows does not have" >&2; return 1 ;;
        esac
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$output")
}
