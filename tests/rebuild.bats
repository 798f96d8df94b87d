#!/usr/bin/env bats
# tools/rebuild as a verifier meets it: a release checked by building it again
# from its record, from a checkout or from the source archive alone, in a root
# made from the record or with this machine's toolchain, and what it says.

# The release that tools/release made for the tests, in a checkout that has
# since moved on with a change that reaches the zip, so that only the
# recorded commit gives the recorded bytes; its files as downloaded, in a
# folder of their own. And, for --here, the same commit packed with this
# machine's toolchain, dated a day after it, as SOURCE_DATE_EPOCH allows.
setup_file() {
    load helpers
    export MOVED="$BATS_FILE_TMPDIR/checkout" DOWNLOADS="$BATS_FILE_TMPDIR/downloads"
    export HERE="$BATS_FILE_TMPDIR/here"
    git clone -q "$CHECKOUT" "$MOVED"
    local epoch
    epoch=$(($(git -C "$MOVED" log -1 --format=%ct) + 86400))
    (cd "$MOVED" && cmake --preset windows-x86 -DBUILD_TESTING=OFF && cmake --build --preset windows-x86 &&
        SOURCE_DATE_EPOCH=$epoch cpack --preset windows-x86) >"$BATS_FILE_TMPDIR/pack.log" 2>&1 ||
        { cat "$BATS_FILE_TMPDIR/pack.log" >&3; return 1; }
    mkdir -p "$HERE" "$DOWNLOADS"
    cp "$MOVED"/build/windows-x86/constMemberArray-*{.zip,.tar.gz,.buildinfo} "$HERE"
    rm -rf "$MOVED/build"
    echo "A change after the release." >>"$MOVED/README.md"
    commit_all "$MOVED" "after the release"
    cp "$RELEASE_DIR"/* "$DOWNLOADS"
}

setup() {
    load helpers
    REBUILD=$MOVED/tools/rebuild
    record=$(echo "$DOWNLOADS"/*.buildinfo)
    here_record=$(echo "$HERE"/*.buildinfo)
    name=$(basename "$record" -win32.buildinfo)
    commit=$(sed -n 's/^Commit: //p' "$record")
    export TMPDIR="$BATS_TEST_TMPDIR/tmp"
    mkdir -p "$TMPDIR"
    changed="$BATS_TEST_TMPDIR/$(basename "$record")"
}

# What the checkout holds, to hold against after a rebuild.
checkout_state() {
    git -C "$MOVED" rev-parse HEAD
    git -C "$MOVED" status --porcelain --untracked-files=all --ignored
}

# Fails unless the output has each line given.
assert_lines() {
    local line
    for line; do
        grep -qxF -- "$line" <<<"$output" || { echo "no line: $line" >&2; return 1; }
    done
}

# Fails unless the temporary folder is as empty as it was.
assert_nothing_left() {
    [ -z "$(ls -A "$TMPDIR")" ] || { echo "left behind: $(ls -A "$TMPDIR")" >&2; return 1; }
}

@test "in a root made from its record, the release rebuilds identical, though the checkout has moved on, and so are the downloads beside the record" {
    local before
    before=$(checkout_state)
    local epoch
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    # The release time is told in UTC, whatever the verifier's own zone.
    TZ=XST-14 run "$REBUILD" "$record"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"Rebuilding commit $commit, dated $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S') UTC ($epoch), in a Debian trixie root (amd64) with the recorded toolchain"* ]]
    assert_lines "this build's constMemberArray.exe: identical to the record" \
        "this build's $name-win32.zip: identical to the record" "this build's $name.tar.gz: identical to the record" \
        "$name-win32.zip beside the record: identical to the record" \
        "$name.tar.gz beside the record: identical to the record"
    [ "${lines[-1]}" = "The release is what commit $commit builds with the recorded toolchain." ]
    [ "$(checkout_state)" = "$before" ]
    assert_nothing_left
}

@test "from its source archive alone, unpacked in an empty folder on a machine without git, the release rebuilds identical; a source archive that is not the release's builds nothing" {
    local folder="$BATS_TEST_TMPDIR/downloads" bin="$BATS_TEST_TMPDIR/bin"
    mkdir "$folder"
    cp "$DOWNLOADS"/* "$folder"
    path_without "$bin" git
    cd "$folder"
    tar -xzf "$name.tar.gz"
    local tool=$name/tools/rebuild
    mv "$name.tar.gz" "$BATS_TEST_TMPDIR"
    run env PATH="$bin" "$tool" "$(basename "$record")"
    [ "$status" -eq 2 ]
    [[ $output == *"put the release's source archive, $name.tar.gz, beside the record"* ]]
    # One byte of it changed.
    cp "$BATS_TEST_TMPDIR/$name.tar.gz" .
    printf '\377' | dd of="$name.tar.gz" bs=1 seek=1000 conv=notrunc status=none
    run env PATH="$bin" "$tool" "$(basename "$record")"
    echo "$output"
    [ "$status" -eq 1 ]
    [[ $output == *"$name.tar.gz beside the record: DIFFERS"* && $output == *"Nothing was built from it."* ]]
    [ "${lines[-1]}" = "$name.tar.gz beside the record is not the release: it is a corrupted or altered download. Do not use it; download it again." ]

    cp "$BATS_TEST_TMPDIR/$name.tar.gz" .
    run env PATH="$bin" "$tool" "$(basename "$record")"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "this build's constMemberArray.exe: identical to the record" "this build's $name-win32.zip: identical to the record" \
        "$name.tar.gz beside the record: identical to the record" \
        "$name-win32.zip beside the record: identical to the record"
    [ "${lines[-1]}" = "The release is what the source archive $name.tar.gz builds with the recorded toolchain." ]
    assert_nothing_left
}

@test "the 1.0.0 release's record, which names no source archive or codename, still rebuilds identical, in a root with exactly the toolchain it names" {
    run "$REBUILD" "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"in a Debian bookworm root (amd64) with the recorded toolchain"* ]]
    assert_lines "this build's constMemberArray.exe: identical to the record" "this build's constMemberArray-1.0.0-win32.zip: identical to the record"
}

@test "with --here, this machine's toolchain rebuilds it, naming each package whose version is not the recorded one, and the bytes alone decide; downloads not beside the record are said to be unchecked" {
    # The last package's version changed, a package added that is not
    # installed, and one that dpkg keeps only as configuration: all are
    # named, and none changes a byte.
    local last bin="$BATS_TEST_TMPDIR/bin"
    read -r last _ < <(sed -n 's/^ \([^ ]*\) (= \(.*\))$/\1 \2/p' "$here_record")
    [ -n "$last" ] || { echo "no last package line in the record" >&2; cat "$here_record" >&2; return 1; }
    sed "s/^ $last (= .*)$/ not-a-package (= 1.0),\n kept-as-configuration (= 2.0),\n $last (= 0:0.0-other)/" \
        "$here_record" >"$BATS_TEST_TMPDIR/$(basename "$here_record")"
    mkdir -p "$bin"
    cat >"$bin/dpkg-query" <<EOF
#!/bin/sh
case " \$* " in *" kept-as-configuration "*) echo "config-files 2.0"; exit 0 ;; esac
exec $(command -v dpkg-query) "\$@"
EOF
    chmod +x "$bin/dpkg-query"
    local before
    before=$(checkout_state)
    PATH="$bin:$PATH" run "$REBUILD" --here "$BATS_TEST_TMPDIR/$(basename "$here_record")"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "  $last: recorded 0:0.0-other, installed $(dpkg-query -W -f='${Version}' "$last")" \
        "  not-a-package: recorded 1.0, installed not installed" \
        "  kept-as-configuration: recorded 2.0, installed not installed" \
        "this build's $name-win32.zip: identical to the record" "this build's $name.tar.gz: identical to the record"
    [ "${lines[-3]}" = "The release is what commit $commit builds with this machine's toolchain." ]
    [ "${lines[-2]}" = "No $name-win32.zip lies beside the record, so no download of it was checked: put it there and run this again to check one." ]
    [ "${lines[-1]}" = "No $name.tar.gz lies beside the record, so no download of it was checked: put it there and run this again to check one." ]
    [ "$(checkout_state)" = "$before" ]
    assert_nothing_left
}

@test "a build or a download that is not the recorded one fails the check, and the last lines say which file is not the release and what that means, after diffoscope's account, given once" {
    local zeros=0000000000000000000000000000000000000000000000000000000000000000 zip=$name-win32.zip
    sed "s/^ [0-9a-f]\{64\} \([0-9]* constMemberArray\.exe\)$/ $zeros \1/" "$here_record" >"$changed"
    cp "$HERE/$zip" "$BATS_TEST_TMPDIR/$zip"
    printf '\377' | dd of="$BATS_TEST_TMPDIR/$zip" bs=1 seek=2000 conv=notrunc status=none
    run "$REBUILD" --here "$changed"
    echo "$output"
    [ "$status" -eq 1 ]
    assert_lines "this build's constMemberArray.exe: DIFFERS: the record has $zeros, this build $(sed -n 's/^ \([0-9a-f]\{64\}\) [0-9]* constMemberArray\.exe$/\1/p' "$here_record")" \
        "this build's $zip: identical to the record"
    [[ $output == *"$zip beside the record: DIFFERS: the record has "* ]]
    if command -v diffoscope >/dev/null; then
        [ "$(grep -c "^How $zip beside the record and this build's differ" <<<"$output")" -eq 1 ]
        [ "$(grep -c "^--- $BATS_TEST_TMPDIR/$zip" <<<"$output")" -eq 1 ]
    fi
    [ "${lines[-2]}" = "constMemberArray.exe is not what commit $commit builds with this machine's toolchain: the release does not come from its sources as its record says, or this toolchain is not the recorded one." ]
    [ "${lines[-1]}" = "$zip beside the record is not the release: it is a corrupted or altered download. Do not use it; download it again." ]
}

@test "a record that cannot be rebuilt is refused, saying why, before anything is downloaded or built" {
    local last mirror security absent
    last=$(sed -n 's/^ \([^ ]*\) (= .*)$/\1/p' "$record")
    absent="s/^ $last (= .*)\$/ $last (= 0:0.0-absent)/"
    # This machine's mirrors, given as a user gives a snapshot archive's.
    # shellcheck disable=SC2016 # apt's own placeholders
    read -r mirror security < <(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' |
        awk -v suite="$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" \
            '$1 == suite { m = $2 } $1 == suite "-security" { s = $2 } END { print m, s }')
    local -a cases=(
        # command before | options | change to the record | what tools/rebuild says
        "|--here|s/^Format: .*/Format: 2.0/|of format '2.0'"
        "|--here|s/^Commit: .*/Commit: 0123456789abcdef0123456789abcdef01234567/|commit 0123456789abcdef0123456789abcdef01234567 is not in the checkout"
        "|--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: yes/|packed from uncommitted changes"
        "|--here|/^Checksums-Sha256:/,\$d|is not a release record: it lacks the release time or the checksums"
        "||/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:$/& unknown: there is no dpkg on the build machine/|build it with this machine's toolchain, $REBUILD --here $changed"
        "||s/^Build-Release: .*/Build-Release: Ubuntu 24.04 LTS/|only of a Debian release"
        "||$absent|no longer holds these recorded versions:"$'\n'"  $last 0:0.0-absent"$'\n'
        # An older record names its release's codename only in Build-Release.
        "||/^Build-Codename:/d; $absent|Reading the archive's indexes for trixie (amd64)"
        "|--mirror http://127.0.0.1:9/debian|s/^Format/Format/|apt could not read the archive's indexes"
        "|--mirror http://127.0.0.1:9/archive/debian/20261215T000000Z/|s/^Format/Format/|http://127.0.0.1:9/archive/debian/20261215T000000Z/, http://127.0.0.1:9/archive/debian-security/20261215T000000Z/"
        # Indexes past their Valid-Until are refused from the usual mirror,
        # and only from a mirror given, such as a snapshot.
        "faketime -f +30d||$absent|is expired"
        "faketime -f +30d|--mirror $mirror --security-mirror $security|$absent|no longer holds these recorded versions"
    )
    # Building starts with cmake, and a root with mmdebstrap: these leave a
    # mark, whatever the script cleans up after itself.
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built" tool
    mkdir -p "$bin"
    for tool in cmake mmdebstrap; do
        printf '#!/bin/sh\necho %s >>"%s"\nexit 1\n' "$tool" "$built" >"$bin/$tool"
        chmod +x "$bin/$tool"
    done
    local case before options change expected
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' before options change expected <<<"$case" || true
        expected=${expected%$'\n'}
        sed "$change" "$record" >"$changed"
        # shellcheck disable=SC2086 # the command and the options, a word each
        run env PATH="$bin:$PATH" $before "$REBUILD" $options "$changed"
        [ "$status" -eq 2 ] || { echo "$case: status $status: $output" >&2; return 1; }
        [[ $output == *"$expected"* ]] || { echo "$case: $output" >&2; return 1; }
        [ ! -e "$built" ] || { echo "$case: $(cat "$built") was run" >&2; return 1; }
        assert_nothing_left
    done
    # Not a record: a file of the release given by mistake, or none.
    local file
    for file in "$DOWNLOADS/$name-win32.zip" "$DOWNLOADS/$name-win32.zip.sha256"; do
        run "$REBUILD" "$file"
        [ "$status" -eq 2 ]
        [[ $output == *"$file is not a release record: that is the .buildinfo file published beside the release's zip"* ]]
    done
    run "$REBUILD" "$BATS_TEST_TMPDIR/no-such.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"cannot read the record"* ]]
}

@test "a checkout that git will not read is named with git's own reason, not taken for one that lacks the commit" {
    # As git sees a checkout owned by another user.
    run env -u GIT_CONFIG_COUNT GIT_CONFIG_GLOBAL=/dev/null GIT_TEST_ASSUME_DIFFERENT_OWNER=1 "$REBUILD" --here "$record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"git cannot read the checkout $MOVED:"*"dubious ownership"* ]]
    [[ $output != *"is not in the checkout"* ]]
}

@test "the advice names the command as it was run, from the folder it was run in" {
    mkdir -p "$BATS_TEST_TMPDIR/downloads"
    sed '/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:$/& unknown: there is no dpkg on the build machine/' \
        "$record" >"$BATS_TEST_TMPDIR/downloads/the record.buildinfo"
    cd "$BATS_TEST_TMPDIR"
    local tool
    tool=$(realpath --relative-to=. "$REBUILD")
    run "$tool" "downloads/the record.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"build it with this machine's toolchain, $tool --here downloads/the\\ record.buildinfo" ]]
}

@test "--help and -h print the usage, naming each file it holds against the record, and succeed; an unknown option is a usage error" {
    local option
    for option in --help -h; do
        output=$("$REBUILD" "$option" 2>/dev/null) || { echo "$option: status $?" >&2; return 1; }
        [[ $output == "usage: $REBUILD [--here] [--mirror URL] [--security-mirror URL] RECORD"$'\n'* ]]
        [[ $(tr '\n' ' ' <<<"$output" | tr -s ' ') == *"the executable and the zip it builds (and the source archive, when it builds a commit), and the release's zip and source archive lying beside RECORD"* ]]
    done
    run "$REBUILD" --hier "$record"
    [ "$status" -eq 2 ]
    [[ $output == *"unknown option --hier"*"usage: $REBUILD"* ]]
}
