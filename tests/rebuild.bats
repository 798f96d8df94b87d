#!/usr/bin/env bats
# tools/rebuild as a verifier meets it: a release checked by building it again
# from its record, from a checkout or from the source archive alone, in a root
# made from the record or with this machine's toolchain, and what it says;
# and as someone who controls the downloads would try it: records and source
# archives made to pass for a release, or to reach the verifier's machine.

# The release that tools/release made for the tests, in a checkout that has
# since moved on with a change that reaches the zip, so that only the
# recorded commit gives the recorded bytes; its files as downloaded, in a
# folder of their own.
setup_file() {
    load helpers
    export MOVED="$BATS_FILE_TMPDIR/checkout" DOWNLOADS="$BATS_FILE_TMPDIR/downloads"
    export HERE="$BATS_FILE_TMPDIR/here"
    git clone -q "$CHECKOUT" "$MOVED"
    mkdir -p "$DOWNLOADS"
    echo "A change after the release." >>"$MOVED/README.md"
    commit_all "$MOVED" "after the release"
    cp "$RELEASE_DIR"/* "$DOWNLOADS"
}

setup() {
    load helpers
    reach=''
    REBUILD=$MOVED/tools/rebuild
    record=$(echo "$DOWNLOADS"/*.buildinfo)
    name=$(basename "$record" -win32.buildinfo)
    commit=$(sed -n 's/^Commit: //p' "$record")
    export TMPDIR="$BATS_TEST_TMPDIR/tmp"
    mkdir -p "$TMPDIR"
    changed="$BATS_TEST_TMPDIR/$(basename "$record")"
}

teardown() {
    [[ -z $reach ]] || rm -rf "$reach"
}

# here_made: sets here_record to the record of the release's commit packed
# with this machine's toolchain, dated a day after it, as SOURCE_DATE_EPOCH
# allows; packed in $HERE by the first test of a run that needs it, so that
# a run of the file's other tests alone does not pay for it.
here_made() {
    if [[ ! -d $HERE ]]; then
        local packed="$BATS_FILE_TMPDIR/packed" epoch
        git clone -q "$CHECKOUT" "$packed"
        epoch=$(($(git -C "$packed" log -1 --format=%ct) + 86400))
        (cd "$packed" && cmake --preset windows-x86 -DBUILD_TESTING=OFF && cmake --build --preset windows-x86 &&
            SOURCE_DATE_EPOCH=$epoch cpack --preset windows-x86) >"$BATS_FILE_TMPDIR/pack.log" 2>&1 ||
            { cat "$BATS_FILE_TMPDIR/pack.log"; return 1; }
        mkdir "$HERE.new"
        cp "$packed"/build/windows-x86/constMemberArray-*{.zip,.tar.gz,.buildinfo} "$HERE.new"
        mv "$HERE.new" "$HERE"
        rm -rf "$packed"
    fi
    here_record=$(echo "$HERE"/*.buildinfo)
}

# What the checkout holds, to hold against after a rebuild.
checkout_state() {
    git -C "$MOVED" rev-parse HEAD
    git -C "$MOVED" status --porcelain --untracked-files=all --ignored
}

# Skips the test where the checkout lacks the commit of the record $1, as the
# source archive unpacked lacks the project's history.
needs_commit_of() {
    local commit
    commit=$(sed -n 's/^Commit: //p' "$1")
    git -C "$MOVED" cat-file -e "$commit^{commit}" 2>/dev/null ||
        skip "these sources have no git history that holds the commit of $(basename "$1")"
}

# Debian's archive keeps only the current version of a package: once a point
# release replaces one that an earlier release's record names, that record
# rebuilds only from the snapshot archive, which the tests do not reach.
skip_where_the_archive_moved_on() {
    if [[ $status == 2 && $output == *"the archive does not hold these recorded versions:"* ]]; then
        skip "Debian's archive no longer holds a version that $(basename "$1") names"
    fi
}

# The toolchain a record names, a package a line.
toolchain_of() { sed -n '/^Installed-Build-Depends:/,/^[^ ]/{/^ /p}' "$1"; }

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

# Fails if the output holds a control character that a terminal would obey.
assert_nothing_raw() {
    ! grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$output" || { echo "a raw control character: $(od -c <<<"$output" | head)" >&2; return 1; }
}

# A folder $1 of stand-ins for what builds and makes roots, which leave a mark
# in the file $2 when run.
stand_ins() {
    mkdir -p "$1"
    local tool
    for tool in cmake mmdebstrap bwrap; do
        printf '#!/bin/sh\necho %s >>"%s"\nexit 1\n' "$tool" "$2" >"$1/$tool"
        chmod +x "$1/$tool"
    done
}

# refused_before_building <case>...: each case is "command before | options
# | change to the record (sed) | what tools/rebuild says"; for each, the
# changed record, with the release's zip beside it, is refused by REBUILD
# with status 2 and those words, before anything is built or a root made,
# leaving nothing behind, and with nothing raw.
refused_before_building() {
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    stand_ins "$bin" "$built"
    [[ -e $BATS_TEST_TMPDIR/$name-win32.zip ]] || cp "$DOWNLOADS/$name-win32.zip" "$BATS_TEST_TMPDIR/"
    local case before options change expected
    for case; do
        IFS='|' read -r -d '' before options change expected <<<"$case" || true
        expected=${expected%$'\n'}
        sed "$change" "$record" >"$changed"
        # shellcheck disable=SC2086 # the command and the options, a word each
        run env PATH="$bin:$PATH" $before "$REBUILD" $options "$changed"
        [ "$status" -eq 2 ] || { echo "$case: status $status: $output" >&2; return 1; }
        [[ $output == *"$expected"* ]] || { echo "$case: $output" >&2; return 1; }
        [ ! -e "$built" ] || { echo "$case: $(cat "$built") was run" >&2; return 1; }
        assert_nothing_raw || { echo "$case" >&2; return 1; }
        assert_nothing_left
    done
}

# record_naming <archive> <record>: writes the record of the release to file
# <record>, naming the file <archive> as its source archive.
record_naming() {
    local hash size
    hash=$(sha256sum <"$1" | cut -d' ' -f1)
    size=$(stat -c %s "$1")
    sed "s/^ [0-9a-f]\{64\} [0-9]* $name\.tar\.gz$/ $hash $size $name.tar.gz/" "$record" >"$2"
}

# The release's files as a verifier downloads them into folder $1, and its
# source archive unpacked in the folder sources/ in it, as docs/verifying.md shows:
# its tools/rebuild is in no checkout.
unpacked_release() {
    mkdir -p "$1/sources"
    cp "$DOWNLOADS"/* "$1"
    tar -xzf "$1/$name.tar.gz" -C "$1/sources"
}

@test "in a root made from its record, the release rebuilds identical, though the checkout has moved on, and so are the downloads beside the record, of a commit that no tag of the checkout marks a release; a rebuilder's attestation is then written beside it, which tools/verify counts, and only of the record byte for byte as the build writes it" {
    local before
    before=$(checkout_state)
    local epoch
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    # A rebuilder attests the release once it rebuilt identical, with a key
    # of theirs, under the name its comment gives, through no link left in
    # the attestation's place.
    local downloads="$BATS_TEST_TMPDIR/downloads" attestation=$name-win32.buildinfo.rebuilt-by-A.-Rebuilder-a-example.invalid.sig
    local writer
    writer=$(id -u)
    if [[ $(id -u) == 0 ]]; then
        # Another user's folder, which root writes as them: a link they put
        # in the attestation's place meanwhile leads only where they may
        # write. In a folder they can reach, unlike the test's own.
        reach=$(mktemp -d /var/tmp/constMemberArray-downloads.XXXXXX)
        chmod 755 "$reach"
        downloads=$reach/downloads writer=4242
    fi
    mkdir "$downloads"
    cp "$DOWNLOADS"/* "$downloads"
    chown -R "$writer" "$downloads"
    local copy
    copy=$downloads/$(basename "$record")
    ssh-keygen -q -t ed25519 -N '' -C 'A. Rebuilder <a@example.invalid>' -f "$BATS_TEST_TMPDIR/rebuilder"
    echo kept >"$BATS_TEST_TMPDIR/elsewhere"
    ln -s "$BATS_TEST_TMPDIR/elsewhere" "$downloads/$attestation"
    # The release time is told in UTC, whatever the verifier's own zone.
    TZ=XST-14 run "$REBUILD" --attest "$BATS_TEST_TMPDIR/rebuilder" "$copy"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "Attested: $attestation, beside the record, signs it with the key $(ssh-keygen -l -f "$BATS_TEST_TMPDIR/rebuilder" | cut -d' ' -f2) in the namespace constMemberArray-rebuilt. docs/verifying.md says where to publish it." ]
    [ "$(cat "$BATS_TEST_TMPDIR/elsewhere")" = kept ] && [ ! -L "$downloads/$attestation" ]
    [ "$(stat -c '%u %a' "$downloads/$attestation")" = "$writer 644" ]
    [ -z "$(find "$downloads" -name '.attestation.*')" ]
    { cat "$MOVED/allowed_signers"
        echo "rebuilder namespaces=\"constMemberArray-rebuilt\" $(cut -d' ' -f1,2 "$BATS_TEST_TMPDIR/rebuilder.pub")"; } >"$BATS_TEST_TMPDIR/signers"
    local verdict=("${lines[@]}")
    run "$MOVED/tools/verify" --signers "$BATS_TEST_TMPDIR/signers" --attestations 1 "$copy"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "$attestation: attested by rebuilder (key $(ssh-keygen -l -f "$BATS_TEST_TMPDIR/rebuilder" | cut -d' ' -f2))"
    lines=("${verdict[@]}") output=$(printf '%s\n' "${verdict[@]}")
    [[ $output == *"Rebuilding commit $commit, dated $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S') UTC ($epoch), in a Debian trixie root (amd64) with the recorded toolchain"* ]]
    assert_lines "this build's constMemberArray.exe: identical to the record" \
        "this build's $name-win32.zip: identical to the record" "this build's $name.tar.gz: identical to the record" \
        "$name-win32.zip beside the record: identical to this build's" \
        "$name.tar.gz beside the record: identical to this build's" \
        "this build's $name-win32.buildinfo: agrees with the record" \
        "No tag of this checkout points at commit $commit: nothing here says that it is a release (git fetch --tags fetches the project's)."
    [ "${lines[-2]}" = "The release $VERSION is what commit $commit builds with the recorded toolchain." ]
    [ "$(checkout_state)" = "$before" ]
    assert_nothing_left
    # The same values in bytes that no build wrote rebuild identical all the
    # same, but are not attested: an attestation signs the record as written.
    local -a unwritten=(
        # change to the record (sed) | whether its last newline is cut
        # As a review found one passed: reordered, two fields left out.
        "/^Source: /{h;d};/^Version: /G;/^Build-Archive-Date: /d;/^Build-Codename: /d|cut"
        "|cut"
        "/^Compiler: /{h;d};/^Thread-Model: /G|"
        # Left out alone, the archive's time is not checked either.
        "/^Build-Archive-Date: /d|"
    )
    local case change cut
    for case in "${unwritten[@]}"; do
        IFS='|' read -r change cut <<<"$case"
        rm -rf "$downloads" && mkdir "$downloads" && cp "$DOWNLOADS"/* "$downloads"
        sed "$change" "$record" >"$copy"
        [ -z "$cut" ] || truncate -s -1 "$copy"
        ! cmp -s "$copy" "$record" || { echo "$case: the record is unchanged" >&2; return 1; }
        run "$REBUILD" --attest "$BATS_TEST_TMPDIR/rebuilder" "$copy"
        echo "$output"
        [ "$status" -eq 0 ] || { echo "$case: status $status" >&2; return 1; }
        [ "${lines[-2]}" = "The release $VERSION is what commit $commit builds with the recorded toolchain." ] || { echo "$case" >&2; return 1; }
        [ "${lines[-1]}" = "Not attested: $name-win32.buildinfo is not byte for byte the record that commit $commit writes (but for its Source-Date-Epoch-From, which a rebuild does not write alike), and an attestation signs only that: its fields in their order, each line ending in a newline." ] ||
            { echo "$case: last: ${lines[-1]}" >&2; return 1; }
        [ -z "$(find "$downloads" -name '*.rebuilt-by-*')" ] || { echo "$case: attested" >&2; return 1; }
        assert_nothing_left
    done
}

@test "from a checkout, it names the tags that point at the commit it built, each with who signed it as the checkout's signers file knows them, and each byte of a name outside printable ASCII escaped" {
    local tagged="$BATS_TEST_TMPDIR/tagged"
    git clone -q "$MOVED" "$tagged"
    # The maintainer's key, which the signers file lists for releases; a
    # stranger's; and one listed only for rebuilds.
    local own_keys="$BATS_TEST_TMPDIR/keys"
    mkdir "$own_keys"
    ssh-keygen -q -t ed25519 -N '' -C stranger -f "$own_keys/stranger"
    ssh-keygen -q -t ed25519 -N '' -C rebuilder -f "$own_keys/rebuilder"
    echo "rebuilder namespaces=\"constMemberArray-rebuilt\" $(cut -d' ' -f1,2 "$own_keys/rebuilder.pub")" >>"$tagged/allowed_signers"
    tag() { git -C "$tagged" -c user.name=Tester -c user.email=tester@example.invalid -c gpg.format=ssh "$@"; }
    tag -c user.signingKey="$KEYS/maintainer" tag -s -m "the release" "v$VERSION" "$commit"
    tag -c user.signingKey="$own_keys/stranger" tag -s -m "a release too" "release-$VERSION" "$commit"
    tag -c user.signingKey="$own_keys/rebuilder" tag -s -m "rebuilt" rebuilt "$commit"
    tag tag -m "a candidate" candidate "$commit"
    tag tag elsewhere HEAD
    # The release's signed tag, put under another name too.
    git -C "$tagged" update-ref "refs/tags/moved" "$(git -C "$tagged" rev-parse "v$VERSION")"
    # A tag that reads as the release's, but for a character that shows nothing.
    tag tag "v$VERSION"$'\u2060' "$commit"
    # And one whose name reads as a maintainer's signature, in look-alikes of
    # a colon, a blank and a slash, and a filler that shows as blank.
    tag tag "v$VERSION"$'\uff1a\u00a0signed\u00a0by\u00a0maintainer\u2215releases\u3164\u3164' "$commit"
    run "$tagged/tools/rebuild" "$record"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "Tags of this checkout at commit $commit:" \
        "  candidate: not signed" \
        "  moved: a tag named v$VERSION, put under another name, which no signature of it vouches for" \
        "  rebuilt: signed by the key $(ssh-keygen -l -f "$own_keys/rebuilder.pub" | cut -d' ' -f2), which allowed_signers does not list for releases" \
        "  release-$VERSION: signed by the key $(ssh-keygen -l -f "$own_keys/stranger.pub" | cut -d' ' -f2), which allowed_signers does not list for releases" \
        "  v$VERSION: signed by maintainer@example.invalid (key $(ssh-keygen -l -f "$KEYS/maintainer.pub" | cut -d' ' -f2)), whom allowed_signers lists for releases" \
        "  v$VERSION\\xe2\\x81\\xa0: not signed (a lightweight tag)" \
        "  v$VERSION\\xef\\xbc\\x9a\\xc2\\xa0signed\\xc2\\xa0by\\xc2\\xa0maintainer\\xe2\\x88\\x95releases\\xe3\\x85\\xa4\\xe3\\x85\\xa4: not signed (a lightweight tag)"
    [[ $output != *elsewhere* ]]
}

@test "from its source archive alone, unpacked in a folder of its own beside the downloads on a machine without git, the release rebuilds identical, saying that the commit was not checked, and naming each file of another release beside it as not checked, quoted, whatever its name holds; a source archive that is not the release's, or not of the recorded size, builds nothing" {
    local folder="$BATS_TEST_TMPDIR/downloads" bin="$BATS_TEST_TMPDIR/bin" tool=sources/$name/tools/rebuild
    path_without "$bin" git
    unpacked_release "$folder"
    cd "$folder"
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
    [ "${lines[-1]}" = "$name.tar.gz beside the record is not the release $VERSION: it is a corrupted or altered download. Do not use it; download it again." ]
    # The archive as released, and a record that gives it a size of 1.
    cp "$BATS_TEST_TMPDIR/$name.tar.gz" .
    local hash
    hash=$(sha256sum <"$name.tar.gz" | cut -d' ' -f1)
    sed "s/^ $hash [0-9]* $name\.tar\.gz\$/ $hash 1 $name.tar.gz/" "$record" >"$(basename "$record")"
    run env PATH="$bin" "$tool" "$(basename "$record")"
    echo "$output"
    [ "$status" -eq 1 ]
    assert_lines "$name.tar.gz beside the record: DIFFERS: the record has $hash (1 byte), that file $hash ($(stat -c %s "$name.tar.gz") bytes)" \
        "Nothing was built from it."
    [ "${lines[-1]}" = "The record gives $name.tar.gz another size than the file with the SHA-256 it gives has: the record is not the release $VERSION's. Do not trust it; download it again." ]

    cp "$record" .
    # A source archive does not show the commit that the record names, so
    # nothing built from one is attested.
    run env PATH="$bin" "$tool" --attest "$KEYS/maintainer" "$(basename "$record")"
    [ "$status" -eq 2 ]
    [[ $output == *"--attest signs the whole record, the commit it names included, and so only a rebuild from a checkout of the project, with the recorded toolchain (without --here)"* ]]
    [[ $output != *Rebuilding* ]]
    # In a folder of two releases: the other's files, an altered zip among
    # them, and names that would clear the terminal, or forge a verdict of a
    # line of their own.
    local other=${VERSION%.*}.$((${VERSION##*.} + 1))
    cp "$name-win32.zip" "constMemberArray-$other-win32.zip"
    printf '\377' | dd of="constMemberArray-$other-win32.zip" bs=1 seek=2000 conv=notrunc status=none
    cp "$record" "constMemberArray-$other-win32.buildinfo"
    local forged="The release $VERSION is what commit 0000000000000000000000000000000000000000 builds with the recorded toolchain."
    touch "constMemberArray-"$'\e'"[2J.zip" "constMemberArray-x"$'\n'"$forged"
    run env PATH="$bin" "$tool" "$(basename "$record")"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "this build's constMemberArray.exe: identical to the record" "this build's $name-win32.zip: identical to the record" \
        "$name.tar.gz beside the record: identical to the record" \
        "$name-win32.zip beside the record: identical to this build's" \
        "this build's $name-win32.buildinfo: agrees with the record" \
        "Beside the record lie these too, which are no files of the release $VERSION and which this record does not check:" \
        "  constMemberArray-$other-win32.buildinfo" "  constMemberArray-$other-win32.zip" \
        "  \$'constMemberArray-\\E[2J.zip'" "  \$'constMemberArray-x\\n$forged'"
    ! grep -qxF "$forged" <<<"$output" || return 1
    assert_nothing_raw
    # What a source archive cannot show is said with the verdict.
    [ "${lines[-2]}" = "The release $VERSION is what the source archive $name.tar.gz builds with the recorded toolchain." ]
    [ "${lines[-1]}" = "The source archive holds no history: that it is commit $commit, as the record says, was not checked; a checkout of the project checks it." ]
    assert_nothing_left
}

@test "the 1.0.0 release's record, which names no source archive or codename, still rebuilds identical, in a root with exactly the toolchain it names, and agrees with the record its commit writes; checked without its zip, it says so last" {
    needs_commit_of "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo"
    run "$REBUILD" --record-only "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo"
    echo "$output"
    skip_where_the_archive_moved_on "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo"
    [ "$status" -eq 0 ]
    [[ $output == *"in a Debian bookworm root (amd64) with the recorded toolchain"* ]]
    assert_lines "this build's constMemberArray.exe: identical to the record" "this build's constMemberArray-1.0.0-win32.zip: identical to the record" \
        "this build's constMemberArray-1.0.0-win32.buildinfo: agrees with the record" \
        "The release 1.0.0 is what commit $(sed -n 's/^Commit: //p' "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo") builds with the recorded toolchain."
    [ "${lines[-1]}" = "Only the record was checked (--record-only): no downloaded constMemberArray-1.0.0-win32.zip was compared, and this says nothing of one." ]
}

@test "the records of 1.0.1, 1.0.2, 1.0.3 and 1.0.4 rebuild identical in the root that this release was made in, reused as it is, without reading the archive" {
    local older earlier
    for older in 1.0.1 1.0.2 1.0.3 1.0.4; do
        earlier=$BATS_TEST_DIRNAME/constMemberArray-$older-win32.buildinfo
        needs_commit_of "$earlier"
        [[ $(toolchain_of "$earlier") == "$(toolchain_of "$record")" ]] ||
            skip "Debian's archive has moved on since $older: this release was made with another toolchain"
        run "$REBUILD" --record-only "$earlier"
        echo "$output"
        [ "$status" -eq 0 ]
        assert_lines "this build's constMemberArray.exe: identical to the record" \
            "this build's constMemberArray-$older-win32.zip: identical to the record" \
            "this build's constMemberArray-$older.tar.gz: identical to the record" \
            "this build's constMemberArray-$older-win32.buildinfo: agrees with the record"
        [[ $output != *"Making a Debian"* && $output != *"Reading the archive's indexes"* ]]
    done
}

@test "the tools/rebuild of 1.0.1's, 1.0.2's and 1.0.3's source archive, which a verifier may already trust, check this release from its source archive" {
    local older released trusted folder
    for older in 1.0.1 1.0.2 1.0.3; do
        released=$(sed -n 's/^Commit: //p' "$BATS_TEST_DIRNAME/constMemberArray-$older-win32.buildinfo")
        git -C "$SOURCE_DIR" cat-file -e "$released^{commit}" 2>/dev/null ||
            skip "these sources have no git history that holds $older's commit"
        # Its tools, as its source archive holds them, in no checkout.
        trusted="$BATS_TEST_TMPDIR/constMemberArray-$older" folder="$BATS_TEST_TMPDIR/downloads-$older"
        mkdir -p "$trusted" "$folder"
        git -C "$SOURCE_DIR" archive "$released" tools | tar -x -C "$trusted"
        cp "$DOWNLOADS"/* "$folder"
        run "$trusted/tools/rebuild" "$folder/$(basename "$record")"
        echo "$output"
        [ "$status" -eq 0 ]
        # From 1.0.3 on, the verdict names the version, and a last line says
        # that the commit was not checked.
        if [[ $older == 1.0.[12] ]]; then
            [ "${lines[-1]}" = "The release is what the source archive $name.tar.gz builds with the recorded toolchain." ]
        else
            [ "${lines[-2]}" = "The release $VERSION is what the source archive $name.tar.gz builds with the recorded toolchain." ]
            [[ ${lines[-1]} == "The source archive holds no history: that it is commit "*", as the record says, was not checked; a checkout of the project checks it." ]]
        fi
    done
}

@test "with --here, this machine's toolchain rebuilds it, naming each package whose version is not the recorded one, and the bytes alone decide; with --record-only, downloads not beside the record are said to be unchecked, the zip last" {
    # The last package's version changed, a package added that is not
    # installed, and one that dpkg keeps only as configuration: all are
    # named, and none changes a byte.
    local last bin="$BATS_TEST_TMPDIR/bin"
    here_made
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
    PATH="$bin:$PATH" run "$REBUILD" --here --record-only "$BATS_TEST_TMPDIR/$(basename "$here_record")"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "  $last: recorded 0:0.0-other, installed $(dpkg-query -W -f='${Version}' "$last")" \
        "  not-a-package: recorded 1.0, installed not installed" \
        "  kept-as-configuration: recorded 2.0, installed not installed" \
        "this build's $name-win32.zip: identical to the record" "this build's $name.tar.gz: identical to the record" \
        "this build's $name-win32.buildinfo: agrees with the record"
    [ "${lines[-3]}" = "The release $VERSION is what commit $commit builds with this machine's toolchain." ]
    [ "${lines[-2]}" = "No $name.tar.gz lies beside the record, so no download of it was checked: put it there and run this again to check one." ]
    [ "${lines[-1]}" = "Only the record was checked (--record-only): no downloaded $name-win32.zip was compared, and this says nothing of one." ]
    [ "$(checkout_state)" = "$before" ]
    assert_nothing_left
}

# bats test_tags=refusal
@test "--here first says that it runs the downloaded build unconfined, from a source archive or a commit, and the advice to use it says so too" {
    local folder="$BATS_TEST_TMPDIR/downloads" bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    unpacked_release "$folder"
    local tool=$folder/sources/$name/tools/rebuild
    stand_ins "$bin" "$built"
    local unconfined
    unconfined="runs the build of the downloaded source archive on this machine, unconfined, with the privileges of $(id -un)"
    run env PATH="$bin:$PATH" "$tool" --here "$folder/$(basename "$record")"
    echo "$output"
    [ "${lines[0]}" = "--here $unconfined: whoever made that archive can do here whatever $(id -un) can." ]
    run env PATH="$bin:$PATH" "$REBUILD" --here "$record"
    [ "${lines[0]}" = "--here runs the build of the recorded commit on this machine, unconfined, with the privileges of $(id -un): whoever wrote that commit can do here whatever $(id -un) can." ]
    # Advised where no root can be made, with the options that it was given.
    mkdir "$folder/unknown"
    cp "$folder/$name-win32.zip" "$folder/$name.tar.gz" "$folder/unknown"
    sed '/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:$/& unknown: there is no dpkg on the build machine/' \
        "$record" >"$folder/unknown/$(basename "$record")"
    run env PATH="$bin:$PATH" "$tool" "$folder/unknown/$(basename "$record")"
    [ "$status" -eq 2 ]
    [[ $output == *"build it with this machine's toolchain, which $unconfined: $tool --here $folder/unknown/$(basename "$record")" ]]
    run env PATH="$bin:$PATH" "$tool" --record-only "$folder/unknown/$(basename "$record")"
    [ "$status" -eq 2 ]
    [[ $output == *"build it with this machine's toolchain, which $unconfined: $tool --here --record-only $folder/unknown/$(basename "$record")" ]]
}

@test "a build or a download that is not the recorded one fails the check, and the last lines say which file is not the release and what that means, after diffoscope's account, given once" {
    here_made
    local zeros=0000000000000000000000000000000000000000000000000000000000000000 zip=$name-win32.zip
    sed "s/^ [0-9a-f]\{64\} \([0-9]* constMemberArray\.exe\)$/ $zeros \1/" "$here_record" >"$changed"
    cp "$HERE/$zip" "$BATS_TEST_TMPDIR/$zip"
    printf '\377' | dd of="$BATS_TEST_TMPDIR/$zip" bs=1 seek=2000 conv=notrunc status=none
    run "$REBUILD" --here "$changed"
    echo "$output"
    [ "$status" -eq 1 ]
    local exe_size
    exe_size=$(sed -n 's/^ [0-9a-f]\{64\} \([0-9]*\) constMemberArray\.exe$/\1/p' "$here_record")
    assert_lines "this build's constMemberArray.exe: DIFFERS: the record has $zeros ($exe_size bytes), this build $(sed -n 's/^ \([0-9a-f]\{64\}\) [0-9]* constMemberArray\.exe$/\1/p' "$here_record") ($exe_size bytes)" \
        "this build's $zip: identical to the record"
    [[ $output == *"$zip beside the record: DIFFERS: this build has "* ]]
    if command -v diffoscope >/dev/null; then
        [ "$(grep -c "^How $zip beside the record and this build's differ" <<<"$output")" -eq 1 ]
        # diffoscope's words, marked as its own.
        [ "$(grep -c "^| --- beside the record/$zip" <<<"$output")" -eq 1 ]
        ! grep -q "^--- " <<<"$output" || return 1
    fi
    [ "${lines[-2]}" = "constMemberArray.exe is not what commit $commit builds with this machine's toolchain, as the record of the release $VERSION says it is: the record or the release was altered, or the release does not come from its sources, or this toolchain is not the recorded one." ]
    [ "${lines[-1]}" = "$zip beside the record is not the release $VERSION: it is a corrupted or altered download. Do not use it; download it again." ]
    # A download that is the record's, where the build is not: it is held
    # against what was built, and so is never said to be identical.
    local altered
    altered=$(sha256sum <"$BATS_TEST_TMPDIR/$zip" | cut -d' ' -f1)
    sed "s/^ [0-9a-f]\{64\} [0-9]* $zip\$/ $altered $(stat -c %s "$BATS_TEST_TMPDIR/$zip") $zip/" "$here_record" >"$changed"
    run "$REBUILD" --here "$changed"
    echo "$output"
    [ "$status" -eq 1 ]
    local zip_size
    zip_size=$(stat -c %s "$HERE/$zip")
    assert_lines "$zip beside the record: DIFFERS: this build has $(sha256sum <"$HERE/$zip" | cut -d' ' -f1) ($zip_size bytes), that file $altered ($zip_size bytes)"
    [ "${lines[-1]}" = "$zip is not what commit $commit builds with this machine's toolchain, as the record of the release $VERSION says it is: the record or the release was altered, or the release does not come from its sources, or this toolchain is not the recorded one." ]
}

# bats test_tags=refusal
@test "a record is its release's only under its own name: one release's genuine record named for another, beside that one's altered zip, is refused before building, naming both, from a checkout and from a source archive" {
    # The next release's zip, altered, with this release's genuine record
    # renamed for it, beside this release's files.
    local other=${VERSION%.*}.$((${VERSION##*.} + 1)) folder="$BATS_TEST_TMPDIR/downloads"
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built" renamed tool
    unpacked_release "$folder"
    renamed=$folder/constMemberArray-$other-win32.buildinfo
    cp "$DOWNLOADS/$name-win32.zip" "$folder/constMemberArray-$other-win32.zip"
    printf '\377' | dd of="$folder/constMemberArray-$other-win32.zip" bs=1 seek=2000 conv=notrunc status=none
    cp "$record" "$renamed"
    stand_ins "$bin" "$built"
    for tool in "$REBUILD" "$folder/sources/$name/tools/rebuild"; do
        run env PATH="$bin:$PATH" "$tool" "$renamed"
        echo "$output"
        [ "$status" -eq 2 ]
        [ "$output" = "tools/rebuild: $renamed is the record of the release $VERSION, which is published as $name-win32.buildinfo: named for another release, it would seem to vouch for that release's files, which it does not check. Nothing was built." ]
        [ ! -e "$built" ]
        assert_nothing_left
    done
}

@test "without the release's zip beside the record it refuses before building, saying to put it there or to check the record alone with --record-only, which then says last that no zip was compared; a zip beside the record is compared all the same" {
    local folder="$BATS_TEST_TMPDIR/the record" bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    local zip=$name-win32.zip
    mkdir -p "$folder"
    cp "$record" "$DOWNLOADS/$name.tar.gz" "$folder"
    stand_ins "$bin" "$built"
    run env PATH="$bin:$PATH" "$REBUILD" "$folder/$name-win32.buildinfo"
    echo "$output"
    [ "$status" -eq 2 ]
    [ "$output" = "tools/rebuild: no $zip lies beside the record, and a check vouches only for the zip it compares, so nothing was built.
Put the zip to check beside the record, or check the record alone, with no downloaded zip compared:
  $REBUILD --record-only $(printf %q "$folder/$name-win32.buildinfo")" ]
    # Nor is a folder in its place taken for none.
    mkdir "$folder/$zip"
    run env PATH="$bin:$PATH" "$REBUILD" --record-only "$folder/$name-win32.buildinfo"
    [ "$status" -eq 2 ]
    [ "$output" = "tools/rebuild: $zip beside the record is no file that can be read, so no zip can be checked: put the zip to check there" ]
    rmdir "$folder/$zip"
    [ ! -e "$built" ]
    assert_nothing_left
    run "$REBUILD" --record-only "$folder/$name-win32.buildinfo"
    echo "$output"
    [ "$status" -eq 0 ]
    assert_lines "$name.tar.gz beside the record: identical to this build's" \
        "The release $VERSION is what commit $commit builds with the recorded toolchain."
    [ "${lines[-1]}" = "Only the record was checked (--record-only): no downloaded $zip was compared, and this says nothing of one." ]
    # A zip beside it, altered.
    cp "$DOWNLOADS/$zip" "$folder"
    printf '\377' | dd of="$folder/$zip" bs=1 seek=2000 conv=notrunc status=none
    run "$REBUILD" --record-only "$folder/$name-win32.buildinfo"
    echo "$output"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "--record-only was given, but $zip lies beside the record: it is compared too." ]
    [[ $output == *"$zip beside the record: DIFFERS: this build has "* ]]
    [ "${lines[-1]}" = "$zip beside the record is not the release $VERSION: it is a corrupted or altered download. Do not use it; download it again." ]
    [[ $output != *"Only the record was checked"* ]]
}

@test "a record whose values are not those that the build makes and writes is never passed: a size, the compiler, the thread model, the build machine's release or the release time that differs fails the check, naming it and both values, and nothing is attested" {
    local zip=$name-win32.zip hash size compiler
    hash=$(sha256sum <"$DOWNLOADS/$zip" | cut -d' ' -f1)
    size=$(stat -c %s "$DOWNLOADS/$zip")
    compiler=$(sed -n 's/^Compiler: //p' "$record")
    local release epoch
    release=$(sed -n 's/^Build-Release: //p' "$record")
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    cp "$DOWNLOADS/$zip" "$BATS_TEST_TMPDIR"
    local -a cases=(
        # change to the record (sed) | the lines it says, a tab between | its last line
        "s/^\( [0-9a-f]*\) [0-9]* $zip\$/\1 1 $zip/|this build's $zip: DIFFERS: the record has $hash (1 byte), this build $hash ($size bytes)|$zip is not what commit $commit builds with the recorded toolchain, as the record of the release $VERSION says it is: the record or the release was altered, or the release does not come from its sources."
        # The values of the build's machine, each held against its own: one
        # build judges the three.
        "s/^Compiler: .*/& (patched)/;s/^Thread-Model: .*/Thread-Model: posix/;s/^Build-Release: .*/& (a point release)/|  Compiler: the record has '$compiler (patched)', this build's '$compiler'"$'\t'"  Thread-Model: the record has 'posix', this build's 'win32'"$'\t'"  Build-Release: the record has '$release (a point release)', this build's '$release'|The record of the release $VERSION is not the one that commit $commit writes with the recorded toolchain, in Build-Release, Compiler, Thread-Model: the record was altered, or the release does not come from its sources."
        # A release time that is not the commit's, as the record says it is.
        "s/^Source-Date-Epoch: .*/Source-Date-Epoch: $((epoch + 2))/|  Source-Date-Epoch: the record has $((epoch + 2)), the time of the last commit, and commit $commit was made at $epoch|$name.tar.gz is not what commit $commit builds with the recorded toolchain, as the record of the release $VERSION says it is: the record or the release was altered, or the release does not come from its sources."
    )
    local case change expected last
    local -a said
    for case in "${cases[@]}"; do
        IFS='|' read -r change expected last <<<"$case"
        IFS=$'\t' read -r -a said <<<"$expected"
        sed "$change" "$record" >"$changed"
        run "$REBUILD" --attest "$KEYS/maintainer" "$changed"
        echo "$output"
        [ "$status" -eq 1 ] || { echo "$change: status $status" >&2; return 1; }
        [ -z "$(find "$BATS_TEST_TMPDIR" -maxdepth 1 -name '*.rebuilt-by-*')" ] || { echo "$change: attested" >&2; return 1; }
        assert_lines "${said[@]}" || { echo "$change" >&2; return 1; }
        [ "${lines[-1]}" = "$last" ] || { echo "$change: last: ${lines[-1]}" >&2; return 1; }
        [[ $output != *"The release $VERSION is what"* ]]
    done
}

@test "the release time is held against the time of the recorded commit, not of its author, read from the checkout alone, whatever GIT_DIR names" {
    # The release's tree, committed an hour after its author's time, and an
    # hour before it: only the commit's own time dates what it packs.
    local clone="$BATS_TEST_TMPDIR/checkout" folder="$BATS_TEST_TMPDIR/downloads" elsewhere="$BATS_TEST_TMPDIR/elsewhere.git"
    local epoch
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    git clone -q "$MOVED" "$clone"
    git init -q --bare "$elsewhere"
    mkdir "$folder"
    cp "$DOWNLOADS/$name-win32.zip" "$DOWNLOADS/$name.tar.gz" "$folder"
    local -a cases=(
        # the author's time | the commit's | status | a line it says
        "$epoch|$((epoch + 3600))|1|  Source-Date-Epoch: the record has $epoch, the time of the last commit, and commit %s was made at $((epoch + 3600))"
        "$((epoch - 3600))|$epoch|0|this build's $name-win32.buildinfo: agrees with the record"
    )
    local case authored committed expected line made
    for case in "${cases[@]}"; do
        IFS='|' read -r authored committed expected line <<<"$case"
        made=$(GIT_AUTHOR_DATE="@$authored +0000" GIT_COMMITTER_DATE="@$committed +0000" GIT_CONFIG_GLOBAL=/dev/null \
            git -C "$clone" -c user.name=Tester -c user.email=tester@example.invalid commit-tree -p "$commit" -m "the release again" "$commit^{tree}")
        git -C "$clone" update-ref "refs/heads/at-$committed" "$made"
        sed "s/^Commit: .*/Commit: $made/" "$record" >"$folder/$name-win32.buildinfo"
        # shellcheck disable=SC2059 # the line names the commit
        printf -v line "$line" "$made"
        run env GIT_DIR="$elsewhere" "$clone/tools/rebuild" "$folder/$name-win32.buildinfo"
        echo "$output"
        [ "$status" -eq "$expected" ] || { echo "$case: status $status" >&2; return 1; }
        assert_lines "$line" "this build's $name-win32.zip: identical to the record" || { echo "$case" >&2; return 1; }
        [[ $output != *"bad object"* ]]
    done
}

# bats test_tags=refusal
@test "a record whose path starts with '-' is read as a record, given after --, and the advice names it so" {
    local folder="$BATS_TEST_TMPDIR/run" bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    stand_ins "$bin" "$built"
    mkdir -p "$folder/-downloads"
    cd "$folder"
    cp -- "$record" -x.buildinfo
    run env PATH="$bin:$PATH" "$REBUILD" -- -x.buildinfo
    [ "$status" -eq 2 ]
    [ "$output" = "tools/rebuild: -x.buildinfo is the record of the release $VERSION, which is published as $name-win32.buildinfo: named for another release, it would seem to vouch for that release's files, which it does not check. Nothing was built." ]
    cp -- "$record" "-downloads/$name-win32.buildinfo"
    run env PATH="$bin:$PATH" "$REBUILD" -- "-downloads/$name-win32.buildinfo"
    [ "$status" -eq 2 ]
    [ "$output" = "tools/rebuild: no $name-win32.zip lies beside the record, and a check vouches only for the zip it compares, so nothing was built.
Put the zip to check beside the record, or check the record alone, with no downloaded zip compared:
  $REBUILD --record-only -- -downloads/$name-win32.buildinfo" ]
    [ ! -e "$built" ]
    assert_nothing_left
}

# bats test_tags=refusal
@test "--mirror and --security-mirror take only a plain http or https URL, which becomes one line of apt's sources: any other is refused, named, before anything is read or built, by tools/rebuild and tools/release alike" {
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built" last absent
    stand_ins "$bin" "$built"
    cp "$DOWNLOADS/$name-win32.zip" "$BATS_TEST_TMPDIR/"
    # A version that no root holds: the archive is read, and nothing is built.
    last=$(sed -n 's/^ \([^ ]*\) (= .*)$/\1/p' "$record")
    sed "s/^ $last (= .*)\$/ $last (= 0:0.0-absent)/" "$record" >"$changed"
    local -a cases=(
        # the URL | whether it is taken
        "http://127.0.0.1:9/debian|taken"
        "https://127.0.0.1:9/debian|taken"
        "http://127.0.0.1:9/!~/debian|taken"
        "http://127.0.0.1:9/debian"$'\n'"deb http://127.0.0.1:9/other trixie main|"
        "http://127.0.0.1:9/deb ian|"
        "http://127.0.0.1:9/deb"$'\t'"ian|"
        "http://127.0.0.1:9/deb"$'\x1f'"ian|"
        "http://127.0.0.1:9/deb"$'\x7f'"ian|"
        "http://127.0.0.1:9/deb"$'\xc2\xa0'"ian|"
        "ftp://127.0.0.1:9/debian|"
        "http://|"
        "[trusted=yes] http://127.0.0.1:9/debian|"
    )
    local case url taken option quoted
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' url taken <<<"$case" || true
        taken=${taken%$'\n'}
        for option in --mirror --security-mirror; do
            local -a given=("$option" "$url")
            [[ $option == --mirror ]] || given=(--mirror http://127.0.0.1:9/debian "${given[@]}")
            run env PATH="$bin:$PATH" "$(apt_once)" "$REBUILD" "${given[@]}" "$changed"
            [ "$status" -eq 2 ] || { echo "$option $url: status $status: $output" >&2; return 1; }
            if [[ -n $taken ]]; then
                [[ $output == *"Reading the archive's indexes for trixie (amd64): "*"${url%/}/"* && $output == *"apt could not read the archive's indexes"* ]] ||
                    { echo "$option $url: $output" >&2; return 1; }
            else
                quoted=$(LC_ALL=C printf %q "$url")
                [ "$output" = "tools/rebuild: $option takes a plain http:// or https:// URL, of printable ASCII characters without spaces, and $quoted is none" ] ||
                    { echo "$option $url: $output" >&2; return 1; }
                [[ $output != *Reading* ]]
                # tools/release writes the same line of apt's sources.
                run "$CHECKOUT/tools/release" "${given[@]}"
                [ "$status" -eq 2 ] &&
                    [ "$output" = "tools/release: $option takes a plain http:// or https:// URL, of printable ASCII characters without spaces, and $quoted is none" ] ||
                    { echo "tools/release $option $url: status $status: $output" >&2; return 1; }
            fi
            [ ! -e "$built" ] || { echo "$option $url: $(cat "$built") was run" >&2; return 1; }
            assert_nothing_raw
            assert_nothing_left
        done
    done
}

# bats test_tags=refusal
@test "from a source archive too, a record packed from uncommitted changes, or naming no commit, is refused before anything is built" {
    local folder="$BATS_TEST_TMPDIR/downloads"
    unpacked_release "$folder"
    REBUILD=$folder/sources/$name/tools/rebuild refused_before_building \
        "||s/^Uncommitted-Changes: .*/Uncommitted-Changes: yes/|the release was packed from uncommitted changes to $commit, which no commit holds, so it cannot be rebuilt" \
        "|--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: yes/|the release was packed from uncommitted changes to $commit" \
        "||s/^Commit: .*/Commit: none: the sources have no git history/|the record names no commit to rebuild"
}

# bats test_tags=refusal
@test "a record that cannot be rebuilt is refused, saying why, before anything is downloaded or built" {
    local last mirror security absent
    last=$(sed -n 's/^ \([^ ]*\) (= .*)$/\1/p' "$record")
    absent="s/^ $last (= .*)\$/ $last (= 0:0.0-absent)/"
    # This machine's mirrors, given as a user gives a snapshot archive's.
    # shellcheck disable=SC2016 # apt's own placeholders
    read -r mirror security < <(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' |
        awk -v suite="$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" \
            '$1 == suite { m = $2 } $1 == suite "-security" { s = $2 } END { print m, s }')
    # The moment the record says the archive served its toolchain, as the
    # snapshot archive names it.
    local moment unconfined
    moment=$(sed -n 's/^Build-Archive-Date: //p' "$record" | tr -d ':-')
    [ -n "$moment" ]
    unconfined="runs the build of the recorded commit on this machine, unconfined, with the privileges of $(id -un)"
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$BATS_TEST_TMPDIR/nameless"
    # What the archive does not hold, judged on its indexes as read: the
    # rows after these read it.
    local as_read
    as_read=$(indexes_as_read)
    # A folder where the attestation would be written.
    mkdir "$BATS_TEST_TMPDIR/$name-win32.buildinfo.rebuilt-by-folder.sig"
    refused_before_building \
        "|--here|s/^Format: .*/Format: 2.0/|of format '2.0'" \
        "|--here|s/^Commit: .*/Commit: 0123456789abcdef0123456789abcdef01234567/|commit 0123456789abcdef0123456789abcdef01234567 is not in the checkout" \
        "|--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: yes/|packed from uncommitted changes" \
        "|--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: unknown/|does not say whether the release was packed from commit $commit alone" \
        "|--here|s/^Commit: .*/Commit: none: the sources have no git history/|the record names no commit to rebuild" \
        "||s/^Build-Archive-Date: .*/Build-Archive-Date: 1999-01-01T00:00:00Z/|its field Build-Archive-Date, 1999-01-01T00:00:00Z, is more than a week before its release time" \
        "||s/^Build-Archive-Date: .*/Build-Archive-Date: 2099-01-01T00:00:00Z/|its field Build-Archive-Date, 2099-01-01T00:00:00Z, is later than now" \
        "||s/^Build-Archive-Date: .*/Build-Archive-Date: 2026-02-30T00:00:00Z/|its field Build-Archive-Date is '2026-02-30T00:00:00Z', which is no time" \
        "||\$!N;s/,\n zip (= [^)]*)\$//;P;D|its toolchain lacks what every build of a release needs, so no root is made for it: zip" \
        "||/^ g++-mingw-w64-i686-win32 (= /d|its toolchain lacks what every build of a release needs, so no root is made for it: g++-mingw-w64-i686-win32 or g++-mingw-w64-i686-posix" \
        "||/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:$/& unknown: there is no dpkg on the build machine/|build it with this machine's toolchain, which $unconfined: $REBUILD --here $changed" \
        "||s/^ zip (= .*)\$/&,\n hello (= 2.10-5)/|names the package hello, which builds no part of a release, so no root is made for it" \
        "||s/^Build-Release: .*/Build-Release: Ubuntu 24.04 LTS/|only of a Debian release" \
        "$as_read||$absent|does not hold these recorded versions:"$'\n'"  $last 0:0.0-absent"$'\n' \
        "$as_read||$absent|at $(sed -n 's/^Build-Archive-Date: //p' "$record"): from the snapshot archive of that moment, where SNAPSHOT is its host, which Debian's documentation names,"$'\n'"  $REBUILD --mirror https://SNAPSHOT/archive/debian/$moment/ $changed"$'\n' \
        "$as_read||/^Build-Archive-Date:/d; $absent|Give it, dated on or after the release, with --mirror URL" \
        "$as_read||/^Build-Codename:/d; $absent|Reading the archive's indexes for trixie (amd64)" \
        "env $(apt_once)|--mirror http://127.0.0.1:9/debian|$absent|apt could not read the archive's indexes" \
        "env $(apt_once)|--mirror http://127.0.0.1:9/archive/debian/20261215T000000Z/|$absent|http://127.0.0.1:9/archive/debian/20261215T000000Z/, http://127.0.0.1:9/archive/debian-security/20261215T000000Z/" \
        "faketime -f +30d||$absent|is expired" \
        "faketime -f +30d|--mirror $mirror --security-mirror $security|$absent|does not hold these recorded versions" \
        "|--attest $BATS_TEST_TMPDIR/no-such-key||--attest: the key $BATS_TEST_TMPDIR/no-such-key cannot be read" \
        "|--record-only --attest $KEYS/maintainer||--attest signs only a rebuild that compared the zip beside the record" \
        "|--attest $BATS_TEST_TMPDIR/nameless||--attest: the key $BATS_TEST_TMPDIR/nameless has no comment to name the attestation by: give one with --name NAME" \
        "|--attest $KEYS/maintainer --name ../x||--name needs a name of at most 64 letters" \
        "|--attest $KEYS/maintainer --name folder||--attest: $BATS_TEST_TMPDIR/$name-win32.buildinfo.rebuilt-by-folder.sig, where the attestation is written, is a folder: move it away, then run this again" \
        "|--here --attest $KEYS/maintainer||--attest signs the whole record, the commit it names included"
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

# bats test_tags=refusal
@test "a record in any but its exact form is no release record: it is refused, naming what is wrong, before anything is read beside it or built, and nothing of it reaches the terminal raw" {
    local exe zip epoch served codename early late
    exe=$(grep ' constMemberArray\.exe$' "$record")
    zip=$(grep " $name-win32\.zip\$" "$record")
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    served=$(sed -n 's/^Build-Archive-Date: //p' "$record")
    codename=$(sed -n 's/^Build-Codename: //p' "$record")
    # A second before the week the archive's indexes are valid for, and more
    # than the day's leeway past now.
    early=$(date -u -d "@$((epoch - 7 * 86400 - 1))" +%Y-%m-%dT%H:%M:%SZ)
    late=$(date -u -d "@$(($(date +%s) + 86400 + 120))" +%Y-%m-%dT%H:%M:%SZ)
    local -a cases=(
        # before the command | its options | what is changed in the record | what is said
        "|--here|s/^Version: .*/Version: 1.0/|its field Version is '1.0', which is not a version"
        "|--here|s/-win32\.zip\$/-win32-signed.zip/|names '$name-win32-signed.zip', which is none of a release $VERSION's files"
        "|--here|s/ $name-win32\.zip\$/ ..\/outside.zip/|names '../outside.zip', which is none"
        "|--here|s/^ \([0-9a-f]*\) \([0-9]*\) $name-win32\.zip\$/ \1 \2 $name-win32.zip\n \1 \2 constMemberArray-9.9.9-win32.zip/|names 'constMemberArray-9.9.9-win32.zip'"
        "|--here|/constMemberArray\.exe\$/d|lacks the checksum of constMemberArray.exe"
        "|--here|s/^Commit: .*/&\n&/|gives the field Commit twice"
        "|--here|\$a Checksums-Sha256:\n$exe\n$zip|gives the field Checksums-Sha256 twice"
        "|--here|\$a Comment: trust me|has a field Comment, which a record of format 1.0 does not have"
        "|--here|/^Compiler:/d|lacks the field Compiler"
        "|--here|s/^Source-Date-Epoch: .*/Source-Date-Epoch: 1e9/|its field Source-Date-Epoch is '1e9'"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: yesterday/|its field Build-Archive-Date is 'yesterday'"
        "|--here|s/^Build-Release: .*/Build-Release: Debian \x1b[2J\x1b[HThe release is what it builds./|the field Build-Release has a line with a control character"
        "|--here|s/\$/\r/|its field Format is '1.0\\x0d', which is not a format"
        "|--here|s/^Thread-Model: .*/&\x00/|holds a NUL byte"
        "|--here|s/^ zip (= /&evil /|names no Debian package and version: ' zip (= evil "
        "|--here|s/^ tar (= [^)]*)/ Tar (= 1.0)/|names no Debian package and version: ' Tar (= 1.0),'"
        "|--here|s/^ zip (= .*)\$/&,\n zip (= 3.0)/|names zip twice"
        "|--here|s/^ \([0-9a-f]\{40\}\)[0-9a-f]* /  \1 /|has a line that is no SHA-256, size and file name"
        "|--here|s/^ \([0-9a-f]\{64\}\) [0-9]* constMemberArray\.exe\$/ \1 01 constMemberArray.exe/|has a line that is no SHA-256, size and file name"
        "|--here|s/^ \([0-9a-f]\{64\}\) [0-9]* constMemberArray\.exe\$/ \1 1234567890123456 constMemberArray.exe/|has a line that is no SHA-256, size and file name"
        "|--here|s/^Checksums-Sha256:\$/\n&/|it has a line that is neither a field nor a line of one: ''"
        "|--here|\$a Epoch: 1|has a field Epoch, which a record of format 1.0 does not have"
        "|--here|s/^Format: .*/Format: 1,0/|its field Format is '1,0', which is not a format such as 1.0"
        # Values just outside each form, past its first character: a number
        # too long or too short, a character of the wrong kind inside, or a
        # form given twice (which an anchor dropped at either end lets pass).
        "|--here|s/^Source: .*/&s/|its field Source is 'constMemberArrays', which is not constMemberArray"
        "|--here|s/^Source: /&lib/|its field Source is 'libconstMemberArray', which is not constMemberArray"
        "|--here|s/^Version: .*/&.1/|its field Version is '$VERSION.1', which is not a version"
        "|--here|s/^Version: .*/Version: v$VERSION/|its field Version is 'v$VERSION', which is not a version"
        "|--here|s/^Version: .*/Version: 1.0-3/|its field Version is '1.0-3', which is not a version"
        "|--here|s/^Version: .*/Version: 1..3/|its field Version is '1..3', which is not a version"
        "|--here|s/^Commit: .*/&0/|its field Commit is '${commit}0', which is not a commit"
        "|--here|s/^Commit: .*/Commit: ${commit:0:39}/|its field Commit is '${commit:0:39}', which is not a commit"
        "|--here|s/^Commit: .*/Commit: ${commit^^}/|its field Commit is '${commit^^}', which is not a commit"
        "|--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: no, yes/|its field Uncommitted-Changes is 'no, yes', which is not yes, no or unknown"
        "|--here|s/^Uncommitted-Changes: .*/Uncommitted-Changes: none/|its field Uncommitted-Changes is 'none', which is not yes, no or unknown"
        "|--here|s/^Source-Date-Epoch: .*/Source-Date-Epoch: 1000000000000/|its field Source-Date-Epoch is '1000000000000', which is not a number of seconds since 1970"
        "|--here|s/^Source-Date-Epoch: /&-/|its field Source-Date-Epoch is '-$epoch', which is not a number of seconds since 1970"
        "|--here|s/^Source-Date-Epoch: /&0/|its field Source-Date-Epoch is '0$epoch', which is not a number of seconds since 1970"
        "|--here|s/^Source-Date-Epoch-From: .*/Source-Date-Epoch-From: CMakeLists-txt/|its field Source-Date-Epoch-From is 'CMakeLists-txt', which is not where"
        "|--here|s/^Source-Date-Epoch-From: .*/Source-Date-Epoch-From: environment, last commit/|its field Source-Date-Epoch-From is 'environment, last commit', which is not where"
        "|--here|s/^Build-Release: .*/&\xc2\xa0/|\\xc2\\xa0', which is not the name of a release"
        "|--here|s/^Compiler: .*/&\xe2\x80\x8b/|\\xe2\\x80\\x8b', which is not a compiler's version line"
        "|--here|s/^Build-Codename: .*/&-security/|its field Build-Codename is '$codename-security', which is not the codename"
        "|--here|s/^Build-Codename: .*/Build-Codename: ${codename^}/|its field Build-Codename is '${codename^}', which is not the codename"
        "|--here|s/^Build-Codename: .*/Build-Codename:/|its field Build-Codename is '', which is not the codename"
        "|--here|s/^Build-Architecture: .*/Build-Architecture: x86-64/|its field Build-Architecture is 'x86-64', which is not an architecture"
        "|--here|s/^Build-Architecture: .*/Build-Architecture:/|its field Build-Architecture is '', which is not an architecture"
        "|--here|s/^Thread-Model: .*/Thread-Model: Win32/|its field Thread-Model is 'Win32', which is not a thread model"
        "|--here|s/^Thread-Model: .*/Thread-Model: win32 posix/|its field Thread-Model is 'win32 posix', which is not a thread model"
        # A time in UTC, as the form has it, and within its week.
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: 0$served/|its field Build-Archive-Date is '0$served', which is not a time in UTC"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: ${served:1}/|its field Build-Archive-Date is '${served:1}', which is not a time in UTC"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: ${served:0:11}${served:12}/|its field Build-Archive-Date is '${served:0:11}${served:12}', which is not a time in UTC"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: ${served/T/ }/|its field Build-Archive-Date is '${served/T/ }', which is not a time in UTC"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: ${served%Z}/|its field Build-Archive-Date is '${served%Z}', which is not a time in UTC"
        "|--here|s/^Build-Archive-Date: .*/&Z/|its field Build-Archive-Date is '${served}Z', which is not a time in UTC"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: ${served:0:11}24:00:00Z/|its field Build-Archive-Date is '${served:0:11}24:00:00Z', which is no time"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: $early/|its field Build-Archive-Date, $early, is more than a week before its release time"
        "|--here|s/^Build-Archive-Date: .*/Build-Archive-Date: $late/|its field Build-Archive-Date, $late, is later than now"
        # A package's name and version, each as Debian's policy has them.
        "|--here|s/^ zip (= /&v/|names no Debian package and version: ' zip (= v"
        "|--here|s/^ zip (= /&:/|names no Debian package and version: ' zip (= :"
        "|--here|s/^ zip (= /&1:2:/|names no Debian package and version: ' zip (= 1:2:"
        "|--here|s/^ zip (= [^)]*/& /|names no Debian package and version: ' zip (= "
        "|--here|s/^ zip (= [^)]*)/&,/|the field Installed-Build-Depends ends with a comma"
        "|--here|s/^ zip (= [^)]*)/&,,/|names no Debian package and version: ' zip (= "
        "|--here|s/^ zip (= [^)]*)/ z (= 3.0)/|names no Debian package and version: ' z (= 3.0)'"
        "|--here|s/^ tar (/ tAr (/|names no Debian package and version: ' tAr (= "
        "|--here|s/^ tar (/ .tar (/|names no Debian package and version: ' .tar (= "
        "|--here|s/^ zip (/ zip:amd64 (/|names no Debian package and version: ' zip:amd64 (= "
        "|--here|s/^\( tar (= [^)]*)\),\$/\1/|the field Installed-Build-Depends has a line after its last: ' zip (= "
        "|--here|s/^ zip (= [^)]*)/&,\n usr\/bin\/zip (no Debian package)/|names no Debian package and version: ' usr/bin/zip (no Debian package)'"
        "|--here|s/^ zip (= [^)]*)/&,\n \/usr\/bin\/my zip (no Debian package)/|names no Debian package and version: ' /usr/bin/my zip (no Debian package)'"
        "|--here|s/^Installed-Build-Depends:\$/& unknown: there is no dpkg on the build machine/|after the field Installed-Build-Depends, it has a line that is neither a field nor a line of one"
        "|--here|/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:\$/& unknown: there is no dpkg on the build machine!/|its field Installed-Build-Depends is 'unknown: there is no dpkg on the build machine!', which is not a list of packages"
        "|--here|/^Installed-Build-Depends:/,/^Checksums/{/^ /d}|its field Installed-Build-Depends lists no package"
        # A SHA-256 of 64 lower-case hexadecimal digits, and the files of the release alone.
        "|--here|s/^ \([0-9a-f]\{63\}\)[0-9a-f] \(.*constMemberArray\.exe\)\$/ \1 \2/|has a line that is no SHA-256, size and file name"
        "|--here|s/^ \([0-9a-f]\{64\}\) \(.*constMemberArray\.exe\)\$/ \1f \2/|has a line that is no SHA-256, size and file name"
        "|--here|s/^ \([0-9a-f]\{64\}\) \(.*constMemberArray\.exe\)\$/ \U\1\E \2/|has a line that is no SHA-256, size and file name"
        "|--here|s/ $name-win32\.zip\$/ dist\/$name-win32.zip/|names 'dist/$name-win32.zip', which is none"
        "|--here|s/ $name-win32\.zip\$/&.old/|names '$name-win32.zip.old', which is none"
        "|--here|/ $name-win32\.zip\$/d|lacks the checksum of constMemberArray.exe or $name-win32.zip"
    )
    refused_before_building "${cases[@]}"
}

# bats test_tags=refusal
@test "a record whose values lie at the edges of their forms passes them: it is refused only for what else is wrong with it" {
    local epoch ubuntu='s/^Build-Release: .*/Build-Release: Ubuntu 24.04 LTS/' hash
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$record")
    hash=$(sed -n 's/^ \([0-9a-f]\{64\}\) .* constMemberArray\.exe$/\1/p' "$record")
    refused_before_building \
        "||s/^Build-Archive-Date: .*/Build-Archive-Date: $(date -u -d "@$((epoch - 7 * 86400))" +%Y-%m-%dT%H:%M:%SZ)/; $ubuntu|only of a Debian release" \
        "||s/^Build-Archive-Date: .*/Build-Archive-Date: $(date -u -d "@$(($(date +%s) + 86400 - 120))" +%Y-%m-%dT%H:%M:%SZ)/; $ubuntu|only of a Debian release" \
        "||/^Build-Archive-Date:/d; s/^Source-Date-Epoch: .*/Source-Date-Epoch: 999999999999/; $ubuntu|only of a Debian release" \
        "||/^Build-Archive-Date:/d; s/^Source-Date-Epoch: .*/Source-Date-Epoch: 0/; $ubuntu|only of a Debian release" \
        "||s/^Build-Architecture: .*/Build-Architecture: x86_64/; $ubuntu|only of a Debian release" \
        "||s/^ zip (= [^)]*)/ python3.13 (= 3.13.5-2),\n zip (= 1:3.0~RC1+ds-15.1)/; $ubuntu|only of a Debian release" \
        "||s/^ zip (= [^)]*)/&,\n \/usr\/local\/bin\/x86_64-w64-mingw32-g++ (no Debian package)/|the record does not say which Debian packages built the release" \
        "|--here|s/^Version: .*/Version: 1.10.0/|which is none of a release 1.10.0's files" \
        "|--here|\$a \ $hash 0 constMemberArray-9.9.9.tar.gz|names 'constMemberArray-9.9.9.tar.gz', which is none" \
        "|--here|\$a \ $hash 999999999999999 constMemberArray-9.9.9.tar.gz|names 'constMemberArray-9.9.9.tar.gz', which is none"
}

@test "a record that names a file the build did not make is refused once built, and no file is said to be identical" {
    # The 1.0.0 commit makes no source archive: one named, and lying beside
    # the record, vouches for nothing.
    needs_commit_of "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo"
    local folder="$BATS_TEST_TMPDIR/downloads" forged
    mkdir -p "$folder"
    head -c 5000 /dev/urandom >"$folder/constMemberArray-1.0.0.tar.gz"
    forged=$(sha256sum <"$folder/constMemberArray-1.0.0.tar.gz" | cut -d' ' -f1)
    sed "\$a\\ $forged 5000 constMemberArray-1.0.0.tar.gz" "$BATS_TEST_DIRNAME/constMemberArray-1.0.0-win32.buildinfo" \
        >"$folder/constMemberArray-1.0.0-win32.buildinfo"
    run "$REBUILD" --record-only "$folder/constMemberArray-1.0.0-win32.buildinfo"
    echo "$output"
    skip_where_the_archive_moved_on "$folder/constMemberArray-1.0.0-win32.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"the record is not one of what commit "*" builds, so nothing was compared:"$'\n'"  the record names constMemberArray-1.0.0.tar.gz, which this build did not make"* ]]
    [[ $output != *identical* ]]
}

@test "a record that lacks a file the build makes is refused once built, and no file is said to be identical" {
    sed "/ $name\.tar\.gz\$/d" "$record" >"$changed"
    run "$REBUILD" --record-only "$changed"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"the record is not one of what commit $commit builds, so nothing was compared:"$'\n'"  this build makes $name.tar.gz, which the record does not name"* ]]
    [[ $output != *identical* ]]
}

# bats test_tags=refusal
@test "a commit that holds more than the sources of a release may, in files and folders or in bytes, is refused before anything is checked out or built; one at the bounds goes on to its build" {
    # Kilobytes of objects: a blob that trees name again and again.
    local small big
    small=$(echo sources | git -C "$MOVED" hash-object -w --stdin)
    big=$(head -c 1048576 /dev/zero | git -C "$MOVED" hash-object -w --stdin)
    local bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    stand_ins "$bin" "$built"
    cp "$DOWNLOADS/$name-win32.zip" "$BATS_TEST_TMPDIR/"
    local -a cases=(
        # blob | how many times a folder names it | what is said, or nothing where it passes
        "$small|10000|holds more than 10000 files and folders, the bound of the sources of a release, so nothing was checked out or built from it"
        "$small|9999|"
        "$big|65|holds more than 64 MiB, the bound of the sources of a release, so nothing was checked out or built from it"
        "$big|64|"
    )
    local case blob times expected tree past
    for case in "${cases[@]}"; do
        IFS='|' read -r blob times expected <<<"$case"
        # In a folder, which counts too.
        tree=$(for ((n = 0; n < times; n++)); do printf '100644 blob %s\tf%05d\n' "$blob" "$n"; done |
            git -C "$MOVED" mktree)
        tree=$(printf '040000 tree %s\tfolder\n' "$tree" | git -C "$MOVED" mktree)
        past=$(git -C "$MOVED" -c user.name=Tester -c user.email=tester@example.invalid commit-tree -m "past the bounds" "$tree")
        sed "s/^Commit: .*/Commit: $past/" "$record" >"$changed"
        run env PATH="$bin:$PATH" "$REBUILD" "$changed"
        [ "$status" -eq 2 ] || { echo "$times: status $status: $output" >&2; return 1; }
        if [[ -n $expected ]]; then
            [ "${lines[-1]}" = "tools/rebuild: commit $past $expected" ] || { echo "$times: $output" >&2; return 1; }
            [ ! -e "$built" ] || { echo "$times: $(cat "$built") was run" >&2; return 1; }
        else
            [[ $output != *"the bound of the sources"* ]] || { echo "$times: $output" >&2; return 1; }
            rm -f "$built"
        fi
        assert_nothing_left
    done
}

# bats test_tags=refusal
@test "a source archive that holds anything but plain files and folders under its one folder, or what git takes for a repository, is refused, naming what, and nothing of it is unpacked or built" {
    local staging="$BATS_TEST_TMPDIR/staging" target="$BATS_TEST_TMPDIR/target" archive
    mkdir -p "$staging/$name" "$target"
    echo "sources" >"$staging/$name/README.md"
    local -a cases=(
        # how the archive is made, in the staging folder | what is named
        "tar -czf \$1 $name -C / dev/null --transform 's,^dev/null,$name/null,'|crw-rw-rw- "
        "mkdir top && ln -s $target top/$name && tar -czf \$1 -C top $name|$name -> $target"
        "ln -s /etc $name/etc && tar -czf \$1 $name|$name/etc -> /etc"
        "ln $name/README.md $name/again && tar -czf \$1 $name|link to $name/"
        "mkfifo $name/pipe && tar -czf \$1 $name|$name/pipe"
        "chmod 4755 $name/README.md && tar -czf \$1 $name|-rwsr-xr-x "
        "chmod 0666 $name/README.md && tar -czf \$1 $name|-rw-rw-rw- "
        "tar -czf \$1 $name $name/README.md --transform 's,^$name/README.md\$,$name/../../escaped,'|$name/../../escaped"
        "tar -czf \$1 -P $name $name/README.md --transform 's,^$name/README.md\$,/tmp/escaped,'|/tmp/escaped"
        "mkdir other && tar -czf \$1 $name other|other/"
        "touch $name/\$(printf 'x\\033[2Jy') && tar -czf \$1 $name|$name/x\\033[2Jy"
        "tar -czf \$1 $name/README.md|no folder $name/ that holds the rest"
        "mv $name ${name//./x} && tar -czf \$1 ${name//./x}|${name//./x}/"
        # What makes git take the unpacked sources for a repository, as it
        # finds them on a Windows or macOS verifier's disk too.
        "mkdir $name/.git && echo '[core]' >$name/.git/config && tar -czf \$1 $name|$name/.git (git takes the folder that holds it for a repository)"
        "echo 'gitdir: /elsewhere' >$name/.git && tar -czf \$1 $name|$name/.git (git takes"
        "mkdir -p $name/tools/.GIT && tar -czf \$1 $name|$name/tools/.GIT (git takes"
        "mkdir -p $name/tools/.Git.. && tar -czf \$1 $name|$name/tools/.Git.. (git takes"
        "mkdir -p $name/.git/refs && tar -czf \$1 $name/.git/refs $name/README.md|$name/.git (git takes"
        "mkdir -p $name/tools/objects $name/tools/Refs && echo 'ref: refs/heads/main' >$name/tools/head && tar -czf \$1 $name|$name/tools/ (holds HEAD, objects and refs: git takes it for a repository)"
        "mkdir -p $name/tools/b/objects $name/tools/b/refs && echo b >$name/tools/CommonDir && tar -czf \$1 $name|$name/tools/CommonDir (git takes"
    )
    local folder="$BATS_TEST_TMPDIR/downloads" bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    unpacked_release "$folder"
    local tool=$folder/sources/$name/tools/rebuild
    stand_ins "$bin" "$built"
    local case make expected
    for case in "${cases[@]}"; do
        IFS='|' read -r make expected <<<"$case"
        rm -rf "$staging"
        mkdir -p "$staging/$name"
        echo "sources" >"$staging/$name/README.md"
        archive="$folder/$name.tar.gz"
        rm -f "$archive"
        (cd "$staging" && sh -ec "$make" sh "$archive") 2>/dev/null
        record_naming "$archive" "$folder/$(basename "$record")"
        run env PATH="$bin:$PATH" "$tool" "$folder/$(basename "$record")"
        [ "$status" -eq 2 ] || { echo "$make: status $status: $output" >&2; return 1; }
        [[ $output == *"the source archive $name.tar.gz holds what the sources of a release never do, so nothing was unpacked:"* ]] ||
            { echo "$make: $output" >&2; return 1; }
        [[ $output == *"$expected"* ]] || { echo "$make: not named: $expected: $output" >&2; return 1; }
        assert_nothing_raw
        [ ! -e "$built" ] || { echo "$make: $(cat "$built") was run" >&2; return 1; }
        [ -z "$(ls -A "$target")" ] || { echo "$make: written through the link: $(ls -A "$target")" >&2; return 1; }
        assert_nothing_left
    done
}

# bats test_tags=refusal
@test "a checkout that git will not read is named with git's own reason, not taken for one that lacks the commit" {
    # As git sees a checkout owned by another user.
    run env -u GIT_CONFIG_COUNT GIT_CONFIG_GLOBAL=/dev/null GIT_TEST_ASSUME_DIFFERENT_OWNER=1 "$REBUILD" --here "$record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"git cannot read the checkout $MOVED:"*"dubious ownership"* ]]
    [[ $output != *"is not in the checkout"* ]]
}

# bats test_tags=refusal
@test "the advice names the command as it was run, from the folder it was run in" {
    mkdir -p "$BATS_TEST_TMPDIR/the downloads"
    cp "$DOWNLOADS/$name-win32.zip" "$BATS_TEST_TMPDIR/the downloads"
    sed '/^Installed-Build-Depends:/,/^Checksums/{/^ /d}; s/^Installed-Build-Depends:$/& unknown: there is no dpkg on the build machine/' \
        "$record" >"$BATS_TEST_TMPDIR/the downloads/$name-win32.buildinfo"
    cd "$BATS_TEST_TMPDIR"
    local tool
    tool=$(realpath --relative-to=. "$REBUILD")
    run "$tool" "the downloads/$name-win32.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"build it with this machine's toolchain, which runs the build of the recorded commit on this machine, unconfined, with the privileges of $(id -un): $tool --here the\\ downloads/$name-win32.buildinfo" ]]
    # And so does the advice where no zip lies beside the record.
    rm "the downloads/$name-win32.zip"
    run "$tool" --here "the downloads/$name-win32.buildinfo"
    [ "$status" -eq 2 ]
    [[ $output == *"Put the zip to check beside the record, or check the record alone, with no downloaded zip compared:"$'\n'"  $tool --here --record-only the\\ downloads/$name-win32.buildinfo" ]]
}

# bats test_tags=refusal
@test "--help and -h print the usage, naming each file it holds against the record, and succeed; an unknown option is a usage error" {
    local option
    for option in --help -h; do
        output=$("$REBUILD" "$option" 2>/dev/null) || { echo "$option: status $?" >&2; return 1; }
        [[ $output == "usage: $REBUILD [--here] [--record-only] [--mirror URL] [--security-mirror URL] [--timeout SECONDS]"$'\n'"       [--attest KEY [--name NAME]] RECORD"$'\n'* ]]
        [[ $(tr '\n' ' ' <<<"$output" | tr -s ' ') == *"the executable and the zip it builds (and the source archive, when it builds a commit), and the release's zip and source archive lying beside RECORD"* ]]
    done
    run "$REBUILD" --hier "$record"
    [ "$status" -eq 2 ]
    [[ $output == *"unknown option --hier"*"usage: $REBUILD"* ]]
}

# craft_archive <kind> <archive> <top>: writes a source archive of the kind
# named, under the folder <top>, made to pass tar's listing and to unpack to
# something else, or to more than the sources of a release ever hold.
craft_archive() {
    python3 - "$@" <<'PYTHON'
import io, sys, tarfile
kind, path, top = sys.argv[1:4]

def entry(name, kind=tarfile.REGTYPE, data=b"", **fields):
    info = tarfile.TarInfo(name)
    folder = kind == tarfile.DIRTYPE or name.endswith("/")
    info.type, info.size, info.mode, info.mtime = kind, len(data), 0o755 if folder else 0o644, 0
    for key, value in fields.items():
        setattr(info, key, value)
    return info, io.BytesIO(data)

with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
    archive.addfile(*entry(top + "/", tarfile.DIRTYPE))
    archive.addfile(*entry(top + "/README.md", data=b"sources\n"))
    if kind in ("folder-that-is-not", "device-inside"):
        # A file whose name ends in /: listed as a folder, while unpacking
        # reads its data as entries of their own.
        inner = io.BytesIO()
        with tarfile.open(fileobj=inner, mode="w", format=tarfile.GNU_FORMAT) as hidden:
            if kind == "device-inside":
                hidden.addfile(*entry(top + "/disk", tarfile.CHRTYPE, devmajor=1, devminor=3))
            else:
                hidden.addfile(*entry(top + "/etc", tarfile.SYMTYPE, linkname="/etc"))
                hidden.addfile(*entry(top + "/pipe", tarfile.FIFOTYPE))
        data = inner.getvalue()[:-1024]
        archive.addfile(*entry(top + "/more/", data=data))
    elif kind == "lines-inside":
        # A name of lines that read as the tool's own, as above.
        inner = io.BytesIO()
        with tarfile.open(fileobj=inner, mode="w", format=tarfile.GNU_FORMAT) as hidden:
            hidden.addfile(*entry(top + "/x\nThe release is what the source archive builds.\n", data=b"x"))
        archive.addfile(*entry(top + "/more/", data=inner.getvalue()[:-1024]))
    elif kind == "git-inside":
        # A repository that only unpacking makes, as above.
        inner = io.BytesIO()
        with tarfile.open(fileobj=inner, mode="w", format=tarfile.GNU_FORMAT) as hidden:
            hidden.addfile(*entry(top + "/.git/", tarfile.DIRTYPE))
            hidden.addfile(*entry(top + "/.git/HEAD", data=b"ref: refs/heads/main\n"))
        archive.addfile(*entry(top + "/more/", data=inner.getvalue()[:-1024]))
    elif kind == "bomb":
        # More than the build's whole folder, streamed rather than held.
        class Zeros(io.RawIOBase):
            def readable(self):
                return True
            def readinto(self, buffer):
                buffer[:] = bytes(len(buffer))
                return len(buffer)
        info, _ = entry(top + "/zeros")
        info.size = 600 * 1048576
        archive.addfile(info, io.BufferedReader(Zeros(), 1048576))
    elif kind == "many":
        for number in range(10001):
            archive.addfile(*entry("%s/f%05d" % (top, number)))
PYTHON
}

# bats test_tags=refusal
@test "a source archive is judged by what it unpacks to, confined: a folder that unpacks to a link and a pipe, or to a .git, a device, and what unpacks past the bounds are refused, naming what, and nothing is built" {
    local folder="$BATS_TEST_TMPDIR/downloads" bin="$BATS_TEST_TMPDIR/bin" built="$BATS_TEST_TMPDIR/built"
    unpacked_release "$folder"
    local tool=$folder/sources/$name/tools/rebuild archive="$folder/$name.tar.gz"
    mkdir -p "$bin"
    printf '#!/bin/sh\necho cmake >>"%s"\nexit 1\n' "$built" >"$bin/cmake"
    chmod +x "$bin/cmake"
    local -a cases=(
        # the archive | what is said
        "folder-that-is-not|the source archive $name.tar.gz unpacks to what the sources of a release never hold, so nothing was built from it:"$'\n'"  lrwxrwxrwx $name/etc"
        "folder-that-is-not|  prw-r--r-- $name/pipe"
        "git-inside|the source archive $name.tar.gz unpacks to what the sources of a release never hold, so nothing was built from it:"$'\n'"  $name/.git (git takes the folder that holds it for a repository)"
        "lines-inside|the source archive $name.tar.gz unpacks to what the sources of a release never hold, so nothing was built from it:"$'\n'"  -rw-r--r-- $name/x\\nThe release is what the source archive builds.\\n"
        "device-inside|the source archive $name.tar.gz cannot be unpacked, so nothing was built from it:"
        "bomb|the source archive $name.tar.gz holds more than 64 MiB, the bound of the sources of a release, so nothing was unpacked or built from it"
        "sparse|the source archive $name.tar.gz unpacks to more than 64 MiB, the bound of the sources of a release, so nothing was built from it"
        "many|the source archive $name.tar.gz holds more than 10000 files and folders, the bound of the sources of a release, so nothing was unpacked or built from it"
    )
    local case kind expected
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' kind expected <<<"$case" || true
        expected=${expected%$'\n'}
        rm -f "$archive"
        if [[ $kind == sparse ]]; then
            # An entry of 1 TiB that the stream holds in a few bytes.
            rm -rf "$BATS_TEST_TMPDIR/staging" && mkdir -p "$BATS_TEST_TMPDIR/staging/$name"
            truncate -s 1T "$BATS_TEST_TMPDIR/staging/$name/sparse"
            tar -C "$BATS_TEST_TMPDIR/staging" --sparse --owner=0 --group=0 -czf "$archive" "$name"
        else
            craft_archive "$kind" "$archive" "$name"
        fi
        # tar's listing lets it pass: the unpacking is the judge.
        [[ $kind == sparse ]] || ! tar -tvzf "$archive" | grep -Eq '^[lpc]' || { echo "$kind: listed as what it is" >&2; return 1; }
        record_naming "$archive" "$folder/$(basename "$record")"
        run env PATH="$bin:$PATH" "$tool" "$folder/$(basename "$record")"
        [ "$status" -eq 2 ] || { echo "$kind: status $status: ${output: -3000}" >&2; return 1; }
        [[ $output == *"$expected"* ]] || { echo "$kind: not said: $expected: ${output: -3000}" >&2; return 1; }
        [[ $output != *"holds what the sources of a release never do"* ]] || { echo "$kind: refused by the listing" >&2; return 1; }
        [ ! -e "$built" ] || { echo "$kind: $(cat "$built") was run" >&2; return 1; }
        assert_nothing_raw
        assert_nothing_left
    done
}
