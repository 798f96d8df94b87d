#!/usr/bin/env bats
# How cpack packs: the time every file carries and where it comes from, the
# record of the machine and toolchain that packed, the source archive, made
# only from a commit, and a pack that fails, which leaves nothing behind. On
# this build's own pack, and on sources made for each case.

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

# The value of the record's one-line field $1.
field() { sed -n "s/^$1: //p" "$RECORD"; }

# The lines of the record's multi-line field $1, without their leading blank.
lines() { awk -v name="$1:" '$0 == name { on = 1; next } on && /^ / { print substr($0, 2); next } { on = 0 }' "$RECORD"; }

@test "the record names this machine's release and architecture, and each part of the toolchain at the version installed" {
    release_zip_is_there
    [ "$(field Build-Release)" = "$(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release)" ]
    [ "$(field Build-Codename)" = "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" ]
    [ "$(field Build-Architecture)" = "$(dpkg --print-architecture)" ]
    local -a expected=(binutils-mingw-w64-i686 cmake "g++-mingw-w64-i686-win32" mingw-w64-common
        mingw-w64-i686-dev ninja-build zip)
    # A tree with uncommitted changes gives no source archive, packed by tar and gzip.
    [[ $(field Uncommitted-Changes) != no ]] || expected+=(gzip tar)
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
    for tool in zip touch date git tar gzip; do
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

@test "told when the archive served its toolchain, a pack names that moment in the record after the codename; told anything but a time in UTC, it packs nothing" {
    release_zip_is_there
    local out="$BATS_TEST_TMPDIR/out" written
    written="$out/$(basename "$RECORD")"
    CONSTMEMBERARRAY_ARCHIVE_DATE=2026-12-14T20:11:03Z "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >/dev/null
    # The record it wrote, that line taken out, is the record without it.
    diff -u "$RECORD" <(grep -v '^Build-Archive-Date: ' "$written")
    [ "$(sed -n '/^Build-Codename: /{n;p}' "$written")" = "Build-Archive-Date: 2026-12-14T20:11:03Z" ]
    local date
    for date in "2026-12-14 20:11:03" "2026-12-14T20:11:03+01:00" "yesterday"; do
        rm -rf "$out"
        run env CONSTMEMBERARRAY_ARCHIVE_DATE="$date" "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$out"
        [ "$status" -ne 0 ] || { echo "$date: packed" >&2; return 1; }
        [[ $(one_line "$output") == *"CONSTMEMBERARRAY_ARCHIVE_DATE is '$date': it must be a time in UTC"* ]] ||
            { echo "$date: $output" >&2; return 1; }
        [ -z "$(find "$out" -maxdepth 1 -type f 2>/dev/null)" ] || { echo "$date: left $(ls "$out")" >&2; return 1; }
    done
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
        -DCPACK_PACKAGE_NAME=release -DCPACK_PACKAGE_VERSION=0 \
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

# Packs as pack does, with a umask that lets the group write.
pack_loosely() {
    umask 002
    pack "$@"
}

@test "the source archive is packed only from a tree that is the commit, and no earlier one stays beside a pack without one" {
    local -a cases=(
        # sources | what is done to them | source archive packed
        "checkout|true|yes"
        "checkout|echo changed >tracked.txt|no"
        "plain|true|no"
    )
    local case kind change expected sources="$BATS_TEST_TMPDIR/sources" out="$BATS_TEST_TMPDIR/output"
    local archive="$out/release-0.tar.gz"
    for case in "${cases[@]}"; do
        IFS='|' read -r kind change expected <<<"$case"
        rm -rf "$sources" "$out"
        sources "$sources" "$kind"
        echo tracked >"$sources/tracked.txt"
        if [[ $kind == checkout ]]; then
            git -C "$sources" add tracked.txt
            commit_at "$sources" 1234567890
        fi
        (cd "$sources" && eval "$change")
        mkdir -p "$out"
        echo "an earlier pack's" | tee "$archive" >"$archive.sha256"
        run pack_loosely "$sources" 1700000000
        [ "$status" -eq 0 ] || { echo "$case: $output" >&2; return 1; }
        if [[ $expected == yes ]]; then
            (cd "$out" && sha256sum --check --strict release-0.tar.gz.sha256) ||
                { echo "$case: its checksum file does not verify it" >&2; return 1; }
            # The packing's own time, not the commit's, and modes whatever the
            # umask and owner that took the files out of the commit.
            diff -u - <(TZ=UTC0 tar --numeric-owner --full-time -tvzf "$archive" | awk '{ print $1, $2, $4, $5, $6 }') <<EOF ||
drwxr-xr-x 0/0 2023-11-14 22:13:20 release-0/
-rw-r--r-- 0/0 2023-11-14 22:13:20 release-0/tracked.txt
EOF
                { echo "$case: not the archive expected" >&2; return 1; }
            grep -q " release-0.tar.gz$" "$out/release.buildinfo" ||
                { echo "$case: the record does not name it" >&2; return 1; }
        else
            [ ! -e "$archive" ] && [ ! -e "$archive.sha256" ] || { echo "$case: a source archive is left" >&2; return 1; }
            ! grep -q "tar.gz" "$out/release.buildinfo" || { echo "$case: the record names one" >&2; return 1; }
        fi
    done
}

@test "a source archive that cannot be written stops the pack and leaves nothing" {
    # shellcheck disable=SC2016 # the stand-ins' own arguments
    local -A failing=(
        [gzip]='head -c 100 >/dev/null; printf "\037\213part"; echo "gzip: stdout: No space left on device" >&2; exit 1'
        [git]='case " $* " in *" archive "*) echo "fatal: not a valid object name: HEAD" >&2; exit 128 ;; esac
            exec '"$(command -v git)"' "$@"'
    )
    local tool out="$BATS_TEST_TMPDIR/output" bin="$BATS_TEST_TMPDIR/bin" sources="$BATS_TEST_TMPDIR/sources"
    sources "$sources" checkout
    for tool in "${!failing[@]}"; do
        rm -rf "$out" "$bin"
        mkdir -p "$bin"
        printf '#!/bin/sh\n%s\n' "${failing[$tool]}" >"$bin/$tool"
        chmod +x "$bin/$tool"
        PATH="$bin:$PATH" run pack "$sources" 1700000000
        [ "$status" -ne 0 ] || { echo "$tool failing: packed: $output" >&2; return 1; }
        [[ $(one_line "$output") == *"Packing failed"* ]] || { echo "$tool failing: $output" >&2; return 1; }
        local left=''
        [ ! -d "$out" ] || left=$(find "$out" -maxdepth 1 -type f)
        [ -z "$left" ] || { echo "$tool failing left: $left" >&2; return 1; }
    done
}
