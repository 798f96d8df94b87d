#!/usr/bin/env bats
# What CI runs, .ci/run, with a stand-in tools/check: how it ends, and what
# it leaves of git's configuration.

setup() {
    export LC_ALL=C.UTF-8
    checkout="$BATS_TEST_TMPDIR/checkout"
    mkdir -p "$checkout/.ci" "$checkout/tools"
    cp "$BATS_TEST_DIRNAME/../.ci/run" "$checkout/.ci/run"
    git init -q "$checkout"
    # The stand-in says which checkouts git trusts while it runs, then ends
    # with the status it is given.
    cat >"$checkout/tools/check" <<'STANDIN'
#!/bin/sh
git config --get-all safe.directory >"$TRUSTED"
exit "$CHECK_STATUS"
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
    export GIT_CONFIG_SYSTEM="$BATS_TEST_TMPDIR/gitconfig" TRUSTED="$BATS_TEST_TMPDIR/trusted"
    mkdir -p "$HOME"
    : >"$GIT_CONFIG_SYSTEM"
}

# Every git configuration file there is, with its contents.
git_configuration() {
    find "$HOME" "$GIT_CONFIG_SYSTEM" "$checkout/.git/config" -type f -exec sh -c 'for f; do echo "== $f"; cat "$f"; done' sh {} +
}

@test ".ci/run ends with the status of tools/check, trusting the checkout for its own run only" {
    local before check_status
    before=$(git_configuration)
    for check_status in 0 1 3; do
        rm -f "$TRUSTED"
        run env CHECK_STATUS="$check_status" bash "$checkout/.ci/run" </dev/null
        [ "$status" -eq "$check_status" ] || { echo "tools/check ended with $check_status, .ci/run with $status" >&2; return 1; }
        [ "$(cat "$TRUSTED")" = "$checkout" ] || { echo "trusted while it ran: $(cat "$TRUSTED")" >&2; return 1; }
        [ "$(git_configuration)" = "$before" ] || { echo "git's configuration changed:" >&2; git_configuration >&2; return 1; }
        run git -C "$checkout" config --get-all safe.directory
        [ -z "$output" ] || { echo "still trusted after the run: $output" >&2; return 1; }
    done
}
