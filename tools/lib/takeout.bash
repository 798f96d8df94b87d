# shellcheck shell=bash
# The take-out of the files a build made, from its folder in the confinement
# (root_build, in confine.bash) or, with --here, on this machine.
# Only the files expected of it leave that folder, and only as regular files.
#
# Needs record.bash (cannot) and confine.bash (bound_file_mib), and
# tool_name, which the tool sets, which starts its messages.

# The script that takes the files named after its first two arguments out
# of <first>/sources/build/windows-x86, where a build made them: each that is
# a regular file, to its standard output as a tar archive. A link, a folder
# or anything else in the place of one, or of a folder on the way there
# (sources included), is named and ends it with status 3; so is a file larger
# than its second argument in MiB. A file the build did not make is left out.
# shellcheck disable=SC2016 # the script's own variables
take_out_script='set -eu
top=$1 mib=$2
shift 2
from=$top/sources
refused=""
kind() {
    if [ -L "$1" ]; then echo "a symbolic link"
    elif [ -d "$1" ]; then echo "a folder"
    elif [ -f "$1" ]; then echo "a file"
    elif [ -p "$1" ]; then echo "a named pipe"
    elif [ -S "$1" ]; then echo "a socket"
    elif [ -b "$1" ] || [ -c "$1" ]; then echo "a device"
    else echo "not a regular file"
    fi
}
for folder in sources sources/build sources/build/windows-x86; do
    [ -e "$top/$folder" ] || [ -L "$top/$folder" ] || { tar -c -f - -T /dev/null; exit 0; }
    said=$(kind "$top/$folder")
    [ "$said" = "a folder" ] || { echo "${folder#sources/} is $said" >&2; exit 3; }
done
taken=""
for name; do
    file=$from/build/windows-x86/$name
    [ -e "$file" ] || [ -L "$file" ] || continue
    said=$(kind "$file")
    if [ "$said" != "a file" ]; then
        echo "build/windows-x86/$name is $said" >&2
        refused=yes
    elif [ "$(stat -c %s "$file")" -gt $((mib * 1048576)) ]; then
        echo "build/windows-x86/$name is larger than $mib MiB" >&2
        refused=yes
    else
        taken="$taken $name"
    fi
done
[ -z "$refused" ] || exit 3
# shellcheck disable=SC2086 # the names, a word each
cd "$from/build/windows-x86" && tar -c -f - --no-recursion -- $taken'

# take_out_here <work> <name>...: with --here, takes the files named that the
# build left in <work>/build/sources/build/windows-x86 out to <work>/out, on
# this machine, by the same rules as take_out_script.
# shellcheck disable=SC2154 # bound_file_mib is confine.bash's
take_out_here() {
    local work=$1 said status=0
    shift
    mkdir -p "$work/out"
    said=$(sh -c "$take_out_script" sh "$work/build" "$bound_file_mib" "$@" 2>&1 >"$work/out.tar") || status=$?
    ((status != 3)) ||
        cannot "the build left these where a file it makes belongs, so nothing was taken from it:"$'\n'"$said"
    ((status == 0)) || cannot "the files the build made could not be taken from it:"$'\n'"$said"
    tar -x -f "$work/out.tar" -C "$work/out"
    rm -f "$work/out.tar"
}
