#!/usr/bin/env bats
# The Windows executable, run under a Windows command interpreter.

setup() {
    load helpers
    out="$BATS_TEST_TMPDIR/stdout"
}

@test "\"pause\" prompts after both lines and waits for a key" {
    local delay=3 shown ended
    # The key goes in $delay seconds after the output appears; a program that
    # ends sooner did not wait for it. Wine's start-up time varies, hence
    # polling rather than a fixed head start.
    # shellcheck disable=SC2094 # reading the output while it is written is the point
    {
        for _ in $(seq 600); do
            [[ -s $out ]] && break
            sleep 0.2
        done
        date +%s >"$BATS_TEST_TMPDIR/shown"
        sleep "$delay"
        cp "$out" "$BATS_TEST_TMPDIR/before-key"
        printf 'x\r\n'
    } | {
        program >"$out"
        date +%s >"$BATS_TEST_TMPDIR/ended"
    }
    shown=$(cat "$BATS_TEST_TMPDIR/shown")
    ended=$(cat "$BATS_TEST_TMPDIR/ended")
    [ $((ended - shown)) -ge "$delay" ]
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
