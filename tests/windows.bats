#!/usr/bin/env bats
# The Windows executable, run under a Windows command interpreter.

setup() {
    load helpers
    out="$BATS_TEST_TMPDIR/stdout"
}

# A program left waiting by a failed test would keep the prefix's Wine server,
# and so the next run's set-up of the prefix, waiting until its time is up.
teardown() {
    [[ ! -s $BATS_TEST_TMPDIR/started ]] || kill "$(cat "$BATS_TEST_TMPDIR/started")" 2>/dev/null || true
}

# Whether cmd has prompted for a key, or the program has ended.
prompted_or_ended() { grep -q 'Press any key' "$out" 2>/dev/null || [[ -e $ended ]]; }

# start <command>...: starts the command in the background with its standard
# output in $out, and its standard input a pipe that press() writes to; its
# exit status goes to $ended when it ends. Returns once cmd has prompted for a
# key, and fails if it never does or the program ends without waiting.
start() {
    local keys="$BATS_TEST_TMPDIR/keys"
    ended="$BATS_TEST_TMPDIR/ended"
    mkfifo "$keys"
    # Open for reading and writing, so that opening it waits for no other end,
    # and the program sees no end of input before the key.
    exec {writer}<>"$keys"
    # The program gets neither that end nor bats' own output, so that a program
    # left waiting by a failed test ends with the test instead of holding bats.
    {
        timeout -k 5 300 "$@" <"$keys" >"$out" {writer}>&- &
        echo $! >"$BATS_TEST_TMPDIR/started"
        wait $!
        echo $? >"$ended"
    } 3>&- &
    # However slowly Wine starts on a busy machine, the prompt comes before the key.
    eventually 120 prompted_or_ended || { echo "neither a prompt nor an end after 120 s" >&2; return 1; }
    [ ! -e "$ended" ] || { echo "the program ended without waiting for a key" >&2; od -c "$out" >&2; return 1; }
}

# press <keys>: sends the keys, and fails unless the program then ends with status 0.
press() {
    printf '%s' "$1" >&"$writer"
    eventually 120 test -s "$ended" || { echo "no end 120 s after the key" >&2; return 1; }
    [ "$(cat "$ended")" -eq 0 ]
}

@test "\"pause\" prompts after both lines, waits for a key, and ends once one comes" {
    start "$EMULATOR" "$PROGRAM"
    assert_starts_with_lines "$out"
    sleep 3
    [ ! -e "$ended" ] || { echo "the program ended before a key came" >&2; return 1; }
    press $'x\r\n'
}

@test "in a terminal, a person sees the two lines and the prompt, and one key without Enter ends it" {
    local command
    printf -v command '%q ' "$EMULATOR" "$PROGRAM"
    # script hands the line to $SHELL, and %q quotes for bash.
    start env SHELL="$BASH" script -qfec "$command" /dev/null
    # What the terminal shows: Wine draws each character between escape codes
    # that hide and show the cursor, and moves the cursor over a blank rather
    # than writing one.
    local screen
    screen=$(sed -e 's/\x1b\[?25[hl]//g; s/\x1b\[K//g; s/\x1b\[1\?C/ /g' -e 's/\r//g' "$out")
    echo "the terminal shows:"$'\n'"$screen"
    [ "$(sed -n 1p <<<"$screen")" = "Test object array: i : 0, j : 1, k : 2" ]
    [ "$(sed -n 2p <<<"$screen")" = "Test object array: i : -3, j : 5, k : -73" ]
    [[ $(sed -n 3p <<<"$screen") == "Press any key to continue"* ]]
    press x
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
