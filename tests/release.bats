#!/usr/bin/env bats
# shellcheck disable=SC2153 # CHECKOUT and RELEASE_DIR come from ctest
# What is published, as tools/release makes it: the zip that users download,
# the source archive of exactly that release, the checksums they verify both
# with, and the record of what built them; and tools/release itself.

setup() {
    load helpers
    reach=''
    name=constMemberArray-$VERSION
    zip=$RELEASE_DIR/$name-win32.zip
    archive=$RELEASE_DIR/$name.tar.gz
    record=$RELEASE_DIR/$name-win32.buildinfo
}

teardown() {
    [[ -z $reach ]] || rm -rf "$reach"
}

# The value of the record's one-line field $1.
field() { sed -n "s/^$1: //p" "$record"; }

# The lines of the record's multi-line field $1, without their leading blank.
lines() { awk -v name="$1:" '$0 == name { on = 1; next } on && /^ / { print substr($0, 2); next } { on = 0 }' "$record"; }

# The release time: the time of the commit released.
release_time() { git -C "$CHECKOUT" log -1 --format=%ct; }

@test "the zip is named for the version and holds exactly the executable the release's build made, and the commit's README.md, LICENSE, CHANGELOG.md and notices" {
    run zipinfo -1 "$zip"
    [ "$status" -eq 0 ]
    [ "$(sort <<<"$output")" = "$(printf '%s\n' CHANGELOG.md LICENSE README.md THIRD-PARTY-NOTICES.txt constMemberArray.exe)" ]
    local unpacked="$BATS_TEST_TMPDIR/unpacked" file
    unzip -q "$zip" -d "$unpacked"
    for file in "$CHECKOUT/build/release/constMemberArray.exe" "$CHECKOUT/README.md" "$CHECKOUT/LICENSE" \
        "$CHECKOUT/CHANGELOG.md" "$CHECKOUT/windows/THIRD-PARTY-NOTICES.txt"; do
        cmp "$file" "$unpacked/$(basename "$file")"
    done
}

@test "every file in the zip carries its mode and the release time, and nothing else: no owner, no other times" {
    # zipinfo shows the time zip stores, in UTC as zip is run, in even
    # seconds, rounded up.
    local epoch time
    epoch=$(release_time)
    time=$(TZ=UTC0 date -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
    # Each entry's Unix mode, what made it, whether it has extra fields or an
    # extended local header ('-' for neither), its time and its name.
    diff -u - <(TZ=UTC0 zipinfo -T "$zip" | awk '/^[-d]/ { print $1, $3, substr($5, 2, 1), $7, $8 }') <<EOF
-rw-r--r-- unx - $time CHANGELOG.md
-rw-r--r-- unx - $time LICENSE
-rw-r--r-- unx - $time README.md
-rw-r--r-- unx - $time THIRD-PARTY-NOTICES.txt
-rwxr-xr-x unx - $time constMemberArray.exe
EOF
}

@test "the source archive holds exactly the commit's files under a folder named for the version, owned by root, with the release time, and its gzip header names nothing" {
    # Every file and folder: its mode, owner, time and name, as GNU tar lists them.
    local time listed
    time=$(TZ=UTC0 date -d "@$(release_time)" '+%Y-%m-%d %H:%M:%S')
    listed=$(TZ=UTC0 tar --numeric-owner --full-time -tvzf "$archive" | awk '{ print $1, $2, $4, $5, $6 }')
    local expected
    expected=$(
        git -C "$CHECKOUT" ls-tree -r -t HEAD | while read -r mode _ _ path; do
            case $mode in
                040000) echo "drwxr-xr-x 0/0 $time $name/$path/" ;;
                100755) echo "-rwxr-xr-x 0/0 $time $name/$path" ;;
                *) echo "-rw-r--r-- 0/0 $time $name/$path" ;;
            esac
        done
        echo "drwxr-xr-x 0/0 $time $name/"
    )
    diff -u <(LC_ALL=C sort <<<"$expected") <(LC_ALL=C sort <<<"$listed")
    # In a fixed order, whatever the order of a folder's listing: each
    # folder's entries in byte order of their names.
    tar -tzf "$archive" | LC_ALL=C awk '{
        path = $0; sub(/\/$/, "", path)
        folder = path; sub(/\/[^\/]*$/, "", folder)
        if (folder in last && last[folder] >= path) { print "out of order: " $0; out = 1 }
        last[folder] = path
    } END { exit out }'
    # What each file holds.
    local unpacked="$BATS_TEST_TMPDIR/unpacked" committed="$BATS_TEST_TMPDIR/committed"
    mkdir -p "$unpacked" "$committed"
    tar -xzf "$archive" -C "$unpacked"
    git -C "$CHECKOUT" archive HEAD | tar -x -C "$committed"
    diff -r "$committed" "$unpacked/$name"
    # gzip's header: deflate, no name, no time, maximum compression, from Unix.
    [ "$(od -An -tx1 -N10 "$archive" | tr -d ' \n')" = 1f8b0800000000000203 ]
}

@test "the checksum files beside the zip and the source archive verify them, as sha256sum -c and the README's PowerShell line read them, and fail a changed one" {
    local file copy
    cd "$BATS_TEST_TMPDIR"
    for file in "$zip" "$archive"; do
        copy=$(basename "$file")
        cp "$file" "$file.sha256" .
        # One line: the hash, the first word, then the file's name.
        [[ $(cat "$copy.sha256") =~ ^[0-9a-f]{64}\ \ $copy$ ]]
        [ "$(cut -d' ' -f1 "$copy.sha256")" = "$(sha256sum <"$file" | cut -d' ' -f1)" ]
        sha256sum --check --strict "$copy.sha256"
        printf 'x' >>"$copy"
        run ! sha256sum --check --status "$copy.sha256"
    done
}

@test "the record names the release's commit and time, the Debian 13 root that built it with each part of its toolchain and when the archive served it, and the checksums of all it made, and nothing else of the machine" {
    [ "$(field Format)" = 1.0 ]
    [ "$(field Source)" = constMemberArray ]
    [ "$(field Version)" = "$VERSION" ]
    [ "$(field Commit)" = "$(git -C "$CHECKOUT" rev-parse HEAD)" ]
    [ "$(field Uncommitted-Changes)" = no ]
    [ "$(field Source-Date-Epoch)" = "$(release_time)" ]
    [ "$(field Source-Date-Epoch-From)" = "last commit" ]
    [ "$(field Build-Release)" = "Debian GNU/Linux 13 (trixie)" ]
    [ "$(field Build-Codename)" = trixie ]
    [ "$(field Build-Architecture)" = amd64 ]
    # When the archive served the toolchain: the newest of the indexes' dates.
    local newest
    newest=$(for index in "$INDEXES"/*_InRelease; do date -u -d "$(sed -n 's/^Date: //p' "$index")" +%s; done | sort -n | tail -n 1)
    [ "$(field Build-Archive-Date)" = "$(date -u -d "@$newest" +%Y-%m-%dT%H:%M:%SZ)" ]
    [ "$(field Thread-Model)" = win32 ]
    [[ $(field Compiler) == "i686-w64-mingw32-g++-win32 (GCC) 14"* ]]
    # Each part of the toolchain, with a Debian version, and nothing else.
    diff -u - <(lines Installed-Build-Depends | sed 's/ (= [0-9][^ ]*[0-9a-z]),\{0,1\}$//') <<EOF
binutils-mingw-w64-i686
cmake
g++-mingw-w64-i686-win32
gcc-mingw-w64-i686-win32
gzip
mingw-w64-common
mingw-w64-i686-dev
ninja-build
tar
zip
EOF
    diff -u - <(lines Checksums-Sha256) <<EOF
$(sha256sum <"$PROGRAM" | cut -d' ' -f1) $(stat -c %s "$PROGRAM") constMemberArray.exe
$(sha256sum <"$zip" | cut -d' ' -f1) $(stat -c %s "$zip") $(basename "$zip")
$(sha256sum <"$archive" | cut -d' ' -f1) $(stat -c %s "$archive") $(basename "$archive")
EOF
    local mark
    for mark in "$CHECKOUT" "$HOME" "$(hostname)" "$(id -un)"; do
        ! grep -qF -- "$mark" "$record" || { echo "the record names $mark" >&2; return 1; }
    done
}

@test "with --sign, the record's signature is one that ssh-keygen -Y verify accepts for releases of the maintainer's key alone, and for nothing else" {
    ssh-keygen -Y verify -f "$CHECKOUT/allowed_signers" -I maintainer@example.invalid -n constMemberArray-release \
        -s "$record.sig" <"$record"
    if ssh-keygen -Y verify -f "$CHECKOUT/allowed_signers" -I maintainer@example.invalid -n constMemberArray-rebuilt \
        -s "$record.sig" <"$record"; then return 1; fi
    if ssh-keygen -Y verify -f "$CHECKOUT/allowed_signers" -I maintainer@example.invalid -n constMemberArray-release \
        -s "$record.sig" <"$zip"; then return 1; fi
}

@test "tools/release --sign with a key that cannot sign, or without ssh-keygen, refuses before anything is built, and writes nothing" {
    local again="$BATS_TEST_TMPDIR/again" bin="$BATS_TEST_TMPDIR/bin"
    git clone -q "$CHECKOUT" "$again"
    run "$again/tools/release" --sign "$BATS_TEST_TMPDIR/no-such-key"
    [ "$status" -eq 2 ]
    [[ $output == "tools/release: --sign: the key $BATS_TEST_TMPDIR/no-such-key cannot be read: "*"Nothing was written." ]]
    path_without "$bin" ssh-keygen
    run env PATH="$bin" "$again/tools/release" --sign "$KEYS/maintainer"
    [ "$status" -eq 2 ]
    [[ $output == *"ssh-keygen, which signs the record, is not installed (Debian package openssh-client). Nothing was written." ]]
    [ ! -e "$again/dist" ] && [ ! -e "$again/build" ]
}

@test "tools/release refuses a checkout whose tracked files differ from HEAD, saying which, and writes nothing" {
    local -a cases=(
        # what is done to the checkout | what tools/release names
        "echo changed >>README.md| M README.md"
        "git rm -q LICENSE|D  LICENSE"
        "echo new >new.txt && git add new.txt|A  new.txt"
    )
    local case change expected checkout="$BATS_TEST_TMPDIR/checkout"
    for case in "${cases[@]}"; do
        IFS='|' read -r change expected <<<"$case"
        rm -rf "$checkout"
        git clone -q "$CHECKOUT" "$checkout"
        (cd "$checkout" && eval "$change")
        run "$checkout/tools/release"
        [ "$status" -eq 2 ] || { echo "$change: status $status: $output" >&2; return 1; }
        [[ $output == *"these tracked files differ from HEAD"*"$expected"* ]] || { echo "$change: $output" >&2; return 1; }
        [ ! -e "$checkout/dist" ] && [ ! -e "$checkout/build" ] || { echo "$change: something was written" >&2; return 1; }
    done
    # What is not a change of a tracked file goes on, here to an archive that
    # cannot be read: a file git does not track, which goes into no release;
    # a mode that the checkout's git is told not to read, as a clone is on a
    # disk without modes; an index split in two.
    local -a unchanged=(
        "echo 'not tracked' >untracked.txt"
        "git config core.filemode false && chmod +x README.md"
        "git config core.splitIndex true && git update-index --split-index"
    )
    for change in "${unchanged[@]}"; do
        rm -rf "$checkout"
        git clone -q "$CHECKOUT" "$checkout"
        (cd "$checkout" && eval "$change")
        run env "$(apt_once)" "$checkout/tools/release" --mirror http://127.0.0.1:9/debian
        [ "$status" -eq 2 ] || { echo "$change: status $status: $output" >&2; return 1; }
        [[ $output == *"apt could not read the archive's indexes"* ]] || { echo "$change: $output" >&2; return 1; }
        [ ! -e "$checkout/dist" ] || { echo "$change: something was written" >&2; return 1; }
    done
}

@test "tools/release writes only into folders of the checkout's own: a committed link in the place of one is refused, and one in the place of a file it writes is replaced, not written through" {
    local checkout="$BATS_TEST_TMPDIR/checkout" outside="$BATS_TEST_TMPDIR/outside" folder
    for folder in dist build build/release; do
        rm -rf "$checkout" "$outside"
        mkdir -p "$outside"
        git clone -q "$CHECKOUT" "$checkout"
        mkdir -p "$(dirname "$checkout/$folder")"
        ln -s "$outside" "$checkout/$folder"
        git -C "$checkout" add -f "$folder"
        commit_all "$checkout" "a link for $folder"
        run "$checkout/tools/release"
        [ "$status" -eq 2 ] || { echo "$folder: status $status: $output" >&2; return 1; }
        [[ $output == *"$folder in $checkout is a link or a file, not a folder, so what would be written there could go anywhere. Nothing was written."* ]] ||
            { echo "$folder: $output" >&2; return 1; }
        [ -z "$(ls -A "$outside")" ]
    done
    rm -rf "$checkout" "$outside"
    mkdir -p "$outside" "$checkout"
    git clone -q "$CHECKOUT" "$checkout"
    mkdir -p "$checkout/build/release" "$checkout/dist"
    ln -s "$outside/map" "$checkout/build/release/constMemberArray.map"
    ln -s "$outside/zip" "$checkout/dist/$(basename "$zip")"
    git -C "$checkout" add -f build/release/constMemberArray.map "dist/$(basename "$zip")"
    commit_all "$checkout" "links for files"
    run "$checkout/tools/release"
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$(ls -A "$outside")" ]
    [ -f "$checkout/build/release/constMemberArray.map" ] && [ ! -L "$checkout/build/release/constMemberArray.map" ]
    [ -f "$checkout/dist/$(basename "$zip")" ] && [ ! -L "$checkout/dist/$(basename "$zip")" ]
}

@test "tools/release runs no program that git's configuration names, the checkout's own, its hooks, the user's or the environment's, and makes, in another checkout of the same commit, the same release, byte for byte, but for when the archive served it, if it has published since, and its signature with it" {
    local checkout="$BATS_TEST_TMPDIR/checkout" marks="$BATS_TEST_TMPDIR/marks" home="$BATS_TEST_TMPDIR/home"
    local -a cases=(
        # where it is set | key | value, in which MARK is the file it makes
        "checkout|core.fsmonitor|touch MARK; false"
        "checkout|filter.probe.clean|touch MARK; cat"
        "checkout|filter.probe.smudge|touch MARK; cat"
        "checkout|core.hooksPath|HOOKS"
        "user|core.fsmonitor|touch MARK; false"
        "user|core.hooksPath|HOOKS"
        "GIT_CONFIG_PARAMETERS|core.fsmonitor|touch MARK; false"
        "GIT_CONFIG_COUNT|filter.probe.clean|touch MARK; cat"
        "GIT_CONFIG_COUNT|core.hooksPath|HOOKS"
    )
    git clone -q "$CHECKOUT" "$checkout"
    mkdir -p "$marks" "$home"
    # Every file of the commit goes through the filter, and one has changed
    # on disk since git last looked, so that it must be read again.
    echo '* filter=probe' >"$checkout/.git/info/attributes"
    touch -d '+1 hour' "$checkout/README.md"
    local -a environment=(HOME="$home" XDG_CACHE_HOME="${XDG_CACHE_HOME:-$HOME/.cache}")
    local count=0 row=0 parameters='' case where key value hooks hook
    for case in "${cases[@]}"; do
        IFS='|' read -r where key value <<<"$case"
        row=$((row + 1))
        value=${value//MARK/$marks/$row}
        if [[ $value == HOOKS ]]; then
            hooks=$BATS_TEST_TMPDIR/hooks-$row
            mkdir -p "$hooks"
            for hook in post-checkout post-index-change reference-transaction post-merge pre-auto-gc fsmonitor-watchman; do
                printf '#!/bin/sh\ntouch "%s/%s-%s"\n' "$marks" "$row" "$hook" >"$hooks/$hook"
                chmod +x "$hooks/$hook"
            done
            value=$hooks
        fi
        case $where in
            checkout) git config -f "$checkout/.git/config" "$key" "$value" ;;
            user) git config -f "$home/.gitconfig" "$key" "$value" ;;
            GIT_CONFIG_PARAMETERS) parameters+="${parameters:+ }'$key'='$value'" ;;
            GIT_CONFIG_COUNT)
                environment+=("GIT_CONFIG_KEY_$count=$key" "GIT_CONFIG_VALUE_$count=$value")
                count=$((count + 1))
                ;;
        esac
    done
    environment+=("GIT_CONFIG_PARAMETERS=$parameters" "GIT_CONFIG_COUNT=$count")
    run env "${environment[@]}" "$checkout/tools/release" --sign "$KEYS/maintainer"
    echo "$output"
    [ "$status" -eq 0 ]
    local made
    made=$(ls -A "$marks")
    [ -z "$made" ] || { echo "ran, by the rows of the cases: ${made//$'\n'/ }" >&2; return 1; }
    [ "$(ls "$checkout/dist")" = "$(ls "$RELEASE_DIR")" ]
    [ "${lines[-1]}" = "The record is signed by maintainer@example.invalid (key $(ssh-keygen -l -f "$KEYS/maintainer" | cut -d' ' -f2)), whom allowed_signers lists for releases." ]
    local file
    for file in "$RELEASE_DIR"/*; do
        [[ $file != "$record" && $file != "$record.sig" ]] || continue
        cmp "$file" "$checkout/dist/$(basename "$file")"
    done
    # The same record and key give the same signature.
    if cmp -s "$record" "$checkout/dist/$(basename "$record")"; then
        cmp "$record.sig" "$checkout/dist/$(basename "$record").sig"
    fi
    # A submodule's own configuration neither: git looks for changes in a
    # submodule by running git there. (What the commit holds is known by
    # then: an archive that cannot be read ends it.)
    mkdir "$checkout/submodule"
    echo "of the submodule" >"$checkout/submodule/file"
    commit_all "$checkout/submodule" "a submodule"
    git -C "$checkout/submodule" config core.fsmonitor "touch $marks/submodule; false"
    commit_all "$checkout" "a submodule" 2>/dev/null
    rm -f "$marks"/*
    run env "$(apt_once)" "${environment[@]}" "$checkout/tools/release" --mirror http://127.0.0.1:9/debian
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"apt could not read the archive's indexes"* ]]
    made=$(ls -A "$marks")
    [ -z "$made" ] || { echo "ran, in a checkout with a submodule: ${made//$'\n'/ }" >&2; return 1; }
}

@test "as root, tools/release writes into another user's checkout as that user, whom a link put in the place of dist or build/release while it runs leads nowhere they may not write; run by a third user, it refuses" {
    [[ $(id -u) == 0 ]] || skip "only root can give a checkout to another user for the test"
    # A folder that the checkout's owner can reach, unlike the test's own.
    reach=$(mktemp -d)
    chmod 755 "$reach"
    local checkout=$reach/checkout theirs=$reach/theirs roots=$reach/roots bin=$reach/bin
    git clone -q "$CHECKOUT" "$checkout"
    mkdir -p "$checkout/build" "$theirs" "$roots"
    chown -R 4242:4242 "$checkout" "$theirs"
    local -a trusted=(env -u GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$checkout")
    run setpriv --reuid=4243 --regid=4243 --clear-groups "${trusted[@]}" HOME=/nonexistent "$checkout/tools/release"
    echo "$output"
    [ "$status" -eq 2 ]
    [ "$output" = "tools/release: the checkout $checkout is user 4242's, who could put a link in the place of dist or build/release while this runs, and send what is written there anywhere user 4243 may write: run it as that user, or as root, which writes as that user. Nothing was written." ]
    [ ! -e "$checkout/dist" ] && [ ! -e "$checkout/build/release" ]
    # A folder left root's by an earlier run as root, where the owner can
    # write nothing: said before anything is built.
    local folder
    for folder in dist build/release build; do
        mkdir -p "$checkout/$folder"
        chown 0:0 "$checkout/$folder"
        run "${trusted[@]}" "$checkout/tools/release"
        [ "$status" -eq 2 ]
        [ "$output" = "tools/release: $folder in $checkout is user root (0)'s, not user 4242's, whose checkout it is and as whom this writes there (a run as root of tools/release 1.0.3 or before leaves it so): give it to them (chown -R 4242 $folder) or remove it, then run this again. Nothing was written." ] ||
            { echo "$folder: $output" >&2; return 1; }
        chown -R 4242:4242 "$checkout/build"
        rm -rf "$checkout/dist" "$checkout/build/release"
    done
    # The owner's move, made while the record is signed: after every check,
    # before anything is written.
    local real
    real=$(command -v ssh-keygen)
    mkdir -p "$bin"
    cat >"$bin/ssh-keygen" <<EOF
#!/bin/sh
if [ "\$1 \$2" = "-Y sign" ]; then
    ln -s "$theirs" "$checkout/build/release" && ln -s "$roots" "$checkout/dist" &&
        chown -h 4242:4242 "$checkout/build/release" "$checkout/dist" || exit 1
fi
exec "$real" "\$@"
EOF
    # What the owner's first process holds: a descriptor of the run's (its
    # id's lock, or one it was given), or its environment, would be theirs
    # to keep or read through /proc.
    real=$(command -v mkdir)
    cat >"$bin/mkdir" <<EOF
#!/bin/sh
if [ "\$(id -u)" = 4242 ]; then
    find /proc/\$\$/fd -mindepth 1 -printf '%f %l\\n' >"$theirs/held"
    env >"$theirs/environment"
fi
exec "$real" "\$@"
EOF
    chmod +x "$bin/ssh-keygen" "$bin/mkdir"
    run "${trusted[@]}" PATH="$bin:$PATH" SECRET="root's own" "$checkout/tools/release" --sign "$KEYS/maintainer" 7>"$reach/given"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"tools/release: what was made could not be written into $checkout/dist as user 4242:"* ]]
    [ -z "$(ls -A "$roots")" ]
    [ "$(stat -c %u "$theirs/constMemberArray.exe")" = 4242 ]
    cat "$theirs/held"
    grep -q "^0 " "$theirs/held"
    # Only its standard ones, and the stand-in's own.
    [ -z "$(awk -v script="$bin/mkdir" -v held="$theirs/held" \
        '$1 > 2 && $2 != script && $2 != held && $2 !~ /^(pipe:|\/dev\/null$)/' "$theirs/held")" ]
    cat "$theirs/environment"
    ! grep -e SECRET -e GIT_CONFIG "$theirs/environment" || return 1
}

@test "made again unsigned from the same commit, where an earlier signed release lies, the release keeps no earlier signature, and its record differs only in when the archive served it, if it has published since" {
    local again="$BATS_TEST_TMPDIR/again"
    git clone -q "$CHECKOUT" "$again"
    mkdir "$again/dist"
    cp "$RELEASE_DIR"/* "$again/dist/"
    [ -e "$again/dist/$(basename "$record").sig" ]
    run "$again/tools/release"
    echo "$output"
    [ "$status" -eq 0 ]
    [ ! -e "$again/dist/$(basename "$record").sig" ]
    local other first later
    other=$again/dist/$(basename "$record")
    diff <(grep -v '^Build-Archive-Date: ' "$record") <(grep -v '^Build-Archive-Date: ' "$other")
    first=$(field Build-Archive-Date)
    later=$(sed -n 's/^Build-Archive-Date: //p' "$other")
    [[ ! $later < $first ]]
}
