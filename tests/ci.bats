#!/usr/bin/env bats
# What CI runs, .ci/run, with a stand-in tools/check: how it ends, what it
# leaves of git's configuration, and that it checks the source archive that
# the tests released too.

setup() {
    export LC_ALL=C.UTF-8
    checkout="$BATS_TEST_TMPDIR/checkout"
    mkdir -p "$checkout/.ci" "$checkout/tools"
    cp "$BATS_TEST_DIRNAME/../.ci/run" "$checkout/.ci/run"
    git init -q "$checkout"
    # The stand-in says where it ran, whether with git history, and which
    # checkouts git trusted then. In the checkout it releases a source
    # archive holding itself, as the tests do, unless it fails; and it ends
    # with the status it is given there, and in the source archive.
    cat >"$checkout/tools/check" <<'STANDIN'
#!/bin/sh
history=without
[ ! -e .git ] || history=with
echo "$PWD, $history history, trusting: $(git config --get-all safe.directory)" >>"$RAN"
[ "$history" = with ] || exit "$ARCHIVE_CHECK_STATUS"
[ "$CHECK_STATUS" = 0 ] || exit "$CHECK_STATUS"
dist=build/windows-x86/tests/release/checkout/dist
mkdir -p "$dist" staging/constMemberArray-9.9.9/tools
cp tools/check staging/constMemberArray-9.9.9/tools/
tar -czf "$dist/constMemberArray-9.9.9.tar.gz" -C staging constMemberArray-9.9.9
STANDIN
    chmod +x "$checkout/tools/check"
    # Trust given to the run of these tests (by CI's own .ci/run, say) is not
    # the trust of the run under test.
    local variable
    for variable in GIT_CONFIG_PARAMETERS "${!GIT_CONFIG_@}"; do
        unset "$variable"
    done
    # Every git configuration file a run could write to is one of the test's.
    export HOME="$BATS_TEST_TMPDIR/home" XDG_CONFIG_HOME="$BATS_TEST_TMPDIR/home/.config"
    export GIT_CONFIG_SYSTEM="$BATS_TEST_TMPDIR/gitconfig" RAN="$BATS_TEST_TMPDIR/ran"
    export TMPDIR="$BATS_TEST_TMPDIR/tmp"
    mkdir -p "$HOME" "$TMPDIR"
    : >"$GIT_CONFIG_SYSTEM"
}

# Every git configuration file there is, with its contents.
git_configuration() {
    find "$HOME" "$GIT_CONFIG_SYSTEM" "$checkout/.git/config" -type f -exec sh -c 'for f; do echo "== $f"; cat "$f"; done' sh {} +
}

@test ".ci/run checks the checkout, trusting it for its own run only, then the source archive the tests released, unpacked outside it and removed once it passes, and ends with the status of the first check that fails" {
    local before case check_status archive_status expected
    before=$(git_configuration)
    for case in "0 0 0" "1 0 1" "3 0 3" "0 4 4"; do
        read -r check_status archive_status expected <<<"$case"
        rm -rf "$RAN" "$checkout/build" "$checkout/staging" "${TMPDIR:?}"/*
        run env CHECK_STATUS="$check_status" ARCHIVE_CHECK_STATUS="$archive_status" bash "$checkout/.ci/run" </dev/null
        [ "$status" -eq "$expected" ] || { echo "$case: .ci/run ended with $status: $output" >&2; return 1; }
        local ran="$checkout, with history, trusting: $checkout"
        # The unpacked archive, in a temporary folder of its own.
        # shellcheck disable=SC2125 # a pattern, matched below
        ((check_status != 0)) || ran+=$'\n'"$TMPDIR/"*"/constMemberArray-9.9.9, without history, trusting: $checkout"
        # shellcheck disable=SC2053 # the expected lines hold a pattern
        [[ $(cat "$RAN") == $ran ]] || { echo "$case: ran: $(cat "$RAN")" >&2; return 1; }
        [ "$(git_configuration)" = "$before" ] || { echo "git's configuration changed:" >&2; git_configuration >&2; return 1; }
        # What was unpacked is kept only where its check failed, saying where.
        if ((check_status == 0 && archive_status != 0)); then
            [[ $output == *".ci/run: the check of the source archive failed; it is left unpacked in $TMPDIR/"* ]] &&
                compgen -G "$TMPDIR/*/constMemberArray-9.9.9/tools/check" >/dev/null ||
                { echo "$case: the failed archive is not left, or not named: $output" >&2; return 1; }
        else
            [ -z "$(ls -A "$TMPDIR")" ] || { echo "$case: left in TMPDIR: $(ls -A "$TMPDIR")" >&2; return 1; }
        fi
        run git -C "$checkout" config --get-all safe.directory
        [ -z "$output" ] || { echo "still trusted after the run: $output" >&2; return 1; }
    done
}

@test ".ci/run fails, saying so, where the tests released no source archive" {
    printf '#!/bin/sh\nexit 0\n' >"$checkout/tools/check"
    run bash "$checkout/.ci/run" </dev/null
    [ "$status" -eq 1 ]
    [[ $output == *".ci/run: the tests released no one source archive"* ]]
}
