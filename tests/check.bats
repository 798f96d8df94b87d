#!/usr/bin/env bats
# shellcheck disable=SC2154 # machine is set by machine(), in setup.bash
# tools/check on simulated Debian machines, with a stand-in cmake whose
# workflows pass or fail as each test says: the order of the workflows, when
# it stops, its last line and its exit status.

setup() {
    load setup
    # A tree of the tools alone, which tools/check works in: what it tidies
    # and reads there is not the tree of the check running these tests.
    mkdir -p "$BATS_TEST_TMPDIR/project"
    cp -a "$BATS_TEST_DIRNAME/../tools" "$BATS_TEST_TMPDIR/project/"
    TOOLS=$BATS_TEST_TMPDIR/project/tools
    local test="cmake ninja-build g++ clang libclang-rt-dev clang-tidy clang-format cppcheck bats shellcheck"
    local windows="g++-mingw-w64-i686 zip unzip git libxml2-utils wine wine32:i386 wine64"
    windows+=" reprotest faketime diffoscope-minimal locales mmdebstrap uidmap bubblewrap openssh-client"
    machine runs_i386=yes user=plain installed="$test $windows" architectures=i386 locales=et_EE.utf8
    cp "$machine/installed" "$machine/test-and-windows"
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

@test "a machine without what tools/release and tools/rebuild need gets it before the workflows run" {
    sed -i '/^mmdebstrap$/d; /^uidmap$/d; /^bubblewrap$/d; /^openssh-client$/d' "$machine/installed"
    echo 0 >"$machine/uid" # root
    check -u CI
    assert_transcript "a machine without mmdebstrap, uidmap, bubblewrap and openssh-client" <<EOF
== installing mmdebstrap uidmap bubblewrap openssh-client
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
    local -A why=(
        [no-root]="this needs root, or sudo that lets you act as root. As root, run"
        [wine-broken]="Wine is installed but does not start: wine: could not load kernel32.dll, status c0000135"
    )
    local cause
    for cause in no-root wine-broken; do
        if [[ $cause == no-root ]]; then
            sed -i '/wine/d' "$machine/installed"
        else
            cp "$machine/test-and-windows" "$machine/installed"
            echo no >"$machine/wine-starts"
        fi
        : >"$machine/transcript"
        check -u CI
        assert_transcript "$cause" <<EOF
$(workflows host sanitize)
== SKIPPED the Windows build and all its tests, because ${why[$cause]}
exit status 0
EOF

        : >"$machine/transcript"
        check CI=true
        assert_transcript "$cause, under CI=true" <<EOF
== FAILED: the Windows part cannot be set up: ${why[$cause]}
exit status 1
EOF
    done
}

@test "a user without root is told every change that both parts need, and the command that makes them, and the last line says the set-up failed" {
    machine release=bookworm runs_i386=no user=plain sources=one-line
    transcribe env -u CI "$TOOLS/check"
    assert_transcript "Debian 12, a user without sudo, nothing installed" < <(told_without_root |
        sed '$i == FAILED: the set-up of the test part (its reason is above)')
}

@test "-h and --help say what it does, and any other argument is refused; neither sets up or builds anything" {
    local -a cases=(
        # arguments | status | first line
        "--help|0|usage: tools/check [-h | --help]"
        "-h|0|usage: tools/check [-h | --help]"
        "--fast|2|tools/check: it takes no arguments, and was given: --fast"
        "windows-x86|2|tools/check: it takes no arguments, and was given: windows-x86"
        "--help host|2|tools/check: it takes no arguments, and was given: --help host"
    )
    local case arguments status first
    for case in "${cases[@]}"; do
        IFS='|' read -r arguments status first <<<"$case"
        : >"$machine/transcript"
        # shellcheck disable=SC2086 # the arguments, a word each
        transcribe "$TOOLS/check" $arguments
        [ "$(head -n 1 "$machine/transcript")" = "$first" ] || { echo "$arguments: $(cat "$machine/transcript")" >&2; return 1; }
        [ "$(tail -n 1 "$machine/transcript")" = "exit status $status" ] || { echo "$arguments: $(tail -n 1 "$machine/transcript")" >&2; return 1; }
        ! grep -E '^(cmake |== )' "$machine/transcript" || { echo "$arguments: it went ahead" >&2; return 1; }
    done
}

# report <file> <name>:<seconds>...: writes a report of tests with those
# seconds, in the form of ctest's report of a preset's tests, or, for a file
# named report.xml, of bats's report of a file's tests.
report() {
    local file=$1 test suite
    shift
    mkdir -p "$(dirname "$file")"
    suite=$(basename "$(dirname "$file")").bats
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<testsuite name="(empty)">'
        for test; do
            if [[ $file == */report.xml ]]; then
                printf '    <testcase classname="%s" name="%s" time="%s" />\n' "$suite" "${test%:*}" "${test##*:}"
            else
                printf '\t<testcase name="%s" classname="%s" time="%s" status="run">\n\t</testcase>\n' \
                    "${test%:*}" "${test%:*}" "${test##*:}"
            fi
        done
        echo '</testsuite>'
    } >"$file"
}

@test "before its last line it says where the time went: the slowest test files and tests of the workflows it ran, with their seconds, and nothing of an earlier run's" {
    # Each workflow reports its tests as ctest and bats do; the sanitize
    # workflow fails. Reports that an earlier run left, of a preset that this
    # run runs and of one it does not, are no part of this run's.
    cat >"$machine/bin/cmake" <<EOF
#!/bin/bash
echo "cmake \$*" >>"\$FAKE_DEBIAN/transcript"
$(declare -f report)
case \$3 in
    host)
        report build/host/Testing/timing.xml "docs:7.5" "tools-setup:75.625" "a &amp; b:0.04" "shellcheck:14.4" \\
            "output:1" "clang-tidy:3"
        report build/host/tests/timing/tools-setup/report.xml "the windows part installs it:9.25" \\
            "-h and --help say what it does:0.5"
        report build/host/tests/timing/docs/report.xml "the README&#39;s links lead to &quot;files&quot; &lt;here&gt;:2"
        ;;
    sanitize)
        report build/sanitize/Testing/timing.xml "output:1.9"
        report build/sanitize/tests/timing/output/report.xml "arguments change nothing:0.25"
        exit 1
        ;;
esac
EOF
    (cd "$BATS_TEST_TMPDIR/project" && report build/host/tests/timing/stale/report.xml "an earlier run's:1000" &&
        report build/windows-x86/Testing/timing.xml "rebuild:2000")
    transcribe env -u CI "$TOOLS/check"
    sed -n '/^== where the time went/,$p' "$machine/transcript" >"$machine/kept"
    mv "$machine/kept" "$machine/transcript"
    assert_transcript "a run whose sanitize workflow fails" <<'EOF'
== where the time went, in seconds
the slowest test files:
   75.6  host: tools-setup
   14.4  host: shellcheck
    7.5  host: docs
    3.0  host: clang-tidy
    1.9  sanitize: output
the slowest tests:
    9.2  tools-setup.bats: the windows part installs it
    2.0  docs.bats: the README's links lead to "files" <here>
    0.5  tools-setup.bats: -h and --help say what it does
    0.2  output.bats: arguments change nothing
== FAILED: the sanitize preset (its output is above)
exit status 1
EOF
}
