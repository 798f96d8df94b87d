#!/usr/bin/env bats
# shellcheck disable=SC2154 # machine is set by machine(), in setup.bash
# tools/check on simulated Debian machines, with a stand-in cmake whose
# workflows pass or fail as each test says: the order of the workflows, when
# it stops, its last line and its exit status.

setup() {
    load setup
    local test="cmake ninja-build g++ clang libclang-rt-dev clang-tidy clang-format cppcheck bats shellcheck"
    local windows="g++-mingw-w64-i686 zip unzip git libxml2-utils wine wine32:i386 wine64"
    machine runs_i386=yes user=plain installed="$test $windows" architectures=i386
    # The workflow named in $FAILING_PRESET fails.
    cat >"$machine/bin/cmake" <<'EOF'
#!/bin/sh
echo "cmake $*" >>"$FAKE_DEBIAN/transcript"
[ "$3" != "${FAILING_PRESET:-}" ]
EOF
    chmod +x "$machine/bin/cmake"
}

# Runs tools/check with the environment given, and keeps of its transcript the
# workflows it ran, its own headings, and its exit status.
check() {
    transcribe env "$@" "$TOOLS/check"
    grep -E '^(cmake |== |exit status )' "$machine/transcript" >"$machine/kept"
    mv "$machine/kept" "$machine/transcript"
}

@test "every workflow runs, host first and Windows last, and the last line says that all checks passed" {
    check -u CI
    assert_transcript "a machine with everything" <<EOF
== preset host
cmake --workflow --preset host --fresh
== preset sanitize
cmake --workflow --preset sanitize --fresh
== preset windows-x86
cmake --workflow --preset windows-x86 --fresh
== all checks passed: host sanitize windows-x86
exit status 0
EOF
}

@test "a failing workflow stops the check at once, naming its preset" {
    local failing preset expected
    for failing in host sanitize windows-x86; do
        expected=
        for preset in host sanitize windows-x86; do
            expected+="== preset $preset"$'\n'"cmake --workflow --preset $preset --fresh"$'\n'
            [[ $preset != "$failing" ]] || break
        done
        expected+="== FAILED: the $failing preset (its output is above)"$'\n'"exit status 1"
        : >"$machine/transcript"
        check -u CI FAILING_PRESET="$failing"
        assert_transcript "$failing failing" <<<"$expected"
    done
}

@test "a Windows part that cannot be set up is skipped, saying why, and fails the check under CI=true" {
    sed -i '/wine/d' "$machine/installed"
    check -u CI
    assert_transcript "a user without root and without Wine" <<EOF
== preset host
cmake --workflow --preset host --fresh
== preset sanitize
cmake --workflow --preset sanitize --fresh
== SKIPPED the Windows build and all its tests, because this needs root, or sudo that lets you act as root. As root, run
exit status 0
EOF

    : >"$machine/transcript"
    check CI=true
    assert_transcript "the same under CI=true" <<EOF
== FAILED: the Windows part cannot be set up: this needs root, or sudo that lets you act as root. As root, run
exit status 1
EOF
}
