# shellcheck shell=bash
# Shared by the process-level tests: how to start the program and what it must print.

# What the tests read is in English and sorted byte by byte, whatever the
# developer's locale: Wine translates cmd's messages, and sort follows the
# locale's collation.
export LC_ALL=C.UTF-8

# apt_once: an assignment for env that has apt try each mirror once: of one
# that cannot be read, which the tests of what comes before reading name, it
# tries again and again, seconds apart.
apt_once() {
    printf 'Acquire::Retries "0";\n' >"$BATS_TEST_TMPDIR/apt-once.conf"
    echo "APT_CONFIG=$BATS_TEST_TMPDIR/apt-once.conf"
}

# indexes_as_read: a command that runs the command given with an apt-get
# that reads no archive, for the tests of what comes after the reading: the
# indexes are taken as the cache holds them, as the release's fixture read
# them minutes before. Only the tools' own read of the cache's sources is
# skipped; every other apt-get command is apt-get's own.
indexes_as_read() {
    local dir=$BATS_TEST_TMPDIR/as-read
    if [[ ! -d $dir ]]; then
        mkdir -p "$dir/bin"
        # shellcheck disable=SC2016 # the stand-in's own variables
        printf '#!/bin/sh\ncase " $* " in *" Dir::Etc::sourceparts=- "*" update "*) exit 0 ;; esac\nexec '\''%s'\'' "$@"\n' \
            "$(command -v apt-get)" >"$dir/bin/apt-get"
        # shellcheck disable=SC2016 # the stand-in's own variables
        printf '#!/bin/sh\nPATH='\''%s'\'':$PATH exec "$@"\n' "$dir/bin" >"$dir/run"
        chmod +x "$dir/bin/apt-get" "$dir/run"
    fi
    echo "$dir/run"
}

# Starts the program the way a user would: directly, or through the emulator
# that runs a cross-built executable.
program() {
    if [[ -n "${EMULATOR:-}" ]]; then
        "$EMULATOR" "$PROGRAM" "$@"
    else
        "$PROGRAM" "$@"
    fi
}

# The two record lines, with the target's line ending.
expected_lines() {
    local nl=$'\n'
    [[ "${NEWLINE:-lf}" == crlf ]] && nl=$'\r\n'
    printf 'Test object array: i : 0, j : 1, k : 2%sTest object array: i : -3, j : 5, k : -73%s' \
        "$nl" "$nl"
}

# Fails unless file $1 starts with exactly the two record lines, byte for byte.
assert_starts_with_lines() {
    expected_lines >"$BATS_TEST_TMPDIR/expected"
    local size
    size=$(wc -c <"$BATS_TEST_TMPDIR/expected")
    if ! head -c "$size" "$1" | cmp -s - "$BATS_TEST_TMPDIR/expected"; then
        echo "expected the output to start with:" >&2
        od -c "$BATS_TEST_TMPDIR/expected" >&2
        echo "but it was:" >&2
        od -c "$1" >&2
        return 1
    fi
}

# Copies the sources as they are, edited or not, without any build folder or
# release, from $SOURCE_DIR to the folder $1: with their history where they
# have one, and otherwise (the source archive unpacked) all their files.
copy_sources() {
    mkdir -p "$1"
    if [[ ! -e $SOURCE_DIR/.git ]]; then
        tar -C "$SOURCE_DIR" --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$1"
        return
    fi
    # shellcheck disable=SC2016 # the inner shell's own arguments
    (cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$1"
    if [[ -d $SOURCE_DIR/.git ]]; then
        cp -a "$SOURCE_DIR/.git" "$1/.git"
    else
        # A worktree's .git names its repository: a copy of it would commit
        # there. A clone's is its own.
        git clone -q --no-checkout "$SOURCE_DIR" "$1/.clone"
        mv "$1/.clone/.git" "$1/.git"
        rmdir "$1/.clone"
    fi
}

# Commits everything in the folder $1 as it is, with message $2, as a tester
# whose own git configuration plays no part; a folder without history gets
# its first commit.
commit_all() {
    [[ -e $1/.git ]] || git -c init.defaultBranch=main init -q "$1"
    git -C "$1" add -A
    GIT_CONFIG_GLOBAL=/dev/null git -C "$1" -c user.name=Tester -c user.email=tester@example.invalid \
        commit -q --allow-empty --no-verify -m "$2"
}

# Makes the folder $1 a PATH that holds every command of this one but those
# named after it: of each name the first on PATH, as the shell finds it. The
# links are made by one ln: a process for each of two thousand commands took
# seconds.
path_without() {
    local bin=$1 dir command name
    shift
    local -A taken=()
    for name; do taken[$name]=1; done
    local -a commands=()
    local IFS=:
    for dir in $PATH; do
        for command in "$dir"/*; do
            name=${command##*/}
            [[ -z ${taken[$name]:-} && -x $command && ! -d $command ]] || continue
            taken[$name]=1
            commands+=("$command")
        done
    done
    mkdir -p "$bin"
    ((${#commands[@]} == 0)) || ln -s -t "$bin" -- "${commands[@]}"
}

# Runs a command every fifth of a second until it succeeds, for at most $1
# seconds; fails if it never does.
eventually() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
