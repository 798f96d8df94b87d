# shellcheck shell=bash
# Simulated Debian machines for the tests of tools/setup and tools/check: what
# they run goes to stand-ins (tests/fake-debian), never to the machine running
# the tests, and needs neither root nor the network.

export LC_ALL=C.UTF-8

TOOLS=${TOOLS:-$BATS_TEST_DIRNAME/../tools}

# machine [name=value...]: makes a new machine in $machine, by default a Debian
# 13 machine with nothing installed, run by root, on a kernel that cannot run
# 32-bit x86 programs, with deb822 apt sources without backports.
#   release=trixie|bookworm|...  user=root|sudo|plain (a user without sudo)
#   runs_i386=no|yes  sources=deb822|one-line  backports=no|yes
#   binfmt=mounted|unmounted  installed="package..."  architectures="i386"
#   config_files="package..." (removed, configuration kept)
#   not_installed="package..." (known to dpkg, never installed)
#   wine_starts=yes|no  locales="et_EE.utf8" (made besides C and C.utf8)
#   locale_gen=commented|absent: et_EE.UTF-8 in the list of locales to make,
#     commented out as Debian ships it, or not at all, beside another enabled
#   probe=english|german|noexec: what the set-up's 32-bit probe meets on a
#     kernel that cannot run it: the shell's answer in English, or in German
#     unless the messages' locale is C; or a temporary folder where nothing
#     may run
machine() {
    local release=trixie user=root runs_i386=no sources=deb822 backports=no binfmt=mounted
    # shellcheck disable=SC2034 # the lists are read through ${!list}
    local installed='' architectures='' config_files='' not_installed='' wine_starts=yes locales=''
    local probe=english locale_gen=commented
    local "$@"
    machine=$BATS_TEST_TMPDIR/machine
    rm -rf "$machine"
    mkdir -p "$machine/bin" "$machine/etc/apt/sources.list.d" "$machine/binfmt_misc"
    local real_apt_get
    real_apt_get=$(command -v apt-get) || skip "the set-up's tests read apt sources with apt-get"
    echo "$real_apt_get" >"$machine/real-apt-get"
    local command
    for command in apt-get dpkg dpkg-query sudo mount id locale locale-gen qemu-i386 wine; do
        ln -s "$BATS_TEST_DIRNAME/fake-debian" "$machine/bin/$command"
    done

    printf 'PRETTY_NAME="Debian GNU/Linux"\nVERSION_CODENAME=%s\nID=debian\n' "$release" \
        >"$machine/etc/os-release"
    local uid=1000 sudo=no
    [[ $user != root ]] || uid=0
    [[ $user != sudo ]] || sudo=yes
    echo "$uid" >"$machine/uid"
    echo "$sudo" >"$machine/sudo"
    echo "$runs_i386" >"$machine/runs-i386"
    echo "$wine_starts" >"$machine/wine-starts"
    local list
    for list in installed architectures config_files not_installed locales; do
        tr -s ' ' '\n' <<<"${!list}" | sed '/^$/d' >"$machine/${list//_/-}"
    done
    [[ $binfmt == unmounted ]] || touch "$machine/binfmt_misc/register"
    if [[ $locale_gen == commented ]]; then
        printf '# This file lists locales that you wish to have built.\n\n# en_US.UTF-8 UTF-8\n# et_EE.UTF-8 UTF-8\n'
    else
        printf '# The locales of this machine.\nde_DE.UTF-8 UTF-8\n# fr_FR.UTF-8 UTF-8\n'
    fi >"$machine/locale.gen"
    if [[ $runs_i386 == yes ]]; then
        printf '#!/bin/sh\nexit 42\n' >"$machine/probe"
    elif [[ $probe == german ]]; then
        cat >"$machine/probe" <<'EOF'
#!/bin/sh
case ${LC_ALL:-${LC_MESSAGES:-${LANG:-C}}} in
    C | POSIX) echo "bash: $0: cannot execute binary file: Exec format error" >&2 ;;
    *) echo "bash: $0: Kann die Binärdatei nicht ausführen: Fehler im Format der Programmdatei" >&2 ;;
esac
exit 126
EOF
    else
        printf 'a program for another machine\0\0\0\0' >"$machine/probe"
    fi
    [[ $probe == noexec ]] || chmod +x "$machine/probe"

    local suites="$release $release-updates"
    [[ $backports == no ]] || suites+=" $release-backports"
    case $sources in
        one-line)
            local suite
            {
                for suite in $suites; do
                    echo "deb http://deb.example/debian $suite main"
                done
                echo "deb http://security.example/debian-security $release-security main"
            } >"$machine/etc/apt/sources.list"
            ;;
        deb822)
            {
                printf 'Types: deb\nURIs: http://deb.example/debian\nSuites: %s\nComponents: main\n\n' "$suites"
                printf 'Types: deb\nURIs: http://security.example/debian-security\nSuites: %s-security\nComponents: main\n' "$release"
            } >"$machine/etc/apt/sources.list.d/debian.sources"
            ;;
    esac
    printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' \
        "$machine/etc/apt/sources.list" "$machine/etc/apt/sources.list.d" >"$machine/apt.conf"

    # The machine was last updated with the sources and architectures it has.
    cp "$machine/architectures" "$machine/updated-architectures"
    APT_CONFIG="$machine/apt.conf" "$real_apt_get" indextargets --no-release-info \
        --format "\$(RELEASE)" | sort -u >"$machine/updated-suites"
    : >"$machine/transcript"
}

# on_machine command...: runs a command on the machine, as its user.
on_machine() {
    env PATH="$machine/bin:$PATH" FAKE_DEBIAN="$machine" APT_CONFIG="$machine/apt.conf" \
        SETUP_OS_RELEASE="$machine/etc/os-release" SETUP_BINFMT_MISC="$machine/binfmt_misc" \
        SETUP_I386_PROBE="$machine/probe" SETUP_LOCALE_GEN="$machine/locale.gen" "$@"
}

# Runs the command on the machine, its output in the transcript between what
# the stand-ins record, and then adds its exit status, the apt sources it
# added and what it registered with binfmt_misc.
transcribe() {
    local status=0 file
    on_machine "$@" >>"$machine/transcript" 2>&1 </dev/null || status=$?
    echo "exit status $status" >>"$machine/transcript"
    for file in "$machine"/etc/apt/sources.list.d/*; do
        [[ -e $file && $file != */debian.sources ]] || continue
        { echo "wrote $file:"; sed 's/^/  /' "$file"; } >>"$machine/transcript"
    done
    if [[ -s $machine/binfmt_misc/register ]]; then
        echo "registered: $(cat "$machine/binfmt_misc/register")" >>"$machine/transcript"
    fi
}

# assert_transcript <what>: fails, showing the difference, unless the
# transcript is the text on standard input. MACHINE there stands for the
# machine's folder; blank lines are left out.
assert_transcript() {
    local expected
    expected=$(sed "/^$/d; s|MACHINE|$machine|g")
    diff -u --label "expected on $1" --label "actual" <(printf '%s\n' "$expected") \
        <(sed '/^$/d' "$machine/transcript") >&2
}

# What tools/setup tells a user without root or sudo on a new Debian 12 machine
# whose kernel cannot run 32-bit x86 programs, when the test, windows and
# rebuild parts are wanted, and how it ends.
told_without_root() {
    cat <<EOF
tester is not in the sudoers file.
tools/setup: this needs root, or sudo that lets you act as root. As root, run
    $(cd "$TOOLS" && pwd)/setup test windows rebuild
which will:
  - add the apt source MACHINE/etc/apt/sources.list.d/bookworm-backports.sources: bookworm-backports, on the Debian mirror already in use
  - install qemu-user from bookworm-backports: QEMU's emulator
  - register QEMU's qemu-i386 with binfmt_misc until the next reboot, so that the kernel hands it every 32-bit x86 program, Wine's 32-bit half among them
  - add Debian's i386 architecture (dpkg --add-architecture i386), for 32-bit Wine
  - install these Debian packages, with what they need: cmake ninja-build g++ clang libclang-rt-dev clang-tidy clang-format cppcheck bats shellcheck g++-mingw-w64-i686 zip unzip git libxml2-utils wine wine32:i386 wine64 reprotest faketime diffoscope-minimal locales mmdebstrap uidmap bubblewrap openssh-client
  - make the et_EE.UTF-8 locale (listed in MACHINE/locale.gen), for reprotest's second build
exit status 1
EOF
}
