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

@test "the Wine prefix is the kind of Windows that WINEARCH asks for" {
    # A 32-bit process sees PROCESSOR_ARCHITEW6432 only under WoW64, that is,
    # on 64-bit Windows; on 32-bit Windows cmd leaves the unknown name as it is.
    local expected
    case ${WINEARCH:-} in
        win32) expected='x86 %PROCESSOR_ARCHITEW6432%' ;;
        win64) expected='x86 AMD64' ;;
        *) echo "WINEARCH is '${WINEARCH:-}', not win32 or win64" >&2; return 1 ;;
    esac
    run "$EMULATOR" cmd /c 'echo %PROCESSOR_ARCHITECTURE% %PROCESSOR_ARCHITEW6432%'
    echo "cmd said: $output"
    [ "$status" -eq 0 ]
    [ "${output%$'\r'}" = "$expected" ]
}
