#!/usr/bin/env bats
# shellcheck disable=SC2154 # machine is set by machine(), in setup.bash
# tools/setup on simulated Debian machines: what it asks apt, dpkg and the
# kernel to do, in which order, what it writes, what it says, and how it ends.

setup() {
    load setup
    windows="cmake ninja-build g++-mingw-w64-i686 bats zip unzip git libxml2-utils wine wine32:i386 wine64"
    windows+=" reprotest faketime diffoscope-minimal locales"
    locale="== making the et_EE.UTF-8 locale, for reprotest's second build
locale-gen: makes et_EE.UTF-8"
    install="apt-get install -y -q --no-install-recommends"
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    registered="registered: :qemu-i386:M::$magic:$mask:MACHINE/bin/qemu-i386:F"
    # How the windows part ends on a machine without the i386 architecture.
    i386_and_windows="== adding Debian's i386 architecture, for 32-bit Wine
dpkg --add-architecture i386
== installing $windows
apt-get update -q
$install $windows
$locale
exit status 0"
}

# bats test_tags=slow
@test "the windows part installs what each machine lacks, QEMU first where the kernel needs it, from backports on Debian 12" {
    # Debian 13, and a release the set-up does not list, take their own QEMU.
    # The kernel's answer to the probe means the same in any language.
    local release sources probe
    for release in "trixie deb822 english" "forky one-line german"; do
        read -r release sources probe <<<"$release"
        machine release="$release" runs_i386=no user=root sources="$sources" probe="$probe"
        transcribe env LANG=de_DE.UTF-8 LANGUAGE=de "$TOOLS/setup" windows
        assert_transcript "$release, as root, $sources sources, the probe answered in $probe" <<EOF
== installing qemu-user: this kernel cannot run 32-bit x86 programs, and Wine's 32-bit half is one
apt-get update -q
$install qemu-user
== registering qemu-i386 for 32-bit x86 programs, until the next reboot
$i386_and_windows
$registered
EOF
    done

    machine release=bookworm runs_i386=no user=sudo sources=one-line binfmt=unmounted
    transcribe "$TOOLS/setup" windows
    assert_transcript "Debian 12, with sudo, one-line sources without backports, binfmt_misc not mounted" <<EOF
== adding the bookworm-backports apt source, for QEMU
== installing qemu-user/bookworm-backports: this kernel cannot run 32-bit x86 programs, and Wine's 32-bit half is one
apt-get update -q
$install qemu-user/bookworm-backports
mount -t binfmt_misc binfmt_misc MACHINE/binfmt_misc
== registering qemu-i386 for 32-bit x86 programs, until the next reboot
$i386_and_windows
wrote MACHINE/etc/apt/sources.list.d/bookworm-backports.sources:
  Types: deb
  URIs: http://deb.example/debian/
  Suites: bookworm-backports
  Components: main
  Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
$registered
EOF

    machine release=bookworm runs_i386=no user=root sources=deb822 backports=yes
    transcribe "$TOOLS/setup" windows
    assert_transcript "Debian 12 whose apt sources have backports already" <<EOF
== installing qemu-user/bookworm-backports: this kernel cannot run 32-bit x86 programs, and Wine's 32-bit half is one
apt-get update -q
$install qemu-user/bookworm-backports
== registering qemu-i386 for 32-bit x86 programs, until the next reboot
$i386_and_windows
$registered
EOF

    # QEMU came from backports once; the machine has restarted since.
    machine release=bookworm runs_i386=no user=root sources=deb822 backports=no \
        installed="qemu-user cmake git wine32:i386" architectures=i386
    transcribe "$TOOLS/setup" windows
    assert_transcript "Debian 12 with QEMU, the i386 architecture and some packages" <<EOF
== registering qemu-i386 for 32-bit x86 programs, until the next reboot
== installing ninja-build g++-mingw-w64-i686 bats zip unzip libxml2-utils wine wine64 reprotest faketime diffoscope-minimal locales
apt-get update -q
$install ninja-build g++-mingw-w64-i686 bats zip unzip libxml2-utils wine wine64 reprotest faketime diffoscope-minimal locales
$locale
exit status 0
$registered
EOF

    # A temporary folder where nothing may run says nothing about the kernel.
    for probe in english noexec; do
        machine release=bookworm runs_i386=yes user=sudo sources=one-line probe=$probe
        transcribe "$TOOLS/setup" windows
        assert_transcript "Debian 12 on a kernel that runs 32-bit x86 programs itself, probe: $probe" <<EOF
$i386_and_windows
EOF
    done
}

@test "root sets up the test, windows and rebuild parts together, as tools/check asks, on Debian 13 and 12 kernels that need QEMU" {
    local test="cmake ninja-build g++ clang libclang-rt-dev clang-tidy clang-format cppcheck bats shellcheck"
    local rest="g++-mingw-w64-i686 zip unzip git libxml2-utils wine wine32:i386 wine64 reprotest faketime diffoscope-minimal locales"
    local -A qemu=(
        [trixie]="== installing qemu-user: this kernel cannot run 32-bit x86 programs, and Wine's 32-bit half is one
$install qemu-user"
        [bookworm]="== adding the bookworm-backports apt source, for QEMU
== installing qemu-user/bookworm-backports: this kernel cannot run 32-bit x86 programs, and Wine's 32-bit half is one
apt-get update -q
$install qemu-user/bookworm-backports"
    )
    local -A source=(
        [trixie]=""
        [bookworm]="wrote MACHINE/etc/apt/sources.list.d/bookworm-backports.sources:
  Types: deb
  URIs: http://deb.example/debian/
  Suites: bookworm-backports
  Components: main
  Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    )
    local release
    for release in trixie bookworm; do
        machine release=$release runs_i386=no user=root
        transcribe "$TOOLS/setup" test windows rebuild
        assert_transcript "$release, as root" <<EOF
== installing $test
apt-get update -q
$install $test
${qemu[$release]}
== registering qemu-i386 for 32-bit x86 programs, until the next reboot
== adding Debian's i386 architecture, for 32-bit Wine
dpkg --add-architecture i386
== installing $rest
apt-get update -q
$install $rest
$locale
== installing mmdebstrap uidmap bubblewrap openssh-client
$install mmdebstrap uidmap bubblewrap openssh-client
exit status 0
${source[$release]}
$registered
EOF
    done
}

@test "where the list of locales to make lacks et_EE.UTF-8, the set-up adds that one line and keeps all the others" {
    machine release=bookworm runs_i386=yes user=root installed="$windows" architectures=i386 locale_gen=absent
    local before
    before=$(cat "$machine/locale.gen")
    transcribe "$TOOLS/setup" windows
    assert_transcript "a list without et_EE.UTF-8" <<EOF
== making the et_EE.UTF-8 locale, for reprotest's second build
locale-gen: makes de_DE.UTF-8 et_EE.UTF-8
exit status 0
EOF
    diff -u <(printf '%s\n%s\n' "$before" "et_EE.UTF-8 UTF-8") "$machine/locale.gen"
}

@test "an unknown part is a usage error, and Wine that does not start fails the set-up with its reason" {
    machine release=bookworm runs_i386=yes user=root
    transcribe "$TOOLS/setup" test windwos
    assert_transcript "an unknown part" <<EOF
tools/setup: unknown part 'windwos'
usage: tools/setup build|test|windows|rebuild...
exit status 2
EOF

    machine release=bookworm runs_i386=yes user=root installed="$windows" architectures=i386 locales=et_EE.utf8 wine_starts=no
    transcribe "$TOOLS/setup" windows
    assert_transcript "Wine that does not start" <<EOF
tools/setup: Wine is installed but does not start: wine: could not load kernel32.dll, status c0000135
exit status 1
EOF
}

@test "-h and --help show the parts and change nothing" {
    local option
    for option in -h --help; do
        machine release=bookworm runs_i386=no user=root
        transcribe "$TOOLS/setup" "$option"
        [ "$(head -n 1 "$machine/transcript")" = "usage: tools/setup build|test|windows|rebuild..." ]
        grep -q '^  tools/setup rebuild    mmdebstrap, uidmap, git and bubblewrap: what' "$machine/transcript"
        [ "$(tail -n 1 "$machine/transcript")" = "exit status 0" ]
        ! grep -E '^(apt-get |dpkg |== )' "$machine/transcript" || { echo "$option: it went ahead" >&2; return 1; }
    done
}

@test "each part installs only what is missing, and a machine that has everything needs no root" {
    local test_only="clang libclang-rt-dev clang-tidy clang-format cppcheck shellcheck"
    machine release=bookworm runs_i386=yes user=plain \
        installed="$windows g++ $test_only mmdebstrap uidmap bubblewrap openssh-client" architectures=i386 locales=et_EE.utf8
    transcribe "$TOOLS/setup" build test windows rebuild
    assert_transcript "a machine with everything" <<EOF
exit status 0
EOF

    # dpkg still knows ninja-build, removed with its configuration kept, and
    # clang, never installed: both are missing.
    machine release=trixie user=sudo installed="cmake bats" config_files="ninja-build" not_installed="clang"
    transcribe "$TOOLS/setup" build test
    assert_transcript "the build and test parts on a machine with cmake and bats" <<EOF
== installing ninja-build g++
apt-get update -q
$install ninja-build g++
== installing $test_only
$install $test_only
exit status 0
EOF
}

@test "without root or sudo it changes nothing, and lists what it would change and the command that makes the changes" {
    machine release=bookworm runs_i386=no user=plain sources=one-line
    transcribe "$TOOLS/setup" test windows rebuild
    assert_transcript "Debian 12, a user without sudo" < <(told_without_root)
}

@test "the command a user without root is given, pasted as it stands, does the same set-up from a path with a space and a quote" {
    local tree="$BATS_TEST_TMPDIR/the user's tree"
    mkdir -p "$tree/tools"
    cp "$TOOLS/setup" "$tree/tools/setup"

    machine release=bookworm runs_i386=no user=root
    transcribe "$TOOLS/setup" test windows
    local as_root="$BATS_TEST_TMPDIR/as-root"
    cp "$machine/transcript" "$as_root"

    machine release=bookworm runs_i386=no user=plain
    on_machine "$tree/tools/setup" test windows 2>"$BATS_TEST_TMPDIR/said" || true
    local command
    command=$(sed -n '/As root, run$/ { n; s/^    //p; }' "$BATS_TEST_TMPDIR/said")
    echo "the command: $command"
    [[ $command == *tree/tools/setup\ test\ windows ]]
    echo 0 >"$machine/uid"
    transcribe bash -c "$command"
    diff -u "$as_root" "$machine/transcript"
}
