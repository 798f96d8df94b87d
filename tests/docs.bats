#!/usr/bin/env bats
# The documents' relative links: each leads to a file of the tree, and each
# #anchor to a heading of the file it names. The version they give, with the
# tools' and the changelog's: the project's. And the README's Layout table,
# which names what the tree holds.

setup() {
    export LC_ALL=C.UTF-8
    SOURCE_DIR=${SOURCE_DIR:-$BATS_TEST_DIRNAME/..}
}

# Markdown file $1 without its fenced code blocks, where nothing is a link or
# a heading.
unfenced() { awk '/^ *```/ { fenced = !fenced; next } !fenced' "$1"; }

# The anchors of the headings of Markdown file $1, a line each, made as
# GitHub makes them: lower case, punctuation dropped, blanks as hyphens.
anchors() {
    unfenced "$1" | sed -n 's/^#\{1,6\} \{1,\}//p' | tr '[:upper:]' '[:lower:]' |
        sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# Markdown file $1 without fenced code blocks and inline code, which hold no
# links.
# shellcheck disable=SC2016 # backquotes, not the shell's
uncoded() { unfenced "$1" | sed 's/`[^`]*`//g'; }

# The relative links of Markdown file $1, a line each: inline ones, and the
# targets of reference definitions ("[label]: path").
links() {
    {
        uncoded "$1" | grep -o '\]([^)]*)' | sed 's/^](//; s/)$//; s/ .*//'
        uncoded "$1" | sed -n 's/^ \{0,3\}\[[^]]*\]: *\([^ ]*\).*/\1/p'
    } | grep -v '^[a-zA-Z][a-zA-Z0-9+.-]*:' || true
}

# The labels of the reference links of Markdown file $1 ("[text][label]",
# "[label][]") that it defines no target for, a line each.
undefined_references() {
    local text defined
    text=$(uncoded "$1" | tr '\n' ' ')
    defined=$(uncoded "$1" | sed -n 's/^ \{0,3\}\[\([^]]*\)\]:.*/\1/p' | tr '[:upper:]' '[:lower:]')
    grep -o '\[[^]]*\]\[[^]]*\]' <<<"$text" | sed 's/^\[\([^]]*\)\]\[\]$/\1/; s/^\[[^]]*\]\[\(.*\)\]$/\1/' |
        tr -s ' ' | tr '[:upper:]' '[:lower:]' | grep -vxF -f <(printf '%s\n' "$defined") || true
}

# Says of each Markdown file given which of its links lead nowhere, a line
# each; fails if any does.
check_links() {
    local file link path anchor target broken=0
    for file; do
        while read -r link; do
            path=${link%%#*}
            anchor=
            [[ $link != *#* ]] || anchor=${link#*#}
            target=$file
            [[ -z $path ]] || target=$(dirname "$file")/$path
            if [[ ! -e $target ]]; then
                echo "$file: $link: no such file"
                broken=1
            elif [[ -n $anchor ]] && ! anchors "$target" | grep -qxF -- "$anchor"; then
                echo "$file: $link: no such heading"
                broken=1
            fi
        done < <(links "$file")
        while read -r link; do
            echo "$file: [$link]: no such reference"
            broken=1
        done < <(undefined_references "$file")
    done
    return "$broken"
}

# The files that name the version of the release they are about, from the
# top of a tree: what a bump must edit.
versioned_files() {
    printf '%s\n' README.md docs/*.md
    find tools -type f | LC_ALL=C sort
}

# Says of each file given where it names a release file, the source archive's
# folder, a VERSION=, a release tag or the tag's message ("constMemberArray
# 1.0.2") of another version than $VERSION, a line each; fails if it does.
check_versions() {
    grep -HnoE 'constMemberArray[- ][0-9]+\.[0-9]+\.[0-9]+(-win32|\.tar\.gz|/)?|VERSION=[0-9][0-9.]*|\bv[0-9]+\.[0-9]+\.[0-9]+\b' "$@" |
        awk -F: -v version="$VERSION" '{
            named = $3
            sub(/^(constMemberArray[- ]|VERSION=|v)/, "", named)
            sub(/(-win32|\.tar\.gz|\/)$/, "", named)
            if (named != version) { print $1 ":" $2 ": " $3 " is not version " version; broken = 1 }
        } END { exit broken }'
}

# Says so, naming the file, unless the newest release in the changelog $1 is
# $VERSION; fails if it is not. The changes not yet released, which may head
# it as "## [Unreleased]", are no release.
check_changelog() {
    local newest
    newest=$(sed -n '/^## \[Unreleased\]/b; s/^## \[\([^]]*\)\].*/\1/p' "$1" | head -n 1)
    [[ $newest == "$VERSION" ]] || { echo "$1: the newest release is '$newest', not version $VERSION"; return 1; }
}

# The paths that the first column of the Layout table in Markdown file $1
# names, a line each, a folder's with its slash.
# shellcheck disable=SC2016 # backquotes, not the shell's
layout_paths() {
    unfenced "$1" | awk '/^## / { layout = $0 == "## Layout" } layout && /^\|/' |
        cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`' || true
}

# The files of the tree in the working folder, a line each: in a git
# checkout, what git holds or would take (tracked, or untracked and not
# ignored); in sources without git, such as the source archive unpacked,
# every file but those of builds and releases.
tree_files() {
    if [[ -e .git ]]; then
        git ls-files --cached --others --exclude-standard
    else
        find . \( -path ./build -o -path ./dist \) -prune -o ! -type d -printf '%P\n'
    fi
}

# The files and folders right inside folder $1 of the tree (empty for its
# top), among the files $files, a line each, a folder's with its slash.
entries_in() {
    awk -v folder="$1" 'index($0, folder) == 1 {
        rest = substr($0, length(folder) + 1)
        slash = index(rest, "/")
        print folder (slash ? substr(rest, 1, slash) : rest)
    }' <<<"$files" | LC_ALL=C sort -u
}

# Says of each file and folder in folder $2 of the tree (empty for its top)
# that the Layout table of Markdown file $1, whose paths are $named, does not
# name, a line each; fails if there is any. A folder that the table names by
# paths in it, rather than by itself, is read likewise: each of its files and
# folders is to be named.
unnamed() {
    local entry found=0
    while read -r entry; do
        [[ -n $entry ]] || continue
        if grep -qxF -- "$entry" <<<"$named"; then
            continue
        elif [[ $entry == */ ]] && awk -v folder="$entry" 'index($0, folder) == 1 { named = 1 } END { exit !named }' <<<"$named"; then
            unnamed "$1" "$entry" || found=1
        else
            echo "$1: Layout: $entry: not named"
            found=1
        fi
    done < <(entries_in "$2")
    return "$found"
}

# Says of the Layout table in Markdown file $1 each path it names that is not
# in the tree in the working folder, and each file or folder of the tree that
# it does not name, a line each; fails if there is any.
check_layout() {
    local named files path broken=0
    named=$(layout_paths "$1")
    files=$(tree_files) || return 1
    while read -r path; do
        [[ -n $path ]] || continue
        if [[ ! -e $path ]] || ! awk -v path="$path" '$0 == path || (path ~ /\/$/ && index($0, path) == 1) { found = 1 } END { exit !found }' <<<"$files"; then
            echo "$1: Layout: $path: not in the tree"
            broken=1
        fi
    done <<<"$named"
    unnamed "$1" "" || broken=1
    return "$broken"
}

@test "every relative link in README.md and docs/ leads to a file of the tree, and every anchor to one of its headings" {
    cd "$SOURCE_DIR"
    check_links README.md docs/*.md
}

@test "a link to a file or a heading that is not there is reported, naming the document and the link" {
    cd "$BATS_TEST_TMPDIR"
    mkdir docs
    cat >README.md <<'DOC'
# A `tool`: its guide

See [the guide](docs/guide.md#what-it-does-and-why), [another
part](docs/guide.md#nowhere), [a lost page](docs/lost.md) and
[this page](#a-tool-its-guide), [the web](https://example.invalid/x.md).
By reference: [the guide][guide], [a lost one][Lost], [Guide][] and
[nothing][missing].

[guide]: docs/guide.md#what-it-does-and-why
  [lost]: docs/gone.md

```sh
echo "[not a link](docs/lost.md)"
```
DOC
    cat >docs/guide.md <<'DOC'
## What it does, and why

Back to the [start](../README.md#a-tool-its-guide) and [here](#missing).
DOC
    run check_links README.md docs/guide.md
    [ "$status" -eq 1 ]
    diff -u - <(printf '%s\n' "$output") <<'EXPECTED'
README.md: docs/guide.md#nowhere: no such heading
README.md: docs/lost.md: no such file
README.md: docs/gone.md: no such file
README.md: [missing]: no such reference
docs/guide.md: #missing: no such heading
EXPECTED
}

@test "every release file name, source folder, VERSION=, release tag and tag message in README.md, docs/ and tools/ gives the project's version, and so does the changelog's newest release" {
    [[ -n ${VERSION:-} ]] || { echo "VERSION is not set: run it through ctest" >&2; return 1; }
    cd "$SOURCE_DIR"
    mapfile -t files < <(versioned_files)
    check_versions "${files[@]}"
    check_changelog CHANGELOG.md
}

@test "a version that a bump forgot is reported, naming the file and the line, in each kind of file the check reads" {
    cd "$BATS_TEST_TMPDIR"
    mkdir -p docs tools/lib
    cat >README.md <<'DOC'
Get constMemberArray-2.1.0-win32.zip, tagged v2.1.0, and its
constMemberArray-2.1.0-win32.buildinfo; not constMemberArray-2.0.9-win32.zip.
DOC
    cat >docs/guide.md <<'DOC'
The source archive, constMemberArray-2.0.0.tar.gz, unpacks into constMemberArray-2.0.0/.
git tag -a v2.1.0 -m "constMemberArray 2.0.0"
DOC
    printf '#!/bin/sh\n# VERSION=2.1.0 and VERSION=2.0.0 and v2.0.0\n' >tools/tool
    printf '# see constMemberArray-2.0.0-win32.buildinfo\n' >tools/lib/shared.bash
    mapfile -t files < <(versioned_files)
    VERSION=2.1.0 run check_versions "${files[@]}"
    [ "$status" -eq 1 ]
    diff -u - <(printf '%s\n' "$output") <<'EXPECTED'
README.md:2: constMemberArray-2.0.9-win32 is not version 2.1.0
docs/guide.md:1: constMemberArray-2.0.0.tar.gz is not version 2.1.0
docs/guide.md:1: constMemberArray-2.0.0/ is not version 2.1.0
docs/guide.md:2: constMemberArray 2.0.0 is not version 2.1.0
tools/lib/shared.bash:1: constMemberArray-2.0.0-win32 is not version 2.1.0
tools/tool:2: VERSION=2.0.0 is not version 2.1.0
tools/tool:2: v2.0.0 is not version 2.1.0
EXPECTED
}

@test "a changelog whose newest release is not the project's version is reported, naming the file, whether or not changes not yet released head it" {
    cd "$BATS_TEST_TMPDIR"
    local unreleased
    for unreleased in '' '## [Unreleased]\n\n### Changed\n\n- A change.\n\n'; do
        printf '# Changelog\n\n%b## [2.0.0] - 2026-01-02\n\n## [1.0.0] - 2026-01-01\n' "$unreleased" >CHANGELOG.md
        VERSION=2.1.0 run check_changelog CHANGELOG.md
        [ "$status" -eq 1 ]
        [ "$output" = "CHANGELOG.md: the newest release is '2.0.0', not version 2.1.0" ]
        VERSION=2.0.0 check_changelog CHANGELOG.md
    done
}

@test "the Layout table of README.md names every top-level file and folder of the tree, each file and folder of those it names file by file, and nothing that is not in it" {
    cd "$SOURCE_DIR"
    check_layout README.md
}

@test "a file or folder that the Layout table does not name, at the top or in a folder it names file by file, and a path it names that is not in the tree, are reported, in a git checkout and in sources without git" {
    local kind
    for kind in checkout sources; do
        mkdir "$BATS_TEST_TMPDIR/$kind"
        cd "$BATS_TEST_TMPDIR/$kind"
        mkdir -p docs tools/lib build dist
        cat >README.md <<'DOC'
# A tool

## Layout

| path | what it is |
|------|------------|
| `README.md`, `docs/` | this file, and the guides |
| `tools/run`, `tools/lib/` | the tool, and what it shares |
| `tools/gone` | a tool since removed |
| `notes/`, `build/` | no folder, and the build's |
| `docs/guide.md/` | a file named as a folder |

```text
| `extra.txt` | not a table |
```

## Licence

| `LICENSE` | another table |
DOC
        touch docs/guide.md tools/run tools/new tools/lib/shared.bash build/out dist/out LICENSE .hidden extra.txt
        if [[ $kind == checkout ]]; then
            git init -q
            printf '/build/\n/dist/\n' >>.git/info/exclude
            git add README.md docs tools LICENSE .hidden
        fi
        run check_layout README.md
        [ "$status" -eq 1 ]
        diff -u - <(printf '%s\n' "$output") <<'EXPECTED' || { echo "in the $kind" >&2; return 1; }
README.md: Layout: tools/gone: not in the tree
README.md: Layout: notes/: not in the tree
README.md: Layout: build/: not in the tree
README.md: Layout: docs/guide.md/: not in the tree
README.md: Layout: .hidden: not named
README.md: Layout: LICENSE: not named
README.md: Layout: extra.txt: not named
README.md: Layout: tools/new: not named
EXPECTED
    done
}
