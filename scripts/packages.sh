# Sourced by the set-up scripts: installs the Debian packages the project needs, once.

# Packages that build and run the Linux program.
LINUX_BUILD_PACKAGES=(cmake make g++ pkg-config libgtk-3-dev libx11-dev libsystemd-dev)
# Packages the Linux tests use besides.
LINUX_TEST_PACKAGES=(googletest libgtest-dev xvfb xauth xdotool imagemagick desktop-file-utils
                     dpkg-dev file libabsl-dev stress-ng gnuplot-nox util-linux python3 time
                     lintian mandoc groff-base appstream strace
                     rtkit polkitd dbus-daemon dbus-x11 libglib2.0-bin procps
                     weston at-spi2-core python3-pyatspi)
# The 32-bit Windows program: cross compiler, Python for a step after the link, 32-bit Wine to
# run it and its tests, the CPU emulator, PE reader and disassembler that run and read it
# without Wine, and the virtual machine that runs Wine where this host cannot execute 32-bit
# code (qemu, and busybox and cpio for its initramfs; its kernel comes from
# ensure_wine_vm_kernel).
WIN32_PACKAGES=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev wine wine32
                googletest python3 python3-unicorn python3-pefile python3-capstone
                qemu-system-x86 busybox-static cpio)
# The tools that render the Windows program's icon from its svg (scripts/render_windows_icon.sh).
ICON_PACKAGES=(librsvg2-bin imagemagick icoutils)

# ensure_packages PACKAGE...: installs those not yet installed.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    if [[ " ${missing[*]} " == *:i386* || " ${missing[*]} " == *" wine32 "* ]] \
        && ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    # Another install may hold dpkg's lock (an unattended upgrade, a second build): wait for it.
    local wait_for_lock=(-o DPkg::Lock::Timeout=900)
    "${sudo[@]}" apt-get "${wait_for_lock[@]}" update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_for_lock[@]}" install -y -q \
        --no-install-recommends "${missing[@]}"
}

# ensure_wine_vm_kernel: puts Debian's current amd64 kernel package (which executes 32-bit code)
# into the Wine VM's cache, outside the clone; it is not installed. Without it the VM cannot
# run, so it is fetched before asking how Wine runs. Where Wine runs directly it is fetched
# too: the comparison in the counted VM (win32_counted_clock) runs on every host.
ensure_wine_vm_kernel() {
    tests/lib/wine_vm.sh fetch-kernel
}
