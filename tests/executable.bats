#!/usr/bin/env bats
# The Windows executable as it is shipped, read from the file without running it.

setup() {
    load helpers
}

# The executable's resources, as windres writes them back as a script.
resources() { "$WINDRES" --input-format=coff --output-format=rc "$PROGRAM"; }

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
    run resources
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

@test "the version strings are in the block that the Translation entry names, where Windows looks for them" {
    run resources
    [ "$status" -eq 0 ]
    # Windows looks the strings up under the language and code page that
    # VarFileInfo's Translation lists, written as eight hex digits; a block
    # under any other name leaves the file's Details empty.
    local block language codepage
    block=$(sed -n '/BLOCK "StringFileInfo"/,/^  END/ s/^ *BLOCK "\([0-9A-Fa-f]\{8\}\)".*/\1/p' <<<"$output")
    read -r language codepage < <(sed -n 's/^ *VALUE "Translation", *\([0-9a-fA-Fx]*\), *\([0-9a-fA-Fx]*\)$/\1 \2/p' <<<"$output")
    echo "strings in block '$block'; Translation $language, $codepage"
    [ -n "$block" ] && [ -n "$codepage" ]
    [ "${block^^}" = "$(printf '%04X%04X' "$language" "$codepage")" ]
}

@test "the embedded manifest is well-formed, runs it as the invoking user and names Windows Vista to 11" {
    run resources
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
    # Windows applies its compatibility shims for any version not listed.
    local -A systems=(
        ["Windows Vista"]="{e2011457-1546-43c5-a5fe-008deee3d3f0}"
        ["Windows 7"]="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
        ["Windows 8"]="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
        ["Windows 8.1"]="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
        ["Windows 10 and 11"]="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
    )
    local system
    for system in "${!systems[@]}"; do
        run xmllint --xpath \
            "count(//*[local-name()=\"supportedOS\"][@Id=\"${systems[$system]}\"])" "$manifest"
        [ "$output" = 1 ] || { echo "$system is not listed as a supported system" >&2; return 1; }
    done
}
