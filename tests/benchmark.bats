#!/usr/bin/env bats
# tools/benchmark with stand-ins for the build and the tools it times: what
# it runs, how often and where, and what it prints. The times themselves are
# the machine's business, not a test's.

setup() {
    export LC_ALL=C.UTF-8
    checkout="$BATS_TEST_TMPDIR/checkout"
    mkdir -p "$checkout/tools"
    cp "$BATS_TEST_DIRNAME/../tools/benchmark" "$checkout/tools/"
    # Each stand-in notes where it ran, and how; tools/release writes a
    # record, which tools/rebuild must be given.
    export RAN="$BATS_TEST_TMPDIR/ran" bin="$BATS_TEST_TMPDIR/bin"
    mkdir -p "$bin"
    local tool
    # shellcheck disable=SC2016 # the stand-ins' own variables
    for tool in cmake cpack; do
        printf '#!/bin/sh\necho "%s $*" >>"$RAN"\n' "$tool" >"$bin/$tool"
    done
    # shellcheck disable=SC2016 # the stand-ins' own variables
    printf '#!/bin/sh\necho "release in $PWD" >>"$RAN"\nmkdir -p dist\necho record >dist/x-win32.buildinfo\n' >"$checkout/tools/release"
    # shellcheck disable=SC2016 # the stand-ins' own variables
    printf '#!/bin/sh\necho "rebuild $*" >>"$RAN"\nexit "${REBUILD_STATUS:-0}"\n' >"$checkout/tools/rebuild"
    chmod +x "$bin"/* "$checkout/tools"/*
    git -C "$checkout" init -q
    git -C "$checkout" add -A
    GIT_CONFIG_GLOBAL=/dev/null git -C "$checkout" -c user.name=Tester -c user.email=tester@example.invalid commit -q -m tools
}

@test "it runs the build, tools/release and tools/rebuild of its record once warm and then the number of runs asked, in a clone of HEAD, and prints each best time and the tools' ratios to the build's" {
    run env PATH="$bin:$PATH" "$checkout/tools/benchmark" --runs 3
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(grep -c '^cmake --preset windows-x86 -DBUILD_TESTING=OFF$' "$RAN")" -eq 4 ]
    [ "$(grep -c '^cmake --build --preset windows-x86$' "$RAN")" -eq 4 ]
    [ "$(grep -c '^cpack --preset windows-x86$' "$RAN")" -eq 4 ]
    [ "$(grep -c '^rebuild dist/x-win32.buildinfo$' "$RAN")" -eq 4 ]
    # Each release in a clone, never in the checkout, which is left as it was.
    [ "$(grep -c '^release in ' "$RAN")" -eq 4 ]
    ! grep -qx "release in $checkout" "$RAN" || return 1
    [ -z "$(git -C "$checkout" status --porcelain --ignored)" ]
    [ "${lines[0]}" = "Best of 3 warm runs each, of commit $(git -C "$checkout" rev-parse --short HEAD):" ]
    [[ ${lines[1]} =~ ^\ \ this\ machine\'s\ cross\ build\ and\ pack:\ +[0-9]+\.[0-9]{2}\ s$ ]]
    [[ ${lines[2]} =~ ^\ \ tools/release:\ +[0-9]+\.[0-9]{2}\ s,\ [0-9]+\.[0-9]{2}x\ the\ build$ ]]
    [[ ${lines[3]} =~ ^\ \ tools/rebuild\ of\ its\ record:\ +[0-9]+\.[0-9]{2}\ s,\ [0-9]+\.[0-9]{2}x\ the\ build$ ]]
}

@test "a step that fails stops it, naming the step, with its output; a number of runs that is no number is refused" {
    run env PATH="$bin:$PATH" REBUILD_STATUS=1 "$checkout/tools/benchmark" --runs 2
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "tools/benchmark: the rebuild step failed: tools/rebuild dist/*.buildinfo" ]
    local runs
    rm "$RAN"
    for runs in 0 two -1 ""; do
        run env PATH="$bin:$PATH" "$checkout/tools/benchmark" --runs "$runs"
        [ "$status" -eq 2 ] || { echo "--runs '$runs': status $status" >&2; return 1; }
        [[ $output == *"--runs needs a number of runs"* ]]
    done
    [ ! -e "$RAN" ]
}
