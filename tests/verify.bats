#!/usr/bin/env bats
# shellcheck disable=SC2153 # CHECKOUT, KEYS and RELEASE_DIR come from ctest
# Who vouches for a release: its record signed by a maintainer's key, and
# attested by rebuilders' keys, as tools/verify and ssh-keygen alone check
# them; and as someone who controls the downloads would try to forge them.

# Throwaway keys: two rebuilders and a stranger; and the signers file a
# verifier trusts, the checkout's, which lists the maintainer's key that
# signed the release, with the rebuilders' added.
setup_file() {
    export KEYRING="$BATS_FILE_TMPDIR/keys"
    mkdir -p "$KEYRING"
    local key
    for key in rebuilder-one rebuilder-two stranger; do
        ssh-keygen -q -t ed25519 -N '' -C "$key@example.invalid" -f "$KEYRING/$key"
    done
    export SIGNERS="$BATS_FILE_TMPDIR/allowed_signers"
    {
        cat "$CHECKOUT/allowed_signers"
        for key in rebuilder-one rebuilder-two; do
            echo "$key@example.invalid namespaces=\"constMemberArray-rebuilt\" $(cut -d' ' -f1,2 "$KEYRING/$key.pub")"
        done
    } >"$SIGNERS"
}

setup() {
    load helpers
    name=constMemberArray-$VERSION
    VERIFY=$CHECKOUT/tools/verify
    # The downloads, in a folder of the test's own.
    downloads=$BATS_TEST_TMPDIR/downloads
    mkdir -p "$downloads"
    cp "$RELEASE_DIR"/* "$downloads"
    record=$downloads/$name-win32.buildinfo
}

# The fingerprint of the key in file $1.
fingerprint() { ssh-keygen -l -f "$1" | cut -d' ' -f2; }

# attest <key> <name> [namespace]: signs the record as a rebuilder would,
# beside it as the attestation <name>.
attest() {
    ssh-keygen -Y sign -f "$KEYRING/$1" -n "${3:-constMemberArray-rebuilt}" <"$record" \
        >"$record.rebuilt-by-$2.sig" 2>/dev/null
}

@test "a signed release is accepted by ssh-keygen -Y verify alone and by tools/verify, which names the signer by its key's fingerprint and finds the zip and the source archive beside the record to be the recorded ones" {
    ssh-keygen -Y verify -f "$CHECKOUT/allowed_signers" -I maintainer@example.invalid -n constMemberArray-release \
        -s "$record.sig" <"$record"
    run "$VERIFY" "$record"
    echo "$output"
    [ "$status" -eq 0 ]
    local maintainer
    maintainer="maintainer@example.invalid (key $(fingerprint "$KEYS/maintainer.pub"))"
    [ "${lines[0]}" = "$name-win32.buildinfo: signed for releases by $maintainer" ]
    [ "${lines[1]}" = "$name-win32.zip beside the record: identical to the record" ]
    [ "${lines[2]}" = "$name.tar.gz beside the record: identical to the record" ]
    [ "${lines[-1]}" = "The release $VERSION is the one that $maintainer signed, and no rebuilder with a key that the signers file lists for rebuilds attested that its sources build it." ]
    # A download that is not there is said to be unchecked.
    rm "$downloads/$name.tar.gz"
    run "$VERIFY" "$record"
    [ "$status" -eq 0 ]
    [ "${lines[2]}" = "No $name.tar.gz lies beside the record, so none was checked." ]
}

@test "attestations count once for each key and each name the signers file lists for rebuilds, and --attestations asks for as many" {
    attest rebuilder-one one
    attest rebuilder-two two
    # The same attestation again, under another name.
    cp "$record.rebuilt-by-one.sig" "$record.rebuilt-by-one-again.sig"
    # A second key of the first rebuilder's, listed under the same name.
    local signers="$BATS_TEST_TMPDIR/signers"
    cp "$SIGNERS" "$signers"
    ssh-keygen -q -t ed25519 -N '' -C second -f "$BATS_TEST_TMPDIR/second"
    echo "rebuilder-one@example.invalid namespaces=\"constMemberArray-rebuilt\" $(cut -d' ' -f1,2 "$BATS_TEST_TMPDIR/second.pub")" >>"$signers"
    ssh-keygen -Y sign -f "$BATS_TEST_TMPDIR/second" -n constMemberArray-rebuilt <"$record" >"$record.rebuilt-by-second.sig" 2>/dev/null
    # A name that would print a line of its own.
    cp "$record.rebuilt-by-two.sig" "$record.rebuilt-by-x"$'\n'"$name-win32.buildinfo.rebuilt-by-forged.sig: attested by.sig"
    run "$VERIFY" --signers "$signers" --attestations 2 "$record"
    echo "$output"
    [ "$status" -eq 0 ]
    local one two attestation=$name-win32.buildinfo.rebuilt-by
    one="rebuilder-one@example.invalid (key $(fingerprint "$KEYRING/rebuilder-one.pub"))"
    two="rebuilder-two@example.invalid (key $(fingerprint "$KEYRING/rebuilder-two.pub"))"
    # In the order of their names, byte by byte.
    grep -qxF "$attestation-one-again.sig: attested by $one" <<<"$output"
    grep -qxF "$attestation-one.sig: not counted again: $one attested it already, in $attestation-one-again.sig" <<<"$output"
    grep -qxF "$attestation-second.sig: not counted again: rebuilder-one@example.invalid attested it already, with another key, in $attestation-one-again.sig" <<<"$output"
    grep -qxF "$attestation-two.sig: attested by $two" <<<"$output"
    grep -qxF "\$'$attestation-x\\n$attestation-forged.sig: attested by.sig': not counted: its name is no attestation's" <<<"$output"
    ! grep -q "^$attestation-forged" <<<"$output" || return 1
    [[ ${lines[-1]} == *", and 2 rebuilders with a key that the signers file lists for rebuilds attested that its sources build it." ]]
    run "$VERIFY" --signers "$signers" --attestations 3 "$record"
    [ "$status" -eq 2 ]
    [[ ${lines[-1]} == *"but 2 rebuilders with a key that the signers file lists for rebuilds attested that its sources build it, and --attestations asks for 3." ]]
}

@test "a certificate authority's line counts no rebuilder: three certificates it made, each attesting the record, do not count as three, and the line is named with why" {
    local authority=$BATS_TEST_TMPDIR/authority signers=$BATS_TEST_TMPDIR/signers who
    ssh-keygen -q -t ed25519 -N '' -C authority -f "$authority"
    cp "$SIGNERS" "$signers"
    echo "*@authority.invalid cert-authority,namespaces=\"constMemberArray-rebuilt\" $(cut -d' ' -f1,2 "$authority.pub")" >>"$signers"
    local line
    line=$(wc -l <"$signers")
    for who in one two three; do
        ssh-keygen -q -t ed25519 -N '' -C "$who" -f "$BATS_TEST_TMPDIR/$who"
        ssh-keygen -q -s "$authority" -I "$who" -n "$who@authority.invalid" "$BATS_TEST_TMPDIR/$who.pub"
        ssh-keygen -Y sign -f "$BATS_TEST_TMPDIR/$who-cert.pub" -n constMemberArray-rebuilt <"$record" \
            >"$record.rebuilt-by-$who.sig" 2>/dev/null
    done
    # ssh-keygen alone honours the line.
    ssh-keygen -Y verify -f "$signers" -I one@authority.invalid -n constMemberArray-rebuilt -s "$record.rebuilt-by-one.sig" <"$record"
    attest rebuilder-one listed
    run "$VERIFY" --signers "$signers" --attestations 3 "$record"
    echo "$output"
    [ "$status" -eq 2 ]
    grep -qxF "$signers, line $line: not counted: it is a cert-authority line, whose authority vouches for keys without number, so that one holder would count as many rebuilders; list each rebuilder's own key" <<<"$output"
    for who in one two three; do
        grep -qxF "$name-win32.buildinfo.rebuilt-by-$who.sig: not counted: it was made by the key $(fingerprint "$BATS_TEST_TMPDIR/$who.pub"), which the signers file does not list for constMemberArray-rebuilt" <<<"$output"
    done
    grep -qxF "$name-win32.buildinfo.rebuilt-by-listed.sig: attested by rebuilder-one@example.invalid (key $(fingerprint "$KEYRING/rebuilder-one.pub"))" <<<"$output"
    [[ ${lines[-1]} == *"but 1 rebuilder with a key that the signers file lists for rebuilds attested that its sources build it, and --attestations asks for 3." ]]
    # A line for releases alone is no rebuilder's, and is not named.
    sed -i '$s/constMemberArray-rebuilt/constMemberArray-release/' "$signers"
    run "$VERIFY" --signers "$signers" --attestations 1 "$record"
    [ "$status" -eq 0 ]
    [[ $output != *"cert-authority"* ]]
}

# The forgeries: each a function that changes the downloads, then the
# options, the status and the words that tools/verify must give.
unlisted_key() { ssh-keygen -Y sign -f "$KEYRING/stranger" -n constMemberArray-release <"$record" >"$record.sig" 2>/dev/null; }
git_signature() { ssh-keygen -Y sign -f "$KEYS/maintainer" -n git <"$record" >"$record.sig" 2>/dev/null; }
other_record() {
    sed "s/^Version: .*/Version: 0.0.1/; s/$VERSION/0.0.1/g" "$record" >"$BATS_TEST_TMPDIR/other"
    ssh-keygen -Y sign -f "$KEYS/maintainer" -n constMemberArray-release <"$BATS_TEST_TMPDIR/other" >"$record.sig" 2>/dev/null
}
altered_record() { sed -i 's/^Thread-Model: .*/Thread-Model: win32x/' "$record"; }
altered_zip() { printf x >>"$downloads/$name-win32.zip"; }
altered_archive() { printf x >>"$downloads/$name.tar.gz"; }
no_signature() { rm "$record.sig"; }
no_zip() { rm "$downloads/$name-win32.zip"; }
expired_key() { sed 's/^maintainer@example.invalid /&valid-before="20200101",/' "$SIGNERS" >"$BATS_TEST_TMPDIR/signers"; }
no_key() { grep '^#' "$SIGNERS" >"$BATS_TEST_TMPDIR/signers"; }
downloaded_signers() {
    cp "$SIGNERS" "$downloads/allowed_signers"
    mkdir -p "$downloads/sources"
    tar -xzf "$downloads/$name.tar.gz" -C "$downloads/sources"
    cp "$SIGNERS" "$downloads/sources/$name/allowed_signers"
}
unpacked_signers() {
    tar -xzf "$downloads/$name.tar.gz" -C "$BATS_TEST_TMPDIR"
    # As if the archive listed the maintainer's key, and passed for a checkout.
    cp "$SIGNERS" "$BATS_TEST_TMPDIR/$name/allowed_signers"
    touch "$BATS_TEST_TMPDIR/$name/.git"
}
releases_only_attestation() {
    ssh-keygen -Y sign -f "$KEYS/maintainer" -n constMemberArray-rebuilt <"$record" >"$record.rebuilt-by-maintainer.sig" 2>/dev/null
}
linked_signature() { mv "$record.sig" "$BATS_TEST_TMPDIR/sig" && ln -s "$BATS_TEST_TMPDIR/sig" "$record.sig"; }
dangling_signature() { rm "$record.sig" && ln -s nowhere "$record.sig"; }
# Just past 64 KiB, and 64 KiB itself, which is read, and is no signature.
large_signature() { head -c 65537 /dev/zero | tr '\0' x >"$record.sig"; }
signature_of_64_kib() { head -c 65536 /dev/zero | tr '\0' x >"$record.sig"; }
folder_signature() { rm "$record.sig" && mkdir "$record.sig"; }
linked_attestation() { attest rebuilder-one one && mv "$record.rebuilt-by-one.sig" "$BATS_TEST_TMPDIR/sig" && ln -s "$BATS_TEST_TMPDIR/sig" "$record.rebuilt-by-one.sig"; }
large_attestation() { attest rebuilder-one one && head -c 65536 /dev/zero >>"$record.rebuilt-by-one.sig"; }
one_attestation_twice() { attest rebuilder-one one && cp "$record.rebuilt-by-one.sig" "$record.rebuilt-by-two.sig"; }
release_signature_as_attestation() { cp "$record.sig" "$record.rebuilt-by-maintainer.sig"; }

@test "no forgery is vouched for: a signature by an unlisted key, by a listed key in git's namespace or of another record, an altered record, zip or source archive, a key past its time, a signers file that came with the downloads, and attestations that are not a listed rebuilder's or that count one twice; a signature or attestation that is a link, no file or larger than 64 KiB is refused, saying so" {
    local case forge options expected words
    local cases=(
        "unlisted_key | | 2 | does not vouch for the record: it was made by the key $(fingerprint "$KEYRING/stranger.pub"), which the signers file does not list for constMemberArray-release. Do not trust the release."
        "git_signature | | 2 | does not vouch for the record: it is no signature of this file in the namespace constMemberArray-release"
        "other_record | | 2 | does not vouch for the record: it is no signature of this file"
        "altered_record | | 2 | does not vouch for the record: it is no signature of this file"
        "altered_zip | | 1 | $name-win32.zip beside the record: DIFFERS"
        "altered_archive | | 1 | $name.tar.gz beside the record: DIFFERS"
        "no_signature | | 2 | no signature $name-win32.buildinfo.sig lies beside the record"
        "linked_signature | | 2 | the signature $name-win32.buildinfo.sig beside the record is refused, so nothing says who published it: it is a symbolic link, which a download never is"
        "dangling_signature | | 2 | the signature $name-win32.buildinfo.sig beside the record is refused, so nothing says who published it: it is a symbolic link, which a download never is"
        "large_signature | | 2 | the signature $name-win32.buildinfo.sig beside the record is refused, so nothing says who published it: it is larger than 64 KiB, which no signature is"
        "signature_of_64_kib | | 2 | does not vouch for the record: it is no signature of this file"
        "folder_signature | | 2 | the signature $name-win32.buildinfo.sig beside the record is refused, so nothing says who published it: it is no file"
        "linked_attestation | --signers $SIGNERS --attestations 1 | 2 | $name-win32.buildinfo.rebuilt-by-one.sig: not counted: it is a symbolic link, which a download never is"
        "large_attestation | --signers $SIGNERS --attestations 1 | 2 | $name-win32.buildinfo.rebuilt-by-one.sig: not counted: it is larger than 64 KiB, which no signature is"
        "no_zip | | 2 | no $name-win32.zip lies beside the record"
        "expired_key | --signers $BATS_TEST_TMPDIR/signers | 2 | it was made by a key that the signers file lists only for another time"
        "no_key | --signers $BATS_TEST_TMPDIR/signers | 2 | lists no key for releases (namespace constMemberArray-release)"
        "downloaded_signers | --signers $BATS_TEST_TMPDIR/downloads/allowed_signers | 2 | lies among the downloads beside the record"
        "downloaded_signers | --signers $BATS_TEST_TMPDIR/downloads/sources/$name/allowed_signers | 2 | lies among the downloads beside the record"
        "unpacked_signers | --signers $BATS_TEST_TMPDIR/$name/allowed_signers | 2 | is part of sources that are no git checkout"
        "releases_only_attestation | --signers $SIGNERS --attestations 1 | 2 | and --attestations asks for 1."
        "release_signature_as_attestation | --signers $SIGNERS --attestations 1 | 2 | and --attestations asks for 1."
        "one_attestation_twice | --signers $SIGNERS --attestations 2 | 2 | and --attestations asks for 2."
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r forge options expected words <<<"$case"
        forge=${forge// /} expected=${expected// /} words=${words# }
        rm -rf "$downloads" "${BATS_TEST_TMPDIR:?}/$name"
        setup
        "$forge"
        # shellcheck disable=SC2086 # the options, a word each
        run "$VERIFY" $options "$record"
        [[ $status == "$expected" && $output == *"$words"* ]] || { echo "$forge ($options): status $status: $output" >&2; return 1; }
        [[ ${lines[-1]:-} != *"attested that its sources build it." ]] || { echo "$forge: vouched for: $output" >&2; return 1; }
    done
}

@test "tools/verify in the sources unpacked from a download asks for a signers file from elsewhere, for its own came with the download, whatever .git they hold; a clone and a worktree of the project are checkouts" {
    local clone=$BATS_TEST_TMPDIR/clone worktree=$BATS_TEST_TMPDIR/worktree case folder holds why sources
    git clone -q "$CHECKOUT" "$clone"
    git -C "$clone" worktree add -q --detach "$worktree"
    # The folder the sources are unpacked as, what they hold beside the
    # archive's files, and why they are no checkout: a repository that git
    # made of them; a .git file naming the checkout's repository, or the
    # worktree's, which names another folder; a .git folder that holds no
    # repository, or lacks one of what makes git take it for one, or a link
    # to one. Any version is a release's: one of several digits too.
    local cases=(
        "$name | nothing | it is named as the source archive of a release unpacks, which a .git in it does not change"
        "$name | repository | it is named as the source archive of a release unpacks, which a .git in it does not change"
        "constMemberArray-10.20.30 | repository | it is named as the source archive of a release unpacks, which a .git in it does not change"
        "sources | nothing | it holds no git repository"
        "sources | checkout | its .git file names a repository that does not name it as one of its worktrees"
        "sources | worktree | its .git file names a repository that does not name it as one of its worktrees"
        "sources | empty | its .git is no git repository"
        "sources | no-HEAD | its .git is no git repository"
        "sources | no-objects | its .git is no git repository"
        "sources | no-refs | its .git is no git repository"
        "sources | link | it holds no git repository"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r folder holds why <<<"$case"
        folder=${folder// /} holds=${holds// /} why=${why# }
        sources=$BATS_TEST_TMPDIR/$folder
        rm -rf "${BATS_TEST_TMPDIR:?}/$name" "${BATS_TEST_TMPDIR:?}/sources" "${BATS_TEST_TMPDIR:?}/constMemberArray-"*
        tar -xzf "$downloads/$name.tar.gz" -C "$BATS_TEST_TMPDIR"
        [[ $folder == "$name" ]] || mv "$BATS_TEST_TMPDIR/$name" "$sources"
        # As if the archive listed the maintainer's key, and rebuilders'; and
        # with the tools under test, which the archive holds as released.
        cp "$SIGNERS" "$sources/allowed_signers"
        rm -r "$sources/tools" && cp -R "$CHECKOUT/tools" "$sources/tools"
        case $holds in
            repository) commit_all "$sources" "the sources as unpacked" ;;
            checkout) echo "gitdir: $CHECKOUT/.git" >"$sources/.git" ;;
            worktree) echo "gitdir: $(git -C "$worktree" rev-parse --absolute-git-dir)" >"$sources/.git" ;;
            empty) mkdir "$sources/.git" ;;
            no-*)
                mkdir -p "$sources/.git/objects" "$sources/.git/refs"
                echo "ref: refs/heads/main" >"$sources/.git/HEAD"
                rm -r "${sources:?}/.git/${holds#no-}"
                ;;
            link) ln -s "$clone/.git" "$sources/.git" ;;
        esac
        run "$sources/tools/verify" "$record"
        [[ $status == 2 && $output == *"this tools/verify is in no git checkout ($sources: $why), such as the sources unpacked from a download"*"give the project's signers file, from a checkout or a source you trust, with --signers FILE" ]] ||
            { echo "$folder, $holds: status $status: $output" >&2; return 1; }
        run "$VERIFY" --signers "$sources/allowed_signers" "$record"
        [[ $status == 2 && $output == *"the signers file $sources/allowed_signers is part of sources that are no git checkout ($sources: $why), such as a source archive unpacked"* ]] ||
            { echo "$folder, $holds, --signers: status $status: $output" >&2; return 1; }
    done
    run "$sources/tools/verify" --signers "$SIGNERS" "$record"
    [ "$status" -eq 0 ]
    # Clones whose names hold a release's folder name but are not it; and a
    # worktree whose repository and name back are written relative, as git
    # may write them.
    local checkout relative=$BATS_TEST_TMPDIR/relative
    local others=("$BATS_TEST_TMPDIR/constMemberArray-$VERSION-clone" "$BATS_TEST_TMPDIR/my-constMemberArray-$VERSION" "$relative")
    git clone -q "$CHECKOUT" "${others[0]}"
    git clone -q "$CHECKOUT" "${others[1]}"
    git -C "$clone" worktree add -q --detach "$relative"
    echo "gitdir: ../clone/.git/worktrees/relative" >"$relative/.git"
    echo "../../../../relative/.git" >"$clone/.git/worktrees/relative/gitdir"
    for checkout in "$clone" "$worktree" "${others[@]}"; do
        run "$checkout/tools/verify" "$record"
        [[ $status == 0 && ${lines[0]} == "$name-win32.buildinfo: signed for releases by maintainer@example.invalid (key "* ]] ||
            { echo "$checkout: status $status: $output" >&2; return 1; }
        cp "$SIGNERS" "$checkout/allowed_signers"
        run "$VERIFY" --signers "$checkout/allowed_signers" "$record"
        [ "$status" -eq 0 ] || { echo "$checkout, --signers: status $status: $output" >&2; return 1; }
    done
}

@test "a signers file among the downloads or in unpacked sources is refused however the path to it or to the record is written: through a link, with '..', relative, or in a folder further down; one beside them, or in a folder that holds only part of the project's tools, is used" {
    local t=$BATS_TEST_TMPDIR sources=$BATS_TEST_TMPDIR/$name case folder verify options given expected words
    # A copy among the downloads, in a folder below them, and one of the
    # verifier's own in a folder whose name only starts as theirs does.
    cp "$SIGNERS" "$downloads/allowed_signers"
    mkdir "$downloads/keys" "$t/downloads-own" "$t/other"
    cp "$SIGNERS" "$downloads/keys/allowed_signers"
    cp "$SIGNERS" "$t/downloads-own/allowed_signers"
    ln -s "$downloads/allowed_signers" "$t/linked-signers"
    ln -s downloads "$t/linked-downloads"
    # Sources unpacked, holding a repository, with the tools under test; and
    # a copy two folders down in them.
    tar -xzf "$downloads/$name.tar.gz" -C "$t"
    rm -r "$sources/tools" && cp -R "$CHECKOUT/tools" "$sources/tools"
    cp "$SIGNERS" "$sources/allowed_signers"
    mkdir -p "$sources/a/b"
    cp "$SIGNERS" "$sources/a/b/allowed_signers"
    commit_all "$sources" "the sources as unpacked"
    ln -s "$name" "$t/linked-sources"
    # Folders of the verifier's own that hold one of the two files that mark
    # the project's sources, and the other as a folder, or not at all.
    mkdir -p "$t/cmake-only" "$t/tools-only/tools" "$t/verify-folder/tools/verify" "$t/cmake-folder/tools" "$t/cmake-folder/CMakeLists.txt"
    touch "$t/cmake-only/CMakeLists.txt" "$t/tools-only/tools/verify" "$t/verify-folder/CMakeLists.txt" "$t/cmake-folder/tools/verify"
    local own
    for own in cmake-only tools-only verify-folder cmake-folder; do cp "$SIGNERS" "$t/$own/allowed_signers"; done
    local among="lies among the downloads beside the record, which whoever made them may have made too"
    local unpacked="is part of sources that are no git checkout ($sources: it is named as the source archive of a release unpacks, which a .git in it does not change)"
    local cases=(
        # the folder it runs in | the tools/verify run | its options | the record | status | what it says
        "$t | $VERIFY | --signers $t/linked-signers | $record | 2 | $among"
        "$t | $VERIFY | --signers $t/other/../downloads/allowed_signers | $record | 2 | $among"
        "$t | $VERIFY | --signers $downloads/allowed_signers | $t/linked-downloads/$name-win32.buildinfo | 2 | $among"
        "$downloads | $VERIFY | --signers $downloads/allowed_signers | $name-win32.buildinfo | 2 | $among"
        "$downloads | $VERIFY | --signers allowed_signers | $record | 2 | $among"
        "$t | $VERIFY | --signers $downloads/keys/allowed_signers | $record | 2 | $among"
        "$t | $VERIFY | --signers $t/downloads-own/allowed_signers | $record | 0 | signed for releases by maintainer@example.invalid"
        "$t | $VERIFY | --signers $sources/a/b/allowed_signers | $record | 2 | $unpacked"
        "$t | $VERIFY | --signers $t/linked-sources/allowed_signers | $record | 2 | $unpacked"
        "$t | $VERIFY | --signers $sources/tools/../allowed_signers | $record | 2 | $unpacked"
        "$sources | $VERIFY | --signers allowed_signers | $record | 2 | $unpacked"
        "$sources/a | $VERIFY | --signers b/allowed_signers | $record | 2 | $unpacked"
        "$t | $t/linked-sources/tools/verify | | $record | 2 | this tools/verify is in no git checkout ($sources: it is named as the source archive of a release unpacks"
        "$t | $VERIFY | --signers $t/cmake-only/allowed_signers | $record | 0 | signed for releases by maintainer@example.invalid"
        "$t | $VERIFY | --signers $t/tools-only/allowed_signers | $record | 0 | signed for releases by maintainer@example.invalid"
        "$t | $VERIFY | --signers $t/verify-folder/allowed_signers | $record | 0 | signed for releases by maintainer@example.invalid"
        "$t | $VERIFY | --signers $t/cmake-folder/allowed_signers | $record | 0 | signed for releases by maintainer@example.invalid"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r folder verify options given expected words <<<"$case"
        folder=${folder// /} verify=${verify// /} given=${given// /} expected=${expected// /} words=${words# }
        cd "$folder"
        # shellcheck disable=SC2086 # the options, a word each
        run "$verify" $options "$given"
        [[ $status == "$expected" && $output == *"$words"* ]] ||
            { echo "in $folder: $verify $options $given: status $status: $output" >&2; return 1; }
    done
}

@test "a record whose path starts with '-', given after --, is checked as any other" {
    mkdir "$BATS_TEST_TMPDIR/-downloads"
    cp "$downloads"/* "$BATS_TEST_TMPDIR/-downloads"
    cd "$BATS_TEST_TMPDIR"
    run "$VERIFY" -- "-downloads/$name-win32.buildinfo"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "$name-win32.zip beside the record: identical to the record" ]
    [ "${lines[2]}" = "$name.tar.gz beside the record: identical to the record" ]
}

@test "what comes with the downloads reaches the terminal as printable ASCII, newlines and tabs alone: each other byte, of a folder's name or of a record's value, is shown as its escape, so that nothing reads as the tools' own words" {
    local case raw shown folder
    # The bytes, then how they are shown, each as printf reads it: just
    # inside and just outside printable ASCII, a byte of no character, and
    # characters that read as a space, a colon, a slash or nothing.
    local cases=(
        'a|a' '\x1f|\\x1f' '\x20| ' '\x7e|~' '\x7f|\\x7f' '\x80|\\x80' '\xff|\\xff' '\t|\t' '\n|\n' '\r|\\x0d'
        '\xc2\xa0|\\xc2\\xa0' '\xc2\xad|\\xc2\\xad' '\xc3\xa9|\\xc3\\xa9' '\xef\xbc\x9a|\\xef\\xbc\\x9a'
        '\xe2\x88\x95|\\xe2\\x88\\x95' '\xe3\x85\xa4|\\xe3\\x85\\xa4' '\xe2\x80\xa8|\\xe2\\x80\\xa8'
        '\xe2\x80\xa9|\\xe2\\x80\\xa9' '\xe2\x80\x80|\\xe2\\x80\\x80' '\xe2\x80\x8a|\\xe2\\x80\\x8a'
        '\xe0\x80\x9b|\\xe0\\x80\\x9b' '\xf0\x9f\x98\x80|\\xf0\\x9f\\x98\\x80'
    )
    for case in "${cases[@]}"; do
        # shellcheck disable=SC2059 # the case is the format
        printf -v raw "${case%%|*}"
        # shellcheck disable=SC2059 # the case is the format
        printf -v shown "${case#*|}"
        # A record named for another release, in a folder of that name.
        folder=$BATS_TEST_TMPDIR/in${raw}side
        rm -rf "$BATS_TEST_TMPDIR"/in*side
        mkdir "$folder"
        cp "$RELEASE_DIR/$name-win32.buildinfo" "$folder/constMemberArray-0.0.1-win32.buildinfo"
        run "$VERIFY" "$folder/constMemberArray-0.0.1-win32.buildinfo"
        [ "$status" -eq 2 ]
        [ "$output" = "tools/verify: $BATS_TEST_TMPDIR/in${shown}side/constMemberArray-0.0.1-win32.buildinfo is the record of the release $VERSION, which is published as $name-win32.buildinfo: named for another release, it would seem to vouch for that release's files, which it does not check. Nothing was checked." ] ||
            { echo "${case%%|*} in a name: $output" >&2; return 1; }
        # The value of a record's first field, where it is no line's end.
        [[ $raw != $'\n' ]] || continue
        printf 'Format: 1.0%s\n' "$raw" >"$record"
        run "$VERIFY" "$record"
        [ "$status" -eq 2 ]
        [ "$output" = "tools/verify: $record is not a release record: its field Format is '1.0$shown', which is not a format such as 1.0" ] ||
            { echo "${case%%|*} in a value: $output" >&2; return 1; }
    done
}

@test "a record not in its form, or named for another release, is refused before its signature is read" {
    local other=$downloads/constMemberArray-0.0.1-win32.buildinfo
    cp "$record" "$other"
    cp "$record.sig" "$other.sig"
    run "$VERIFY" "$other"
    [ "$status" -eq 2 ]
    [[ $output == *"is the record of the release $VERSION, which is published as $name-win32.buildinfo"*"Nothing was checked." ]]
    head -c 1048577 /dev/zero >"$record"
    run "$VERIFY" "$record"
    [ "$status" -eq 2 ]
    [[ $output == *"is not a release record: it is larger than a mebibyte" ]]
    # A mebibyte itself is read, and judged by its fields.
    { printf 'Format: 1.0\nSource: ' && head -c $((1048576 - 21)) /dev/zero | tr '\0' a && printf '\n'; } >"$record"
    [ "$(stat -c %s "$record")" -eq 1048576 ]
    run "$VERIFY" "$record"
    [ "$status" -eq 2 ]
    [[ $output == *"is not a release record: its field Source is 'aaaa"*"', which is not constMemberArray" ]]
    printf 'Format: 1.0\nSource: \033[2Jx\n' >"$record"
    run "$VERIFY" "$record"
    [ "$status" -eq 2 ]
    [[ $output == *"is not a release record"* && $output != *$'\033'* ]]
}

@test "--help prints the usage and succeeds; a wrong option or number is a usage error" {
    run "$VERIFY" --help
    [ "$status" -eq 0 ]
    [[ ${lines[0]} == "usage: $VERIFY [--signers FILE] [--attestations N] RECORD" ]]
    local wrong
    for wrong in "--attestations x" "--attestations -1" "--signers" "--unknown" ""; do
        # shellcheck disable=SC2086 # the options, a word each
        run "$VERIFY" $wrong
        [ "$status" -eq 2 ] || { echo "$wrong: $status" >&2; return 1; }
        [[ $output == *"usage: "* ]] || { echo "$wrong: $output" >&2; return 1; }
    done
}

@test "the README's ssh-keygen lines, as cmd hands them the record on Windows, accept the release's signature and a rebuilder's attestation from a user folder whose name holds a space and an '&', and the record has the line its PowerShell line looks for" {
    local commands user=$BATS_TEST_TMPDIR/Jane\ \&\ Co
    # PowerShell hands cmd what lies between the single quotes as it stands.
    mapfile -t commands < <(sed -n "s/^cmd \/c '\(.*\)'\$/\1/p" "$CHECKOUT/README.md")
    [ "${#commands[@]}" -eq 2 ]
    attest rebuilder-one WHO
    mkdir "$user"
    cp "$SIGNERS" "$user/constMemberArray-signers"
    cd "$downloads"
    # cmd puts the folder in for %USERPROFILE% before it reads the line,
    # whose quotes then hold it together, as sh's do.
    commands=("${commands[@]//%USERPROFILE%\\/"$user/"}")
    run sh -c "${commands[0]//NAME/maintainer@example.invalid}"
    [ "$status" -eq 0 ]
    [[ $output == *'Good "constMemberArray-release" signature for maintainer@example.invalid with ED25519 key '* ]]
    run sh -c "${commands[1]//NAME/rebuilder-one@example.invalid}"
    [ "$status" -eq 0 ]
    [[ $output == *'Good "constMemberArray-rebuilt" signature for rebuilder-one@example.invalid with ED25519 key '* ]]
    # ' {0} {1} {2}' -f the SHA-256 in lower case, the size, the name.
    grep -qF "(' {0} {1} {2}' -f (Get-FileHash \$zip -Algorithm SHA256).Hash.ToLower(), \$zip.Length, \$zip.Name)" "$CHECKOUT/README.md"
    grep -qxF " $(sha256sum <"$name-win32.zip" | cut -d' ' -f1) $(stat -c %s "$name-win32.zip") $name-win32.zip" "$record"
}
