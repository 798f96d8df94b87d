# shellcheck shell=bash
# The build, confined by bubblewrap in a root that roots.bash holds (or, for
# a step that needs no root, in this machine's /usr and /etc), and the bounds
# of what a confined run may take.
# The build runs there as a user without privileges or network, sees none of
# this machine's processes or files, holds none of its descriptors or its
# terminal, and may write only a fresh folder of its own: the sources may be
# someone else's, and a build that needs the network is no reproducible build.
#
# Needs record.bash (say, cannot, shown), ids.bash (confine_ids and the ids
# it sets, builder, is_root), roots.bash (root_tree, which root_use sets) and
# takeout.bash (take_out_script), and tool_name, which the tool sets, which
# starts its messages.

# The system calls a confined build is refused, as the seccomp filter that
# bubblewrap loads (struct sock_filter, 8 bytes each: code, jump if true, jump
# if false, constant): those of the kernel's keyrings (add_key, request_key,
# keyctl), which it would otherwise share with the session that started it,
# and ptrace; as 64-bit and as 32-bit calls, and every x32 call. On 64-bit
# x86, the only machine it runs on.
seccomp_program=(
    "0x20 0 0 4"           # 0: the architecture
    "0x15 0 7 0xc000003e"  # 1: not x86-64: to 9
    "0x20 0 0 0"           # 2: the call's number
    "0x35 11 0 0x40000000" # 3: x32: refused
    "0x15 10 0 101"        # 4: ptrace
    "0x15 9 0 248"         # 5: add_key
    "0x15 8 0 249"         # 6: request_key
    "0x15 7 0 250"         # 7: keyctl
    "0x06 0 0 0x7fff0000"  # 8: allowed
    "0x15 0 5 0x40000003"  # 9: neither i386: refused
    "0x20 0 0 0"           # 10: the call's number
    "0x15 3 0 26"          # 11: ptrace
    "0x15 2 0 286"         # 12: add_key
    "0x15 1 0 287"         # 13: request_key
    "0x15 0 1 288"         # 14: keyctl, or else allowed
    "0x06 0 0 0x00050001"  # 15: refused: EPERM
    "0x06 0 0 0x7fff0000"  # 16: allowed
)

# seccomp_filter <file>: writes the filter above to <file>.
seccomp_filter() {
    local instruction code jt jf k
    for instruction in "${seccomp_program[@]}"; do
        read -r code jt jf k <<<"$instruction"
        printf '%b' "$(printf '\\x%02x' $((code & 255)) $((code >> 8)) "$jt" "$jf" \
            $((k & 255)) $((k >> 8 & 255)) $((k >> 16 & 255)) $((k >> 24 & 255)))"
    done >"$1"
}

# What a confined run may take. Past a bound it is stopped, and the tool ends
# with status 2, naming the bound; nothing it made is left, as all of it is in
# memory of the run's own, gone when the run ends.
bound_build_seconds=1800 # the build; tools/rebuild and tools/release take --timeout
bound_step_seconds=600   # each other step: unpacking, taking out, comparing
bound_build_mib=512      # the build's folder, /build: the sources and all it builds
bound_tmp_mib=256        # its /tmp
bound_said_mib=8         # what it says
bound_file_mib=64        # each file taken out of it
bound_inodes=100000      # the files and folders of /build, and of /tmp
bound_memory_mib=1024    # the build's memory: its processes' and its folders' in memory, together
bound_step_memory_mib=3072 # each step on this machine's /usr: diffoscope takes 2 GB on a 64 MiB zip
# Where this machine's cgroups are (the tests point it at a folder without
# any, to take the way of a machine that gives a run none).
cgroups=${ROOT_CGROUPS:-/sys/fs/cgroup}
# The status of a run that went past its memory bound, whatever its plan's.
memory_status=15

# memory_cgroup <MiB>: makes a cgroup of the run's own beside this tool's,
# bounded to <MiB> of memory with no swap, and prints its folder; fails where
# this machine gives none with a memory bound that a process may be moved
# into (a subshell is, and leaves it empty again): as root with a writable
# hierarchy, or as a user to whom systemd delegates one. Processes put in it, and all
# theirs, are bounded together, and so is what they write to a folder in
# memory, which the kernel counts as theirs.
memory_cgroup() {
    local number controllers own parent group
    while IFS=: read -r number controllers own; do
        parent=${own%/*}
        if [[ $number == 0 && -z $controllers ]]; then
            # The unified hierarchy: alone, or beside the older ones.
            for parent in "$cgroups$parent" "$cgroups/unified$parent"; do
                [[ ! -f $parent/cgroup.subtree_control ]] || break
            done
            grep -qw memory "$parent/cgroup.subtree_control" 2>/dev/null || continue
            group=$(mktemp -d "$parent/constMemberArray.XXXXXX" 2>/dev/null) || continue
            if echo $(($1 * 1048576)) >"$group/memory.max" &&
                { [[ ! -e $group/memory.swap.max ]] || echo 0 >"$group/memory.swap.max"; } &&
                (echo "$BASHPID" >"$group/cgroup.procs"); then
                echo "$group"
                return 0
            fi
        elif [[ ,$controllers, == *,memory,* ]]; then
            parent=$cgroups/$controllers$parent
            [[ -f $parent/memory.limit_in_bytes ]] || continue
            group=$(mktemp -d "$parent/constMemberArray.XXXXXX" 2>/dev/null) || continue
            if echo $(($1 * 1048576)) >"$group/memory.limit_in_bytes" &&
                { [[ ! -e $group/memory.memsw.limit_in_bytes ]] ||
                    echo $(($1 * 1048576)) >"$group/memory.memsw.limit_in_bytes"; } &&
                (echo "$BASHPID" >"$group/cgroup.procs"); then
                echo "$group"
                return 0
            fi
        else
            continue
        fi 2>/dev/null
        rmdir "$group" 2>/dev/null || :
    done </proc/self/cgroup
    return 1
}

# The cgroups this tool made, which memory_tidy removes: the tools call it
# as they end, however they end, so that an interrupted run leaves none.
memory_groups=()
memory_tidy() {
    local group tries
    for group in "${memory_groups[@]}"; do
        # Its last processes may still be ending; where the tool is ending
        # before its run (interrupted), they are ended, as the run's own.
        tries=0
        while [[ -d $group ]] && ! rmdir "$group" 2>/dev/null && ((tries++ < 100)); do
            xargs -r kill -KILL <"$group/cgroup.procs" 2>/dev/null || true
            sleep 0.1
        done
    done
    memory_groups=()
}

# memory_killed <cgroup>: whether the kernel killed a process of the cgroup
# for want of memory within its bound.
memory_killed() {
    local events=$1/memory.events
    [[ -f $events ]] || events=$1/memory.oom_control
    awk '$1 == "oom_kill" && $2 > 0 { killed = 1 } END { exit !killed }' "$events" 2>/dev/null
}

# The script that a confined run is, as root of its user namespace: it makes
# the run's folders, each in memory and bounded, binds the tree it runs in
# (the root, its working folder, or this machine's /usr and /etc) and then runs the plan given, a shell script that calls `run` for
# each confined step. Its arguments: the tree ("root" or "machine"), the plan,
# and the plan's own arguments.
# shellcheck disable=SC2016 # the script's own variables
confine_session='set -eu
tree=$1 plan=$2
shift 2
# What is mounted here stays here; where / is no mount point (in a chroot),
# it cannot be made private, and the run'"'"'s mounts are all under /mnt.
mount --make-rprivate / 2>/dev/null || :
mount -t tmpfs -o size=16m,mode=0700 confine /mnt
mkdir /mnt/root /mnt/build /mnt/tmp /mnt/said /mnt/host
if [ "$tree" = root ]; then
    mount --no-canonicalize --bind . /mnt/root
fi
cd /
mount -t tmpfs -o "size=${BOUND_BUILD_MIB}m,nr_inodes=$BOUND_INODES,mode=0755,uid=$BUILDER,gid=$BUILDER" build /mnt/build
mount -t tmpfs -o "size=${BOUND_TMP_MIB}m,nr_inodes=$BOUND_INODES,mode=1777" tmp /mnt/tmp
mount -t tmpfs -o "size=${BOUND_SAID_MIB}m,nr_inodes=16,mode=0755,uid=$BUILDER,gid=$BUILDER" said /mnt/said
cat <&3 >/mnt/seccomp
exec 3<&-
# bubblewrap needs / to be a mount point, which it is not in a chroot: / bound
# on a folder of the run'"'"'s is one wherever this runs.
mount --rbind / /mnt/host
# The processes of the run'"'"'s own pid namespace, as bubblewrap reads them.
mount -t proc proc /mnt/host/proc
exec chroot /mnt/host sh -c "$CONFINE_RUN
$plan" sh "$tree" "$@"'

# The plan's means: run <seconds> <ro|rw> <command> [argument]...: runs the
# shell command as nobody in the tree, with /build the run's folder, read-only
# or writable, and /tmp; its own /dev and /proc; without privileges or the
# means to gain any, and refused the system calls above; with no network but
# a loopback device of its own and seeing only its own processes; in a session
# of its own with no terminal; holding no descriptor but its standard input,
# output and error, and nothing of this run'"'"'s environment. Stopped after
# <seconds>, with status 124.
# shellcheck disable=SC2016 # the script's own variables
confine_run='set -eu
tree=$1
shift
if [ "$tree" = root ]; then
    tree_options="--ro-bind /mnt/root /"
else
    tree_options="--ro-bind /usr /usr --ro-bind /etc /etc --symlink usr/bin /bin --symlink usr/sbin /sbin
        --symlink usr/lib /lib --symlink usr/lib64 /lib64"
fi
run() {
    run_seconds=$1 run_bind=--ro-bind run_command=$3
    [ "$2" != rw ] || run_bind=--bind
    shift 3
    # shellcheck disable=SC2086 # the options, a word each
    # In the foreground, so that an interrupt of the tool reaches it; its
    # processes are bounded in number by their id, which nothing else has.
    # Where the run has no cgroup, each of its processes is bounded alone.
    timeout --foreground --kill-after=10 "$run_seconds" prlimit --nproc=1024 ${BOUND_MEMORY:+--as="$BOUND_MEMORY"} bwrap $tree_options "$run_bind" /mnt/build /build --bind /mnt/tmp /tmp \
        --dev /dev --remount-ro /dev --proc /proc --unshare-ipc --unshare-pid --unshare-net --unshare-uts \
        --unshare-cgroup-try --hostname build --new-session --die-with-parent --seccomp 3 --clearenv \
        --setenv PATH /usr/bin:/bin --setenv HOME /build/home --setenv LC_ALL C.UTF-8 --chdir /build \
        --cap-drop ALL --cap-add CAP_SETUID --cap-add CAP_SETGID --cap-add CAP_SETPCAP -- \
        setpriv --reuid="$BUILDER" --regid="$BUILDER" --clear-groups --no-new-privs --inh-caps=-all \
        --bounding-set=-all sh -c "$run_command" sh "$@" 3</mnt/seccomp 4<&- 5<&- 6<&- 7>&- 8<&- 9<&-
}'

# confine <work> <tree> <input> <output> <said> <notes> <plan> [argument]...:
# runs the plan (see confine_session) in a user namespace and mount namespace
# of its own, on the ids of confine_ids, in the root <tree> or in "this
# machine": with the file <input> as its standard input, <output> as its
# standard output, what the confined commands say in <said> and what the
# plan's own steps say in <notes>. Returns the plan's status, or
# memory_status where the run went past its memory bound: its processes and
# its folders in memory together where the machine gives it a cgroup, and
# otherwise each of its processes alone, which is then refused memory past
# it. <work> is a folder of the run's, for what the confinement needs.
# shellcheck disable=SC2154 # the ids are ids.bash's, which confine_ids sets
confine() {
    local work=$1 tree=$2 input=$3 output=$4 said=$5 notes=$6 plan=$7 kind=root
    shift 7
    [[ $(uname -m) == x86_64 ]] ||
        cannot "a build is confined only on 64-bit x86, and this machine is $(uname -m)"
    [[ $tree != "this machine" ]] || kind=machine
    confine_ids
    local folder
    folder=$(mktemp -d "$work/confine.XXXXXX")
    mkfifo "$folder/up" "$folder/go"
    seccomp_filter "$folder/seccomp"
    : >"$said"
    local group='' memory=$bound_memory_mib each_process
    [[ $kind == root ]] || memory=$bound_step_memory_mib
    each_process=$((memory * 1048576))
    if group=$(memory_cgroup "$memory"); then
        memory_groups+=("$group")
        each_process=''
        [[ -n ${memory_said:-} ]] || say "Its memory is bounded by a cgroup of its own: $bound_memory_mib MiB for the build, /build and /tmp included, and $bound_step_memory_mib MiB for each other step"
    else
        [[ -n ${memory_said:-} ]] || say "Its memory is bounded for each of its processes alone, as this machine gives it no cgroup of its own: $bound_memory_mib MiB in the build, $bound_step_memory_mib MiB in each other step, and /build and /tmp by their sizes"
    fi
    memory_said=yes
    # The namespaces are made and held by a process that does nothing else: it
    # says when they are there, then waits until this tool lets it go. The
    # FIFOs are the first it opens, so that this tool learns if it fails.
    (
        for fd in /proc/self/fd/*; do
            fd=${fd##*/}
            ((fd <= 2)) || eval "exec $fd>&-"
        done
        [[ -z $group ]] || echo "$BASHPID" >"$group/cgroup.procs" || exit 1
        exec 6>"$folder/up" 5<"$folder/go"
        # The root is the holder's working folder, which the new mount
        # namespace keeps: bound from there, not by its path, which the
        # namespace's root may not pass (a home folder others may not enter).
        # Its process is the first of a pid namespace that the run's steps
        # join: when it ends, as it does when this tool ends however it
        # ends, every process of the run ends with it.
        # Root needs no user namespace to run as an id of its choice, and can
        # make none in a chroot, such as a build machine's.
        local -a user=(--user)
        ! is_root || user=()
        [[ $kind == machine ]] || cd "$tree" || exit 1
        # shellcheck disable=SC2016 # the inner shell's own arguments
        local -a holding=(unshare "${user[@]}" --mount --pid --fork --kill-child --propagation unchanged
            sh -c 'printf x >&6 && exec 6>&- && read -r _ <&5; exit 0')
        exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${holding[@]}"
    ) </dev/null >/dev/null 2>>"$said" &
    local holder=$! up go word='' status=0
    exec {up}<"$folder/up" {go}>"$folder/go"
    read -r -n 1 word <&"$up" || true
    exec {up}<&-
    if [[ $word == x ]] && ! is_root; then
        { newuidmap "$holder" 0 "$confine_root" 1 "$builder" "$confine_builder" 1 &&
            newgidmap "$holder" 0 "$confine_root" 1 "$builder" "$confine_builder" 1; } 2>>"$said" || word=''
    fi
    # The build's id as the run sees it: root's own choice, or nobody's in
    # the user's namespace.
    local inside=$builder entered=(--user)
    ! is_root || inside=$confine_builder entered=()
    if [[ $word == x ]]; then
        # The plan runs as root of the namespace: the first of its ids, and
        # in this tool's own root: entering a mount namespace otherwise starts
        # at the namespace's, which in a chroot is the machine's outside it.
        (
            for fd in /proc/self/fd/*; do
                fd=${fd##*/}
                ((fd <= 2)) || eval "exec $fd>&-"
            done
            [[ -z $group ]] || echo "$BASHPID" >"$group/cgroup.procs" || exit 1
            exec 3<"$folder/seccomp" 7>"$notes"
            exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin BUILDER="$inside" BOUND_BUILD_MIB="$bound_build_mib" \
                BOUND_MEMORY="$each_process" \
                BOUND_TMP_MIB="$bound_tmp_mib" BOUND_SAID_MIB="$bound_said_mib" BOUND_INODES="$bound_inodes" \
                CONFINE_RUN="$confine_run" nsenter --target "$holder" "${entered[@]}" --mount \
                --pid="/proc/$holder/ns/pid_for_children" --root --wd -- \
                sh -c "$confine_session" sh "$kind" "$plan" "$@"
        ) <"$input" >"$output" 2>>"$said" || status=$?
    fi
    exec {go}>&-
    wait "$holder" || true
    rm -rf "$folder"
    if [[ -n $group ]]; then
        ! memory_killed "$group" || status=$memory_status
        memory_tidy
    fi
    if [[ $word != x ]]; then
        shown <"$said" >&2
        cannot "the confinement could not be set up (what it said is above)"
    fi
    return "$status"
}

# marked <file> [bytes]: what a build or diffoscope said, or its first
# bytes, each line marked, so that none of it reads as this tool's own, and
# shown escaped.
marked() { head -c "${2:-$((bound_said_mib * 1048576))}" "$1" | shown | awk '{ print "| " $0 }'; }

# said_shown <file>: what a build said, marked: all of it where it kept
# within its bound, and otherwise only its first 64 KiB, however it ended.
# Prints "the start of what it said" or "what it said" for the message after.
said_shown() {
    if (($(stat -c %s "$1") >= bound_said_mib * 1048576 - 65536)); then
        marked "$1" 65536 >&2
        echo "the start of what it said"
    else
        marked "$1" >&2
        echo "what it said"
    fi
}

# The plan of a build: the sources, a tar archive on standard input holding
# the folder sources, unpacked into /build; the build command, its first
# argument, run there; then the files named after it taken out (take_out_script).
# What the build says is kept in a bounded folder of its own and said last.
# Its status: 0 built and taken out, 3 a file refused, 10 the build failed,
# 124 it ran out of time, 11 it said more than its bound, 13 and 14 it failed
# having filled its folder or its /tmp.
# shellcheck disable=SC2016 # the plan's own variables
build_plan='command=$1 seconds=$2 step=$3 mib=$4
shift 4
mkdir -m 0755 /mnt/build/home
chown "$BUILDER:$BUILDER" /mnt/build/home
run "$step" rw "tar -x -f - --no-same-owner -C /build" <&0 >&7 2>&1 || exit 12
status=0
run "$seconds" rw "cd /build/sources && umask 022 && $command" </dev/null >/mnt/said/said 2>&1 || status=$?
cat /mnt/said/said >&2
room() { df -P "$1" | awk "NR == 2 { print \$4 }"; }
if [ "$status" != 124 ]; then
    if [ "$(stat -c %s /mnt/said/said)" -ge $((BOUND_SAID_MIB * 1048576 - 65536)) ]; then status=11
    elif [ "$status" != 0 ] && [ "$(room /mnt/build)" -lt 1024 ]; then status=13
    elif [ "$status" != 0 ] && [ "$(room /mnt/tmp)" -lt 1024 ]; then status=14
    elif [ "$status" != 0 ]; then status=10
    fi
fi
[ "$status" = 0 ] || exit "$status"
run "$step" ro "$TAKE_OUT" /build "$mib" "$@" </dev/null 2>&7'

# root_build <work> <command> <name>...: runs the shell command in the
# folder <work>/build/sources, confined in the root that root_use holds,
# where a copy of that folder is the only one it may write (as
# /build/sources), with a home in /build; then takes the files named that the
# build left in its build/windows-x86 out to <work>/out. A build that fails,
# runs past its time or leaves something else where a file belongs ends the
# tool with status 2, saying why.
# shellcheck disable=SC2154 # root_tree is roots.bash's, take_out_script takeout.bash's
root_build() {
    local work=$1 command=$2 status=0 said
    shift 2
    mkdir -p "$work/out"
    tar -C "$work/build" -cf "$work/sources.tar" sources
    confine "$work" "$root_tree" "$work/sources.tar" "$work/out.tar" "$work/build.log" "$work/notes" \
        "$(printf '%s\n' "TAKE_OUT=\$1" shift "$build_plan")" "$take_out_script" "$command" \
        "$bound_build_seconds" "$bound_step_seconds" "$bound_file_mib" "$@" || status=$?
    rm -f "$work/sources.tar"
    case $status in
        0) ;;
        124)
            said=$(said_shown "$work/build.log")
            cannot "the build in the root ran past its time limit of $bound_build_seconds seconds and was stopped ($said is above; --timeout SECONDS gives it longer)"
            ;;
        "$memory_status")
            said=$(said_shown "$work/build.log")
            cannot "the build in the root went past its bound of $bound_memory_mib MiB of memory, its processes' and its folders' together, and was stopped ($said is above)"
            ;;
        11)
            marked "$work/build.log" 65536 >&2
            cannot "the build in the root said more than its bound of $bound_said_mib MiB and was not trusted (the start of what it said is above)"
            ;;
        10)
            marked "$work/build.log" >&2
            cannot "the build in the root failed (its output is above)"
            ;;
        13 | 14)
            marked "$work/build.log" >&2
            if [[ $status == 13 ]]; then set -- "its folder, /build," "$bound_build_mib"; else set -- "its /tmp" "$bound_tmp_mib"; fi
            cannot "the build in the root failed having filled $1 to its bound of $2 MiB (its output is above)"
            ;;
        3) cannot "the build left these where a file it makes belongs, so nothing was taken from it:"$'\n'"$(<"$work/notes")" ;;
        *)
            said_shown "$work/build.log" >/dev/null
            shown <"$work/notes" >&2
            cannot "the build in the root could not be run (what it said is above)"
            ;;
    esac
    tar -x -f "$work/out.tar" -C "$work/out" --no-same-owner --no-same-permissions 2>"$work/notes" ||
        cannot "the files the build made could not be taken from it:"$'\n'"$(<"$work/notes")"
    rm -f "$work/out.tar" "$work/notes"
}
