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

# The lines that running the workflows of the presets given adds to the transcript.
workflows() {
    local preset
    for preset; do
        printf '== preset %s\ncmake --workflow --preset %s --fresh\n' "$preset" "$preset"
    done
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
$(workflows host sanitize windows-x86)
== all checks passed: host sanitize windows-x86
exit status 0
EOF
}

@test "a failing workflow stops the check at once, naming its preset" {
    local -A ran_before=([host]="" [sanitize]="host" [windows-x86]="host sanitize")
    local failing
    for failing in host sanitize windows-x86; do
        : >"$machine/transcript"
        check -u CI FAILING_PRESET="$failing"
        # shellcheck disable=SC2086 # the presets, a word each
        assert_transcript "$failing failing" <<EOF
$(workflows ${ran_before[$failing]} "$failing")
== FAILED: the $failing preset (its output is above)
exit status 1
EOF
    done
}

@test "a Windows part that cannot be set up is skipped, saying why, and fails the check under CI=true" {
    sed -i '/wine/d' "$machine/installed"
    check -u CI
    assert_transcript "a user without root and without Wine" <<EOF
$(workflows host sanitize)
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
