#!/usr/bin/env bats
# The documents' relative links: each leads to a file of the tree, and each
# #anchor to a heading of the file it names.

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

# The relative links of Markdown file $1, a line each; inline code holds none.
links() {
    # shellcheck disable=SC2016 # backquotes, not the shell's
    unfenced "$1" | sed 's/`[^`]*`//g' | grep -o '\]([^)]*)' | sed 's/^](//; s/)$//; s/ .*//' |
        grep -v '^[a-zA-Z][a-zA-Z0-9+.-]*:' || true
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
    done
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
docs/guide.md: #missing: no such heading
EXPECTED
}
