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
one_attestation_twice() { attest rebuilder-one one && cp "$record.rebuilt-by-one.sig" "$record.rebuilt-by-two.sig"; }
release_signature_as_attestation() { cp "$record.sig" "$record.rebuilt-by-maintainer.sig"; }

@test "no forgery is vouched for: a signature by an unlisted key, by a listed key in git's namespace or of another record, an altered record, zip or source archive, a key past its time, a signers file that came with the downloads, and attestations that are not a listed rebuilder's or that count one twice" {
    local case forge options expected words
    local cases=(
        "unlisted_key | | 2 | does not vouch for the record: it was made by the key $(fingerprint "$KEYRING/stranger.pub"), which the signers file does not list for constMemberArray-release. Do not trust the release."
        "git_signature | | 2 | does not vouch for the record: it is no signature of this file in the namespace constMemberArray-release"
        "other_record | | 2 | does not vouch for the record: it is no signature of this file"
        "altered_record | | 2 | does not vouch for the record: it is no signature of this file"
        "altered_zip | | 1 | $name-win32.zip beside the record: DIFFERS"
        "altered_archive | | 1 | $name.tar.gz beside the record: DIFFERS"
        "no_signature | | 2 | no signature $name-win32.buildinfo.sig lies beside the record"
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

@test "tools/verify in the sources unpacked from a download asks for a signers file from elsewhere, for its own came with the download" {
    tar -xzf "$downloads/$name.tar.gz" -C "$BATS_TEST_TMPDIR"
    run "$BATS_TEST_TMPDIR/$name/tools/verify" "$record"
    echo "$output"
    [ "$status" -eq 2 ]
    [[ $output == *"this tools/verify is in no git checkout"*"give the project's signers file, from a checkout or a source you trust, with --signers FILE" ]]
    run "$BATS_TEST_TMPDIR/$name/tools/verify" --signers "$SIGNERS" "$record"
    [ "$status" -eq 0 ]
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

@test "the README's ssh-keygen lines, as cmd hands them the record on Windows, accept the release's signature and a rebuilder's attestation, and the record has the line its PowerShell line looks for" {
    local commands
    mapfile -t commands < <(sed -n 's/^cmd \/c "\(.*\)"$/\1/p' "$CHECKOUT/README.md")
    [ "${#commands[@]}" -eq 2 ]
    attest rebuilder-one WHO
    cd "$downloads"
    commands=("${commands[@]//%USERPROFILE%\\constMemberArray-signers/$SIGNERS}")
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
