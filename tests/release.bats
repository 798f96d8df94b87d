#!/usr/bin/env bats
# The release zip that users download, the checksum they verify it with, the
# time every file in it carries, and the record of what built it.

setup() {
    load helpers
    unpacked="$BATS_TEST_TMPDIR/unpacked"
    mkdir -p "$unpacked"
    zip="$BATS_TEST_TMPDIR/release.zip"
}

# Fails unless the release zip is there: tests read the one that ships.
release_zip_is_there() {
    [[ -s $RELEASE_ZIP ]] ||
        { echo "no release zip at $RELEASE_ZIP: make it with cpack --preset windows-x86" >&2; return 1; }
}

# The time zip stores for a time in seconds since 1970, as zipinfo -T shows it:
# in UTC, since zip is run in UTC, and in even seconds, rounded up.
zip_time() {
    TZ=UTC0 date -d "@$((($1 + 1) / 2 * 2))" +%Y%m%d.%H%M%S
}

# Each entry of zip $1: its Unix mode, what made it, whether it has extra fields
# or an extended local header ('-' for neither), its time and its name.
entries() {
    TZ=UTC0 zipinfo -T "$1" | awk '/^[-d]/ { print $1, $3, substr($5, 2, 1), $7, $8 }'
}

@test "the zip is named for the version and holds exactly the executable, README.md, LICENSE and the notices, as built" {
    release_zip_is_there
    [ "$(basename "$RELEASE_ZIP")" = "constMemberArray-$VERSION-win32.zip" ]
    run "$CMAKE" -E tar tf "$RELEASE_ZIP"
    [ "$status" -eq 0 ]
    [ "$(sort <<<"$output")" = "$(printf '%s\n' LICENSE README.md THIRD-PARTY-NOTICES.txt constMemberArray.exe)" ]
    (cd "$unpacked" && "$CMAKE" -E tar xf "$RELEASE_ZIP")
    local file
    for file in "$PROGRAM" "$SOURCE_DIR/README.md" "$SOURCE_DIR/LICENSE" "$SOURCE_DIR/windows/THIRD-PARTY-NOTICES.txt"; do
        cmp -s "$file" "$unpacked/$(basename "$file")" ||
            { echo "the zip's $(basename "$file") is not $file: pack it again" >&2; return 1; }
    done
}

@test "every file in the zip carries its mode and the release time, and nothing else: no owner, no other times" {
    release_zip_is_there
    local epoch=${SOURCE_DATE_EPOCH:-}
    if [[ -z $epoch && -e $SOURCE_DIR/.git ]]; then
        epoch=$(git -C "$SOURCE_DIR" log -1 --format=%ct)
    elif [[ -z $epoch ]]; then
        epoch=$(TZ=UTC0 date -d "$UNDATED_RELEASE" +%s)
    fi
    local time
    time=$(zip_time "$epoch")
    diff -u - <(entries "$RELEASE_ZIP") <<EOF
-rw-r--r-- unx - $time LICENSE
-rw-r--r-- unx - $time README.md
-rw-r--r-- unx - $time THIRD-PARTY-NOTICES.txt
-rwxr-xr-x unx - $time constMemberArray.exe
EOF
}

@test "the checksum file beside the zip verifies it, and fails a changed zip" {
    release_zip_is_there
    local name
    name=$(basename "$RELEASE_ZIP")
    cp "$RELEASE_ZIP" "$RELEASE_ZIP.sha256" "$BATS_TEST_TMPDIR"
    cd "$BATS_TEST_TMPDIR"
    [[ $(cat "$name.sha256") =~ ^[0-9a-f]{64}\ \ $name$ ]]
    sha256sum --check --strict "$name.sha256"
    printf 'x' >>"$name"
    run ! sha256sum --check --status "$name.sha256"
}

# The value of the record's one-line field $1.
field() { sed -n "s/^$1: //p" "$RECORD"; }

# The lines of the record's multi-line field $1, without their leading blank.
lines() { awk -v name="$1:" '$0 == name { on = 1; next } on && /^ / { print substr($0, 2); next } { on = 0 }' "$RECORD"; }

@test "the record beside the zip names the sources, the release time, the machine and the toolchain that made it" {
    release_zip_is_there
    [ "$(basename "$RECORD")" = "constMemberArray-$VERSION-win32.buildinfo" ]
    [ "$(field Format)" = 1.0 ]
    [ "$(field Source)" = constMemberArray ]
    [ "$(field Version)" = "$VERSION" ]
    [ "$(field Commit)" = "$(git -C "$SOURCE_DIR" rev-parse HEAD)" ]
    local changes=no
    [ -z "$(git -C "$SOURCE_DIR" status --porcelain --untracked-files=no)" ] || changes=yes
    [ "$(field Uncommitted-Changes)" = "$changes" ]
    if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
        [ "$(field Source-Date-Epoch)" = "$SOURCE_DATE_EPOCH" ]
        [ "$(field Source-Date-Epoch-From)" = environment ]
    else
        [ "$(field Source-Date-Epoch)" = "$(git -C "$SOURCE_DIR" log -1 --format=%ct)" ]
        [ "$(field Source-Date-Epoch-From)" = "last commit" ]
    fi
    [ "$(field Build-Release)" = "$(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)" ]
    [ "$(field Build-Codename)" = "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" ]
    [ "$(field Build-Architecture)" = "$(dpkg --print-architecture)" ]
    [ "$(field Thread-Model)" = win32 ]
    [[ $(field Compiler) == "i686-w64-mingw32-g++-win32 (GCC) "* ]]

    # Each part of the toolchain, at the version installed.
    local -a expected=(binutils-mingw-w64-i686 cmake "g++-mingw-w64-i686-win32" mingw-w64-common
        mingw-w64-i686-dev ninja-build zip)
    local depends package at
    depends=$(lines Installed-Build-Depends)
    echo "$depends"
    for package in "${expected[@]}"; do
        grep -q "^$package (= " <<<"$depends" || { echo "not named: $package" >&2; return 1; }
    done
    while read -r package at; do
        [ "$(dpkg-query -W -f='${Version}' "$package")" = "$at" ] ||
            { echo "$package is recorded at $at" >&2; return 1; }
    done < <(sed -n 's/^\([^ ]*\) (= \(.*\)),\{0,1\}$/\1 \2/p' <<<"$depends")

    diff -u - <(lines Checksums-Sha256) <<EOF
$(sha256sum <"$PROGRAM" | cut -d' ' -f1) $(stat -c %s "$PROGRAM") constMemberArray.exe
$(sha256sum <"$RELEASE_ZIP" | cut -d' ' -f1) $(stat -c %s "$RELEASE_ZIP") $(basename "$RELEASE_ZIP")
EOF

    # Nothing else of the machine.
    local mark
    for mark in "$SOURCE_DIR" "$BUILD_DIR" "$HOME" "$(hostname)" "$(id -un)"; do
        ! grep -qF -- "$mark" "$RECORD" || { echo "the record names $mark" >&2; return 1; }
    done
}

@test "where there is no dpkg, the record gives the compiler's version and says that package versions are unknown" {
    release_zip_is_there
    # Only what packing needs, so no dpkg.
    local bin="$BATS_TEST_TMPDIR/bin" out="$BATS_TEST_TMPDIR/out" tool
    mkdir -p "$bin"
    for tool in zip touch date git; do
        ln -s "$(command -v "$tool")" "$bin/$tool"
    done
    PATH="$bin" "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >/dev/null
    local written
    written="$out/$(basename "$RECORD")"
    cat "$written"
    grep -qx 'Installed-Build-Depends: unknown: there is no dpkg on the build machine' "$written"
    grep -qxF "Compiler: $(field Compiler)" "$written"
    grep -qxF "Thread-Model: win32" "$written"
    [ "$(sed -n '/^Checksums-Sha256:/,$p' "$written")" = "$(sed -n '/^Checksums-Sha256:/,$p' "$RECORD")" ]
}

@test "a pack that fails part-way fails cpack and leaves no zip, checksum or record, not even an earlier pack's" {
    release_zip_is_there
    # Stand-ins for the two steps of the repack: zip stopped by a full disk
    # after writing part of the zip, and touch refused by a file it cannot date.
    # shellcheck disable=SC2016 # the stand-ins' own arguments
    local -A failing=(
        [zip]='printf "PK\003\004part" >"$4"; echo "zip I/O error: No space left on device" >&2; exit 14'
        [touch]='echo "touch: setting times of $4: Operation not permitted" >&2; exit 1'
    )
    local tool out="$BATS_TEST_TMPDIR/out" bin="$BATS_TEST_TMPDIR/bin"
    for tool in "${!failing[@]}"; do
        rm -rf "$out" "$bin"
        mkdir -p "$out" "$bin"
        cp "$RELEASE_ZIP" "$RELEASE_ZIP.sha256" "$RECORD" "$out"
        printf '#!/bin/sh\n%s\n' "${failing[$tool]}" >"$bin/$tool"
        chmod +x "$bin/$tool"
        run env PATH="$bin:$PATH" "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$out"
        [ "$status" -ne 0 ] || { echo "$tool failing: cpack succeeded: $output" >&2; return 1; }
        [[ $(one_line "$output") == *"Packing failed"* ]] || { echo "$tool failing: $output" >&2; return 1; }
        local left
        left=$(find "$out" -maxdepth 1 -type f)
        [ -z "$left" ] || { echo "$tool failing left: $left" >&2; return 1; }
    done
}

# The release time is chosen by the script CPack runs once the zip is made; it
# is run here as CPack runs it, on a file staged for packing and sources set up
# for each case.

# Makes the sources $1 of kind $2: a checkout with one commit at 2001-02-03
# 04:05:06 UTC, a plain tree, or a checkout whose history git cannot read.
sources() {
    mkdir -p "$1"
    case $2 in
        checkout) git -C "$1" init -q && commit_at "$1" 981173106 ;;
        plain) ;;
        unreadable) echo "gitdir: $BATS_TEST_TMPDIR/nowhere" >"$1/.git" ;;
    esac
}

commit_at() {
    GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_COMMITTER_DATE="@$2 +0000" \
        git -C "$1" -c user.name=Tester -c user.email=tester@example.invalid \
        commit -q --allow-empty -m "at $2"
}

# Packs one staged file from the sources in $1 into $zip, as CPack would (its
# own zip is already there when the script runs), with SOURCE_DATE_EPOCH set to
# $2, or unset when there is no $2, in time zone $3 (UTC by default).
pack() {
    local staged="$BATS_TEST_TMPDIR/staged"
    local -a epoch=(-u SOURCE_DATE_EPOCH)
    [[ -z ${2:-} ]] || epoch=("SOURCE_DATE_EPOCH=$2")
    rm -rf "$staged"
    mkdir -p "$staged"
    echo "a file to pack" >"$staged/file.txt"
    echo "CPack's own zip" >"$zip"
    env "${epoch[@]}" TZ="${3:-UTC0}" "$CMAKE" -DCPACK_TEMPORARY_DIRECTORY="$staged" \
        -DCPACK_PACKAGE_FILES="$zip" -DCPACK_OUTPUT_FILE_PREFIX="$BATS_TEST_TMPDIR/output" \
        -DCPACK_CONSTMEMBERARRAY_SOURCE_DIR="$1" -DCPACK_CONSTMEMBERARRAY_DATE="$UNDATED_RELEASE" \
        -P "$SOURCE_DIR/cmake/reproducible-zip.cmake"
}

packed_time() { entries "$zip" | awk '{ print $4 }'; }

# Text $1 on one line: CMake wraps its messages.
one_line() { tr -s ' \n' '  ' <<<"$1"; }

# Packs, as `run` does, from new sources of kind $1 with SOURCE_DATE_EPOCH $2,
# or unset for '-'.
pack_from() {
    rm -rf "$BATS_TEST_TMPDIR/sources"
    sources "$BATS_TEST_TMPDIR/sources" "$1"
    run pack "$BATS_TEST_TMPDIR/sources" "${2#-}"
}

@test "the release time is SOURCE_DATE_EPOCH, else the checkout's last commit, else the date kept for a tree without history" {
    local undated
    undated=$(zip_time "$(TZ=UTC0 date -d "$UNDATED_RELEASE" +%s)")
    local -a cases=(
        # sources  SOURCE_DATE_EPOCH  time in the zip   recorded as from
        "checkout  -                  20010203.040506   last commit"
        "checkout  1700000000         20231114.221320   environment"
        "plain     1700000001         20231114.221322   environment"
        "plain     -                  $undated   CMakeLists.txt"
    )
    local case kind epoch expected from written="$BATS_TEST_TMPDIR/output/release.buildinfo"
    for case in "${cases[@]}"; do
        read -r kind epoch expected from <<<"$case"
        pack_from "$kind" "$epoch"
        [ "$status" -eq 0 ] || { echo "$case: $output" >&2; return 1; }
        [ "$(packed_time)" = "$expected" ] || { echo "$case: dated $(packed_time)" >&2; return 1; }
        grep -qx "Source-Date-Epoch-From: $from" "$written" || { echo "$case:" >&2; cat "$written" >&2; return 1; }
        if [[ $kind == plain && $epoch == - ]]; then
            [[ $(one_line "$output") == *"no git history"*"the date kept in CMakeLists.txt"* ]] ||
                { echo "$case: packing did not say which date it used: $output" >&2; return 1; }
        fi
    done
}

@test "the record says whether the tracked files differ from the commit packed" {
    local -a cases=(
        # what is done to a checkout with one tracked file | Uncommitted-Changes
        "true|no"
        "echo changed >tracked.txt|yes"
        "git rm -q tracked.txt|yes"
        "echo new >untracked.txt|no"
    )
    local case change expected checkout="$BATS_TEST_TMPDIR/sources"
    for case in "${cases[@]}"; do
        IFS='|' read -r change expected <<<"$case"
        rm -rf "$checkout"
        sources "$checkout" checkout
        echo tracked >"$checkout/tracked.txt"
        git -C "$checkout" add tracked.txt
        commit_at "$checkout" 1234567890
        (cd "$checkout" && eval "$change")
        run pack "$checkout"
        [ "$status" -eq 0 ] || { echo "$change: $output" >&2; return 1; }
        grep -qx "Uncommitted-Changes: $expected" "$BATS_TEST_TMPDIR/output/release.buildinfo" ||
            { echo "$change:" >&2; cat "$BATS_TEST_TMPDIR/output/release.buildinfo" >&2; return 1; }
    done
}

@test "a tree without git history gives the same zip in any time zone" {
    local sources="$BATS_TEST_TMPDIR/sources" zone first
    sources "$sources" plain
    # POSIX time zones, so that no time zone data is needed: UTC, 14 hours
    # ahead of it and 11 hours behind.
    for zone in UTC0 XST-14 YST11; do
        pack "$sources" "" "$zone"
        [[ -n ${first:-} ]] || { first=$(sha256sum <"$zip"); continue; }
        [ "$(sha256sum <"$zip")" = "$first" ] || { echo "packed in $zone: dated $(packed_time)" >&2; return 1; }
    done
}

@test "the last commit is read when packing, so a commit after configuring dates the next pack" {
    local checkout="$BATS_TEST_TMPDIR/sources"
    sources "$checkout" checkout
    pack "$checkout"
    [ "$(packed_time)" = 20010203.040506 ]
    commit_at "$checkout" 1234567890
    pack "$checkout"
    [ "$(packed_time)" = 20090213.233130 ]
}

@test "packing stops with the reason and leaves no zip when the release time cannot be known" {
    local -a cases=(
        # sources    SOURCE_DATE_EPOCH  what packing says
        "unreadable  -                  not a git repository"
        "checkout    yesterday          must be a number of seconds since 1970"
        "plain       0                  before 1980"
    )
    local case kind epoch expected
    for case in "${cases[@]}"; do
        read -r kind epoch expected <<<"$case"
        pack_from "$kind" "$epoch"
        [ "$status" -ne 0 ] || { echo "$case: packed" >&2; return 1; }
        [[ $(one_line "$output") == *"$expected"* ]] || { echo "$case: $output" >&2; return 1; }
        [ ! -e "$zip" ] || { echo "$case: a zip was left" >&2; return 1; }
    done
}
