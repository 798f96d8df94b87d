#!/usr/bin/env bats
# The Windows executable as it is shipped, read from the file as Windows's
# loader and Explorer read it, without running it.

setup() {
    load helpers
}

# The executable's headers, as objdump shows them.
headers() { "$OBJDUMP" -p "$PROGRAM"; }

# The executable's resources, as windres writes them back as a script.
resources() { "$WINDRES" --input-format=coff --output-format=rc "$PROGRAM"; }

# The value of header field $1, as objdump names it, from the headers in $output.
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$output"; }

@test "the executable is a stripped 32-bit program that needs only Windows' own DLLs" {
    run headers
    [ "$status" -eq 0 ]
    [[ $output == *"file format pei-i386"* ]]
    [[ $output == *"(PE32)"* ]]
    [[ $output == *"symbols stripped"* ]]
    local dll
    while read -r dll; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll) ;;
            *) echo "imports $dll, which a clean Windows does not have" >&2; return 1 ;;
        esac
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$output")
}

@test "ASLR: the header asks for a random base, and the relocations that moving it needs are kept" {
    run headers
    [ "$status" -eq 0 ]
    [[ $output == *DYNAMIC_BASE* ]]
    # Stripped relocations pin the image at its preferred base, whatever the flag says.
    [[ $output != *"relocations stripped"* ]]
    local size
    size=$(awk '$1 == "Entry" && $2 == "5" { print $4 }' <<<"$output")
    echo "base relocation directory size: $size"
    [ -n "$size" ] && ((16#$size > 0))
}

@test "DEP: the header marks it NX compatible" {
    run headers
    [ "$status" -eq 0 ]
    [[ $output == *NX_COMPAT* ]]
}

@test "SEH: the header says it installs no structured exception handler, and no instruction in it installs one" {
    run headers
    [ "$status" -eq 0 ]
    # GNU ld writes no SafeSEH table, so this flag is what Windows' binary
    # checks accept of a 32-bit image instead.
    [[ $output == *NO_SEH* ]]
    # A handler is installed by writing its record's address to fs:[0], the
    # head of the thread's handler chain; code that did so would make the flag
    # a lie, which Windows answers by ending the process at the first exception.
    run "$OBJDUMP" --disassemble --no-show-raw-insn "$PROGRAM"
    [ "$status" -eq 0 ]
    local writes
    writes=$(grep -E '(,|\bpop[lw]? +)%fs:(0x0)?$' <<<"$output") || true
    [ -z "$writes" ] || { echo "these instructions install a handler: $writes" >&2; return 1; }
}

@test "the header marks it terminal-server aware, as Microsoft's linker does for console programs" {
    run headers
    [ "$status" -eq 0 ]
    [[ $output == *TERMINAL_SERVICE_AWARE* ]]
}

@test "it is a console program whose subsystem version every Windows it supports accepts" {
    run headers
    [ "$status" -eq 0 ]
    [ "$(field Subsystem)" = 00000003 ] # IMAGE_SUBSYSTEM_WINDOWS_CUI
    # Windows refuses a subsystem version above its own (Vista is 6.0, the
    # oldest the manifest names) or below 3.10.
    local subsystem=$((10#$(field MajorSubsystemVersion) * 100 + 10#$(field MinorSubsystemVersion)))
    echo "subsystem version: $(field MajorSubsystemVersion).$(field MinorSubsystemVersion)"
    ((subsystem >= 310 && subsystem <= 600))
}

# The manifest Windows reads when it starts the program, resource 1 of type 24
# (RT_MANIFEST), written to $manifest; fails if it is not well-formed XML,
# which Windows refuses to start (Wine does not check). The dump gives the text
# as one quoted string a line, with its quotes doubled.
manifest() {
    manifest="$BATS_TEST_TMPDIR/manifest.xml"
    resources | sed -n '/^1 24 /,/^END/ s/^ *"\(.*\)"$/\1/p' | sed 's/""/"/g; s/\\n$//' >"$manifest"
    [ -s "$manifest" ] || { echo "no manifest resource" >&2; return 1; }
    xmllint --noout "$manifest"
}

# An XPath step to the element named $1 in namespace $2: Windows reads an
# element only in its own namespace.
el() { printf '/*[local-name()="%s"][namespace-uri()="%s"]' "$1" "$2"; }

xpath() { xmllint --xpath "$1" "$manifest"; }

asm_v1=urn:schemas-microsoft-com:asm.v1
asm_v3=urn:schemas-microsoft-com:asm.v3
compatibility=urn:schemas-microsoft-com:compatibility.v1

@test "the embedded manifest is a version 1.0 assembly" {
    manifest
    [ "$(xpath "string($(el assembly $asm_v1)/@manifestVersion)")" = 1.0 ]
}

@test "the embedded manifest runs it as the invoking user, without UI access" {
    manifest
    local level
    level=$(el assembly $asm_v1)$(el trustInfo $asm_v3)$(el security $asm_v3)
    level+=$(el requestedPrivileges $asm_v3)$(el requestedExecutionLevel $asm_v3)
    [ "$(xpath "string($level/@level)")" = asInvoker ]
    # With UI access, Windows refuses to start a program that is not signed
    # and installed under Program Files.
    [ "$(xpath "string($level/@uiAccess)")" = false ]
}

@test "the embedded manifest names Windows Vista to 11 in the compatibility namespace" {
    manifest
    local supported
    supported=$(el assembly $asm_v1)$(el compatibility $compatibility)
    supported+=$(el application $compatibility)$(el supportedOS $compatibility)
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
        [ "$(xpath "count(${supported}[@Id=\"${systems[$system]}\"])")" = 1 ] ||
            { echo "$system is not listed as a supported system" >&2; cat "$manifest" >&2; return 1; }
    done
}

@test "the fixed file info describes an application for 32-bit Windows NT" {
    run resources
    [ "$status" -eq 0 ]
    local info
    info=$(awk '/VERSIONINFO/ { on = 1 } on && /^BEGIN/ { exit } on { $1 = $1; print }' <<<"$output")
    echo "$info"
    grep -qx 'FILEOS 0x40004' <<<"$info" # VOS_NT_WINDOWS32
    grep -qx 'FILETYPE 0x1' <<<"$info"   # VFT_APP
}

# Fails unless the resource script on standard input gives FILEVERSION and
# PRODUCTVERSION as version $1, field by field.
assert_fixed_versions() {
    local numeric="${1//./, }, 0" script line
    script=$(awk '{ $1 = $1 } 1')
    for line in "FILEVERSION $numeric" "PRODUCTVERSION $numeric"; do
        grep -qxF -- "$line" <<<"$script" ||
            { echo "version $1: no line $line" >&2; echo "$script" >&2; return 1; }
    done
}

@test "FILEVERSION and PRODUCTVERSION are the project version, field by field" {
    resources | assert_fixed_versions "$VERSION"
    # The resource template, made for a version whose three fields all differ,
    # so that no two can be swapped unseen.
    local script="$BATS_TEST_TMPDIR/configure.cmake" rc="$BATS_TEST_TMPDIR/version.rc"
    # shellcheck disable=SC2016 # CMake's variables
    echo 'configure_file(${TEMPLATE} ${OUTPUT} @ONLY)' >"$script"
    "$CMAKE" -DTEMPLATE="$SOURCE_DIR/windows/constMemberArray.rc.in" -DOUTPUT="$rc" \
        -DPROJECT_VERSION_MAJOR=3 -DPROJECT_VERSION_MINOR=7 -DPROJECT_VERSION_PATCH=11 \
        -DPROJECT_VERSION=3.7.11 -DPROJECT_NAME=constMemberArray -P "$script"
    "$WINDRES" --input-format=rc --output-format=rc "$rc" | assert_fixed_versions 3.7.11
}

@test "the version resource carries the project's version and names" {
    run resources
    [ "$status" -eq 0 ]
    local -a expected=(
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

# The toolchain's files linked into the executable, as the linker's map names
# them, a line each: an object ("crt2.o"), or a library and one of its members
# ("libmingwex.a gdtoa.o"), without the prefix the runtime's build gives its
# members' names ("lib32_libmingwex_a-").
linked() {
    sed -n '/^Archive member included/,/^Memory Configuration/p' "$LINK_MAP" |
        sed -En 's|^([^ ]*/)?([^ /]+\.a)\(([^)]+)\).*|\2 \3|p' | sed -E 's/ .*_l?a-/ /'
    sed -n 's|^LOAD /.*/\([^/]*\.o\)$|\1|p' "$LINK_MAP"
}

# What the notices cover, from their "Linked:" lines, a line each: an object,
# a library and one of its members, or a library and "*" for all of it.
covered() {
    awk '/^Linked:/ { on = 1; sub(/^Linked:/, ""); print; next }
         on && /^ +[^ ]/ { print; next }
         { on = 0 }' "$SOURCE_DIR/windows/THIRD-PARTY-NOTICES.txt" |
        awk '{
            for (i = 1; i <= NF; i++) {
                w = $i
                if (library == "" && w ~ /\(/) {
                    library = substr(w, 1, index(w, "(") - 1)
                    w = substr(w, index(w, "(") + 1)
                }
                if (library != "") {
                    last = sub(/\)$/, "", w)
                    if (w != "") print library, w
                    if (last) library = ""
                } else if (w ~ /\.a$/) print w, "*"
                else print w
            }
        }'
}

@test "everything of the toolchain's that is linked into the executable has its notices in THIRD-PARTY-NOTICES.txt" {
    [[ -s $LINK_MAP ]] || { echo "no linker map at $LINK_MAP" >&2; return 1; }
    local -A notices=()
    local entry
    while read -r entry; do notices[$entry]=1; done < <(covered)
    local library member missing=()
    while read -r library member; do
        [[ -n ${notices["$library${member:+ $member}"]:-} || (-n $member && -n ${notices["$library *"]:-}) ]] ||
            missing+=("$library${member:+($member)}")
    done < <(linked | sort -u)
    ((${#missing[@]} == 0)) || { echo "linked in, but not in the notices: ${missing[*]}" >&2; return 1; }
}
