#!/usr/bin/env bats
# The Windows executable as it is shipped, read from the file without running it.

@test "the executable is a stripped 32-bit console program that needs only Windows' own DLLs" {
    run "$OBJDUMP" -p "$PROGRAM"
    [ "$status" -eq 0 ]
    [[ $output == *"file format pei-i386"* ]]
    [[ $output == *"(PE32)"* ]]
    [[ $output == *"(Windows CUI)"* ]]
    [[ $output == *"symbols stripped"* ]]
    local dll
    while read -r dll; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll) ;;
            *) echo "imports $dll, which a clean Windows does not have" >&2; return 1 ;;
        esac
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$output")
}

@test "the header marks it terminal-server aware, as Microsoft's linker does for console programs" {
    run "$OBJDUMP" -p "$PROGRAM"
    [ "$status" -eq 0 ]
    [[ $output == *TERMINAL_SERVICE_AWARE* ]]
}

@test "the version resource carries the project's version and names" {
    run "$WINDRES" --input-format=coff --output-format=rc "$PROGRAM"
    [ "$status" -eq 0 ]
    local numeric="${VERSION//./, }, 0"
    local -a expected=(
        "FILEVERSION $numeric"
        "PRODUCTVERSION $numeric"
        "VALUE \"FileDescription\", \"$DESCRIPTION\""
        "VALUE \"FileVersion\", \"$VERSION\""
        "VALUE \"InternalName\", \"constMemberArray\""
        "VALUE \"LegalCopyright\", \"Copyright (c) 2026 the constMemberArray authors\""
        "VALUE \"OriginalFilename\", \"constMemberArray.exe\""
        "VALUE \"ProductName\", \"constMemberArray\""
        "VALUE \"ProductVersion\", \"$VERSION\""
    )
    local line
    for line in "${expected[@]}"; do
        awk '{ $1 = $1 } 1' <<<"$output" | grep -qxF -- "$line" ||
            { echo "no line: $line" >&2; echo "$output" >&2; return 1; }
    done
}

@test "the embedded manifest is well-formed, runs it as the invoking user and names Windows 10 and 11" {
    run "$WINDRES" --input-format=coff --output-format=rc "$PROGRAM"
    [ "$status" -eq 0 ]
    # Resource 1 of type 24 (RT_MANIFEST) is the manifest Windows reads when it
    # starts the program, and refuses to start it if the XML is broken; Wine
    # does not check. The dump gives the text as one quoted string a line,
    # with its quotes doubled.
    local manifest="$BATS_TEST_TMPDIR/manifest.xml"
    sed -n '/^1 24 /,/^END/ s/^ *"\(.*\)"$/\1/p' <<<"$output" | sed 's/""/"/g; s/\\n$//' >"$manifest"
    xmllint --noout "$manifest"
    run xmllint --xpath 'string(//*[local-name()="requestedExecutionLevel"]/@level)' "$manifest"
    [ "$output" = asInvoker ]
    run xmllint --xpath \
        'count(//*[local-name()="supportedOS"][@Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])' "$manifest"
    [ "$output" = 1 ]
}
