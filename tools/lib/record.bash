# shellcheck shell=bash
# What the tools share about a release and its record: how they speak of what
# they are given, the record read in its exact form, its files measured, and
# the signatures that say who vouches for it. It needs bash, perl and, for the
# signatures, OpenSSH's ssh-keygen: nothing that makes or runs a build.

# The tool that sources this sets tool_name, which starts its messages, and
# record, the record it was given; record_take sets record_file, the copy of
# it that is read, checked and signed.
record='' record_file=''
# Set by record_open.
version='' exe='' zip='' archive='' commit='' epoch='' record_name=''

# Copies its input to its output with each byte but printable ASCII, newline
# and tab shown as an escape (\x1b; each byte of a character of several):
# what a record, a download, a signers file or a build says may hold
# sequences that a terminal would obey, such as one that clears the screen
# above a verdict, or characters that read as the tools' own words (a space
# that does not break, a colon or slash of another alphabet, a filler that
# shows nothing). What may pass is listed, not what may not: the next
# look-alike is escaped too.
shown() {
    LC_ALL=C perl -pe 's{([^\x20-\x7e\n\t])}{sprintf "\\x%02x", ord $1}ge'
}

# Prints its arguments, formatted by printf's format $1, shown as above;
# without perl where each byte may pass as it is, as most of what the tools
# say may. Written from a subshell, as perl wrote it: a reader that has gone
# ends the write, not the tool before it has tidied up.
shown_printf() {
    local LC_ALL=C text
    # shellcheck disable=SC2059 # the format is the caller's
    printf -v text "$@"
    if [[ $text == *[!$'\t\n'\ -~]* ]]; then
        printf '%s' "$text" | shown
    else
        (printf '%s' "$text")
    fi
}

# Prints each argument as a line, shown as above.
say() { shown_printf '%s\n' "$@"; }

# shellcheck disable=SC2154 # tool_name is the sourcing tool's
cannot() {
    shown_printf '%s: %s\n' "$tool_name" "$*" >&2
    exit 2
}

# Command $1 and its arguments, quoted so that it can be pasted as it stands.
command_line() {
    local quoted
    printf -v quoted '%q ' "$@"
    printf '%s\n' "${quoted% }"
}

# The record: exactly the fields of format 1.0, each once, each in its form.
# read_record <file> <prefix> reads one into <prefix>field[], which holds the
# one-line fields' values, <prefix>recorded[] and <prefix>size[], the
# checksums and sizes by file name, and <prefix>packages, the toolchain,
# "name version" a line (<prefix>unpackaged: its files of no package).
# What is wrong with it goes to not_a_record, and ends the tool.
not_a_record() { cannot "$record is not a release record: $*"; }
declare -A field=() recorded=() size=()
packages='' unpackaged=''
# shellcheck disable=SC2004,SC2034 # the arrays are the caller's, named by <prefix>
read_record() {
    local LC_ALL=C line name current='' last_comma=, part format
    local -A listed=()
    local -n fields=${2}field sums=${2}recorded sizes=${2}size packs=${2}packages loose=${2}unpackaged
    local known=" Format Source Version Commit Uncommitted-Changes Source-Date-Epoch Source-Date-Epoch-From
        Build-Release Build-Codename Build-Archive-Date Build-Architecture Compiler Thread-Model
        Installed-Build-Depends Checksums-Sha256 "
    format=$(head -n 1 "$1" | tr -d '\000')
    [[ $format == "Format: "* ]] ||
        not_a_record "that is the .buildinfo file published beside the release's zip, such as constMemberArray-1.0.4-win32.buildinfo"
    format=${format#Format: }
    [[ $format =~ ^[0-9]+\.[0-9]+$ ]] || not_a_record "its field Format is '$format', which is not a format such as 1.0"
    [[ $format == 1.0 ]] ||
        cannot "$1 is a record of format '$format', and this $tool_name reads format 1.0 only: use the $tool_name of a newer release"
    [[ $(tr -d '\000' <"$1" | wc -c) == $(wc -c <"$1") ]] || not_a_record "it holds a NUL byte"
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $line == *[[:cntrl:]]* ]]; then
            [[ ! $line =~ ^([A-Za-z0-9-]+): ]] || current=${BASH_REMATCH[1]}
            not_a_record "${current:+the field $current has }a line with a control character"
        fi
        if [[ $line =~ ^([A-Za-z0-9-]+):(\ (.*))?$ ]]; then
            name=${BASH_REMATCH[1]}
            [[ $known == *[[:space:]]${name}[[:space:]]* ]] ||
                not_a_record "it has a field $name, which a record of format 1.0 does not have"
            [[ -z ${fields[$name]+given} ]] || not_a_record "it gives the field $name twice"
            fields[$name]=${BASH_REMATCH[3]}
            current=$name
        elif [[ $line == " "* && $current == Installed-Build-Depends && -z ${fields[$current]} ]]; then
            [[ $last_comma == , ]] || not_a_record "the field $current has a line after its last: '$line'"
            if [[ $line =~ ^\ ([a-z0-9][a-z0-9+.-]+)\ \(=\ (([0-9]+:)?[0-9][A-Za-z0-9.+~-]*)\)(,?)$ ]]; then
                part=${BASH_REMATCH[1]}
                [[ -z ${listed[$part]:-} ]] || not_a_record "the field $current names $part twice"
                listed[$part]=yes
                packs+="$part ${BASH_REMATCH[2]}"$'\n'
                last_comma=${BASH_REMATCH[4]}
            elif [[ $line =~ ^\ (/[A-Za-z0-9._+/-]+)\ \(no\ Debian\ package\)(,?)$ ]]; then
                loose+="${BASH_REMATCH[1]} "
                last_comma=${BASH_REMATCH[2]}
            else
                not_a_record "the field $current has a line that names no Debian package and version: '$line'"
            fi
        elif [[ $line == " "* && $current == Checksums-Sha256 && -z ${fields[$current]} ]]; then
            # A size is a number of bytes as stat gives it: no leading zero,
            # and no more digits than a file has.
            [[ $line =~ ^\ ([0-9a-f]{64})\ (0|[1-9][0-9]{0,14})\ (.*)$ ]] ||
                not_a_record "the field $current has a line that is no SHA-256, size and file name: '$line'"
            part=${BASH_REMATCH[3]}
            [[ -z ${sums[$part]:-} ]] || not_a_record "the field $current names $part twice"
            sums[$part]=${BASH_REMATCH[1]}
            sizes[$part]=${BASH_REMATCH[2]}
        else
            not_a_record "${current:+after the field $current, }it has a line that is neither a field nor a line of one: '$line'"
        fi
    done <"$1"
    [[ $last_comma != , || -z $packs$loose ]] || not_a_record "the field Installed-Build-Depends ends with a comma"
    packs=${packs%$'\n'}
}
# check_field <field> <form> <what the form is>: ends the tool unless the
# record has the field, in that form.
check_field() {
    local LC_ALL=C
    [[ -n ${field[$1]+given} ]] || not_a_record "it lacks the field $1"
    [[ ${field[$1]} =~ $2 ]] || not_a_record "its field $1 is '${field[$1]}', which is not $3"
}
# record_take <folder>: copies the record into the folder, a folder of the
# tool's own, and sets record_file to the copy: the bytes that are read,
# checked and signed are then the same, whatever happens to the file given
# meanwhile. A record is a few kilobytes: one past a mebibyte is none.
record_take() {
    [[ -f $record && -r $record ]] || cannot "cannot read the record $record"
    head -c 1048577 -- "$record" >"$1/record"
    (($(stat -c %s "$1/record") <= 1048576)) || not_a_record "it is larger than a mebibyte"
    record_file=$1/record
}

# record_open <what was not done>: reads the record $record into field[],
# recorded[], size[], packages and unpackaged, holds each value to its form,
# and sets version, exe, zip, archive (the names of the release's files),
# commit, epoch and record_name. A record that is not in its form, or not
# under its own name, ends the tool with status 2, saying why and then <what
# was not done>.
# shellcheck disable=SC2034 # what it sets is the tools'
record_open() {
    local name
    read_record "${record_file:-$record}" ''
    check_field Source '^constMemberArray$' constMemberArray
    check_field Version '^[0-9]+\.[0-9]+\.[0-9]+$' 'a version such as 1.0.4'
    check_field Commit '^([0-9a-f]{40}|none: .*|unknown: .*)$' 'a commit'
    check_field Uncommitted-Changes '^(yes|no|unknown)$' 'yes, no or unknown'
    # Without a leading zero, as a number is written: the shell's arithmetic
    # would read one so as octal, and hold a time window against another time.
    check_field Source-Date-Epoch '^(0|[1-9][0-9]{0,11})$' 'a number of seconds since 1970'
    check_field Source-Date-Epoch-From '^(environment|last commit|CMakeLists\.txt)$' 'where the release time comes from'
    check_field Build-Release '^[ -~]*$' 'the name of a release'
    [[ -z ${field[Build-Codename]+given} ]] || check_field Build-Codename '^[a-z]+$' 'the codename of a release, or unknown'
    [[ -z ${field[Build-Archive-Date]+given} ]] ||
        check_field Build-Archive-Date '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' 'a time in UTC'
    check_field Build-Architecture '^[a-z0-9_]+$' 'an architecture'
    check_field Compiler '^[ -~]*$' "a compiler's version line"
    check_field Thread-Model '^[a-z0-9]+$' 'a thread model'
    check_field Installed-Build-Depends '^(unknown: there is no dpkg on the build machine)?$' 'a list of packages'
    [[ -n ${field[Installed-Build-Depends]} || -n $packages$unpackaged ]] ||
        not_a_record "its field Installed-Build-Depends lists no package"
    check_field Checksums-Sha256 '^$' 'a list of checksums'

    # The files a release has are named for its version, and no others.
    version=${field[Version]}
    exe=constMemberArray.exe zip=constMemberArray-$version-win32.zip archive=constMemberArray-$version.tar.gz
    for name in "${!recorded[@]}"; do
        [[ $name == "$exe" || $name == "$zip" || $name == "$archive" ]] ||
            not_a_record "its field Checksums-Sha256 names '$name', which is none of a release $version's files: $exe, $zip, $archive"
    done
    [[ -n ${recorded[$exe]:-} && -n ${recorded[$zip]:-} ]] ||
        not_a_record "its field Checksums-Sha256 lacks the checksum of $exe or $zip"
    commit=${field[Commit]}
    epoch=${field[Source-Date-Epoch]}
    record_name=constMemberArray-$version-win32.buildinfo
    # A record is its release's under the name its version gives, and only
    # so: under another release's name it would stand beside that release's
    # zip, which it does not check, and seem to vouch for it.
    [[ $(basename -- "$record") == "$record_name" ]] ||
        cannot "$record is the record of the release $version, which is published as $record_name: named for another release, it would seem to vouch for that release's files, which it does not check. $1"
}

# The SHA-256 and the size in bytes of file $1, as "hash size": a file is
# the recorded one only where both are the recorded ones.
measured() {
    local hash
    hash=$(sha256sum <"$1")
    echo "${hash%% *} $(wc -c <"$1")"
}
# A SHA-256 and size given as "hash size", as a verdict shows them.
shown_measure() {
    local bytes=${1#* }
    if [[ $bytes == 1 ]]; then echo "${1% *} (1 byte)"; else echo "${1% *} ($bytes bytes)"; fi
}
# The SHA-256 and size that the record gives file $1, so shown.
as_recorded() { shown_measure "${recorded[$1]} ${size[$1]}"; }

# Who vouches for a release: signatures made with ssh-keygen -Y sign, each in
# a namespace of its own, so that a signature of one kind never passes for
# another (a git signature of the same bytes included), and checked against
# the signers file, in OpenSSH's allowed_signers form, which lists each key
# with the namespaces it may sign in. A maintainer signs the record of a
# release; a rebuilder signs the record of a release rebuilt identical.
# shellcheck disable=SC2034 # the tools'
release_namespace=constMemberArray-release rebuilt_namespace=constMemberArray-rebuilt

# signers_for <signers file> <namespace> [<as>]: the lines of the signers
# file whose key may sign in <namespace>, each allowed to sign in the
# namespace <as> instead, where given, and in no other: a tag is signed in
# git's namespace by keys listed for releases. It reads the file as
# ssh-keygen does where a line is plain, and leaves out, as listing no one,
# a line that it might read otherwise: one with an escaped character, a
# namespace pattern of other characters than letters, digits, '.', '_',
# '-', and the wildcards '*' and '?', two namespaces options, or a
# certificate authority, whose certificates are keys without number: the
# numbers of such lines that list <namespace> are left in signers_authorities.
signers_authorities=()
signers_for() {
    local line principals options rest option listed kept pattern allowed patterns given authority number=0
    signers_authorities=()
    while IFS= read -r line || [[ -n $line ]]; do
        number=$((number + 1))
        line=${line#"${line%%[![:space:]]*}"}
        [[ -n $line && $line != '#'* && $line != *\\* ]] || continue
        # The principals, the options where there are any, then the key: words
        # whose quoted parts may hold spaces.
        [[ $line =~ ^(([^[:space:]\"]|\"[^\"]*\")+)[[:space:]]+(.*)$ ]] || continue
        principals=${BASH_REMATCH[1]} rest=${BASH_REMATCH[3]} options=''
        if [[ ! $rest =~ ^(ssh-|ecdsa-|sk-) ]]; then
            [[ $rest =~ ^(([^[:space:]\"]|\"[^\"]*\")+)[[:space:]]+(.*)$ ]] || continue
            options=${BASH_REMATCH[1]} rest=${BASH_REMATCH[3]}
        fi
        # Without a namespaces option a key may sign in any.
        listed='*' kept='' given=0 authority=''
        while [[ -n $options && $options =~ ^(([^,\"]|\"[^\"]*\")+),?(.*)$ ]]; do
            option=${BASH_REMATCH[1]} options=${BASH_REMATCH[3]}
            shopt -s nocasematch
            if [[ $option =~ ^namespaces=\"([^\"]*)\"$ ]]; then
                listed=${BASH_REMATCH[1]} given=$((given + 1))
            elif [[ $option == cert-authority ]]; then
                authority=yes
            else
                kept+="$option,"
            fi
            shopt -u nocasematch
        done
        [[ $given -le 1 && $listed =~ ^[A-Za-z0-9._*?!,-]*$ ]] || continue
        # As ssh-keygen matches them: a pattern list, where one that is
        # negated and matches refuses.
        allowed=''
        IFS=, read -r -a patterns <<<"$listed"
        for pattern in "${patterns[@]}"; do
            if [[ $pattern == '!'* ]]; then
                # shellcheck disable=SC2053 # a pattern of * and ? alone
                [[ $2 != ${pattern#!} ]] || { allowed=''; break; }
            else
                # shellcheck disable=SC2053 # a pattern of * and ? alone
                [[ $2 != $pattern ]] || allowed=yes
            fi
        done
        [[ -n $allowed ]] || continue
        [[ -z $authority ]] || { signers_authorities+=("$number"); continue; }
        printf '%s %snamespaces="%s" %s\n' "$principals" "$kept" "${3:-$2}" "$rest"
    done <"$1"
}

# signing_key <option> <key> <what it signs> [<what follows>]: ends the tool,
# saying why and then <what follows>, unless ssh-keygen is there and reads
# the key given with <option>, as it will sign with it; key_line is then
# what ssh-keygen -l says of the key.
signing_key() {
    command -v ssh-keygen >/dev/null ||
        cannot "ssh-keygen, which signs the $3, is not installed (Debian package openssh-client)${4:-}"
    key_line=$(ssh-keygen -l -f "$2" 2>&1) || cannot "$1: the key $2 cannot be read: $key_line${4:-}"
}

# signed_by <signers> <namespace> <signature> <file>: whether the signature
# holds for the file, in the namespace, by a key that the signers file
# lists for it. If so, signer holds "PRINCIPAL (key FINGERPRINT)"; if not,
# signer_said holds why, and signer_key the key that made it, where the
# signature holds in the namespace at all.
# shellcheck disable=SC2034 # what it sets is the tools'
signed_by() {
    local principal said found
    signer='' signer_said='' signer_key=''
    found=$(ssh-keygen -Y find-principals -s "$3" -f "$1" 2>&1) || true
    while IFS= read -r principal; do
        [[ -n $principal ]] || continue
        if said=$(ssh-keygen -Y verify -f "$1" -I "$principal" -n "$2" -s "$3" <"$4" 2>&1); then
            said=$(grep -m 1 '^Good ' <<<"$said") || continue
            signer="$principal (key ${said##* key })"
            return 0
        fi
    done < <(ssh-keygen -Y find-principals -s "$3" -f "$1" 2>/dev/null)
    if [[ $found == *"key has expired"* || $found == *"not yet valid"* ]]; then
        signer_said="it was made by a key that the signers file lists only for another time (valid-after, valid-before)"
    elif said=$(ssh-keygen -Y check-novalidate -n "$2" -s "$3" <"$4" 2>/dev/null) &&
        said=$(grep -m 1 '^Good ' <<<"$said"); then
        signer_key=${said##* key }
        signer_said="it was made by the key $signer_key, which the signers file does not list for $2"
    else
        signer_said="it is no signature of this file in the namespace $2 (the file was altered, or the signature is another's)"
    fi
    return 1
}
