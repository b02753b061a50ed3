#!/bin/bash
# The throw-away virtual machine in which 32-bit Wine runs where this host's kernel cannot
# execute 32-bit code. qemu (TCG) boots Debian's own amd64 kernel, which can; the host's root is
# shared read-only under a layer in memory, so the guest runs the host's own Wine, Xvfb and
# xdotool unchanged. What it needs is kept in a cache outside the clone, keyed by the Wine and
# kernel versions: the kernel package, the kernel and initramfs, and a prepared Wine prefix.
#
#   wine_vm.sh why-not                 prints why the VM cannot run here and exits 0; exits 1,
#                                      saying nothing, where it can (as wine-run.sh --why-not)
#   wine_vm.sh fetch-kernel            downloads the kernel package (the set-up scripts do this)
#   wine_vm.sh image                   makes the kernel and initramfs if missing; prints their
#                                      folder
#   wine_vm.sh prefix-dir              the prepared prefix's path
#   wine_vm.sh make-prefix             makes it, if missing, in a VM of its own
#   wine_vm.sh boot SESSION PREFIX overlay|writable SECONDS [emulated|counted]
#                                      boots a VM in the background for a session folder;
#                                      counted: one processor whose clocks count its
#                                      instructions (see boot)
#   wine_vm.sh wrapper SESSION         writes SESSION/wine-run.sh, which runs a command with
#                                      the Wine settings in the session's VM
#   wine_vm.sh run SESSION COMMAND...  runs COMMAND in the session's VM; its output and status
#   wine_vm.sh poweroff SESSION        ends the session's VM, if one runs
#   wine_vm.sh priority SESSION NICE   sets the nice level of the session's VM, qemu's threads
#                                      and all (below 0 only as root)
set -uo pipefail
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/cpureport-tests"
kernels="$cache/kernel"
# The VM that makes the prefix may run this long; a build waits a little longer for the lock
# the one making it holds.
PREFIX_VM_SECONDS=2400
LOCK_WAIT_SECONDS=2700

die() {
    echo "wine_vm: $*" >&2
    exit 1
}

wine_version() {
    dpkg-query -W -f '${Version}' wine32:i386 2>/dev/null
}

kernel_package() {
    local name
    name=$(cat "$kernels/current" 2>/dev/null) && [[ -f $kernels/$name ]] && echo "$kernels/$name"
}

# The folder for this Wine and kernel: linux-image-6.1.0-58-amd64_6.1.194-1_amd64.deb and wine
# 8.0~repack-4 give wine-8.0~repack-4_linux-6.1.0-58-amd64_6.1.194-1.
key_dir() {
    local package
    package=$(kernel_package) || return 1
    package=$(basename "$package" _amd64.deb)
    echo "$cache/wine-$(wine_version)_linux-${package#linux-image-}"
}

# A short digest of files, so that a changed recipe makes a new cache entry.
digest() {
    cat "$@" | sha256sum | cut -c 1-12
}

prefix_dir() {
    local dir
    dir=$(key_dir) || die "$(why_not)"
    echo "$dir/prefix-$(digest "$lib/../win32/prepare_prefix.sh" "$lib/../win32/prefix.reg")"
}

why_not() {
    if [[ $(uname -m) != x86_64 ]]; then
        echo "the Wine VM runs the host's own x86-64 programs; this host is $(uname -m)"
        return 1
    fi
    command -v qemu-system-x86_64 >/dev/null \
        || { echo "qemu-system-x86_64 is not installed (package qemu-system-x86)"; return 1; }
    [[ -n $(wine_version) ]] \
        || { echo "32-bit Wine is not installed (package wine32:i386)"; return 1; }
    command -v busybox >/dev/null && command -v cpio >/dev/null \
        || { echo "busybox-static and cpio are not installed"; return 1; }
    kernel_package >/dev/null \
        || { echo "the Wine VM's kernel is not in $kernels (scripts/test.sh fetches it)"
             return 1; }
}

fetch_kernel() {
    local name
    # The kernel the metapackage names now: a newer one is fetched when Debian updates it.
    name=$(apt-cache depends linux-image-amd64 2>/dev/null \
           | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ {print $2; exit}')
    [[ -n $name ]] || die "apt knows no linux-image-amd64 (apt-get update?)"
    mkdir -p "$kernels"
    local file version
    version=$(apt-cache policy "$name" | awk '$1 == "Candidate:" {print $2}')
    file="${name}_${version}_amd64.deb"
    if [[ ! -f $kernels/$file ]]; then
        local tmp sandbox=()
        # apt's download user cannot write into root's cache: as root, root downloads.
        ((EUID == 0)) && sandbox=(-o APT::Sandbox::User=root)
        tmp=$(mktemp -d "$kernels/.fetch.XXXXXX")
        (cd "$tmp" && chmod 755 . && apt-get download -q "${sandbox[@]}" "$name=$version") \
            || { rm -rf "$tmp"; die "could not download $name"; }
        mv "$tmp/$file" "$kernels/$file" || { rm -rf "$tmp"; die "apt-get download gave no $file"; }
        rm -rf "$tmp"
        echo "fetched $file into $kernels"
    fi
    echo "$file" >"$kernels/current.new" && mv "$kernels/current.new" "$kernels/current"
    find "$kernels" -maxdepth 1 -name '*.deb' ! -name "$file" -delete
}

# with_lock FILE COMMAND...: runs COMMAND holding FILE's lock, so that two runs at once do not
# build the same thing.
with_lock() {
    local file=$1
    shift
    mkdir -p "$(dirname "$file")"
    (
        flock -w "$LOCK_WAIT_SECONDS" 9 \
            || die "waited $((LOCK_WAIT_SECONDS / 60)) minutes for $file"
        "$@"
    ) 9>"$file"
}

# module_closure MODULES_DIR NAME...: the modules, each after those it depends on.
module_closure() {
    local dir=$1 name file depends
    shift
    for name in "$@"; do
        [[ " $ordered " == *" $name "* ]] && continue
        file=$(find "$dir" -name "$name.ko" | head -n 1)
        [[ -n $file ]] || die "the kernel package has no module $name"
        depends=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' ')
        # shellcheck disable=SC2086
        [[ -n $depends ]] && module_closure "$dir" $depends
        ordered+=" $name"
        cp "$file" "$root/lib/modules/"
    done
}

build_image() {
    local dir=$1 package tmp
    [[ -f $dir/vmlinuz && -f $dir/initramfs-$(digest "$lib/wine_vm_init") ]] && return 0
    package=$(kernel_package) || die "no kernel package"
    mkdir -p "$dir"
    tmp=$(mktemp -d "$dir/.image.XXXXXX")
    dpkg-deb --fsys-tarfile "$package" \
        | tar -x -C "$tmp" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/fs/9p/*' \
              './lib/modules/*/kernel/net/9p/*' './lib/modules/*/kernel/fs/netfs/*' \
              './lib/modules/*/kernel/fs/fscache/*' './lib/modules/*/kernel/fs/overlayfs/*' \
              './lib/modules/*/kernel/drivers/virtio/*' \
        || { rm -rf "$tmp"; die "could not unpack $package"; }
    root="$tmp/root"
    mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev"
    cp "$(command -v busybox)" "$root/bin/busybox"
    cp "$lib/wine_vm_init" "$root/init"
    chmod 755 "$root/init"
    ordered=""
    module_closure "$tmp/lib/modules" virtio_pci 9pnet_virtio 9p overlay
    echo "$ordered" >"$root/modules"
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$tmp/initramfs" \
        || { rm -rf "$tmp"; die "could not make the initramfs"; }
    mv "$tmp"/boot/vmlinuz-* "$dir/vmlinuz.new" && mv "$dir/vmlinuz.new" "$dir/vmlinuz"
    find "$dir" -maxdepth 1 -name 'initramfs-*' -delete  # made from an earlier init
    mv "$tmp/initramfs" "$dir/initramfs-$(digest "$lib/wine_vm_init")"
    rm -rf "$tmp"
}

image() {
    local dir
    dir=$(key_dir) || die "$(why_not)"
    # Made whole or not at all (renamed into place), so a present one needs no lock.
    [[ -f $dir/vmlinuz && -f $dir/initramfs-$(digest "$lib/wine_vm_init") ]] \
        || with_lock "$cache/build.lock" build_image "$dir" || exit 1
    touch "$dir"  # in use: see prune below
    echo "$dir"
}

# wrapper SESSION: writes SESSION/wine-run.sh, which runs a command with the Wine settings in
# the session's VM, as a build's wine-run.sh does in its own.
wrapper() {
    local session=$1
    {
        echo '#!/bin/bash'
        "$lib/wine_mode.sh" settings \
            | while IFS= read -r setting; do printf 'export %q\n' "$setting"; done
        printf 'export WINEPREFIX=%q WINEDEBUG="${WINEDEBUG:--all}"\n' "$session/prefix"
        printf 'exec %q run %q "$@"\n' "$lib/wine_vm.sh" "$session"
    } >"$session/wine-run.sh" && chmod +x "$session/wine-run.sh"
}

# make_prefix: makes the prepared prefix once, in a VM and a session folder of its own (so that
# it may run beside a build's own session): in a new folder, renamed into place when whole.
# Sessions then use it read-only.
make_prefix() {
    local final tmp session start=$SECONDS
    final=$(prefix_dir) || exit 1
    [[ -d $final ]] && return 0
    image >/dev/null || exit 1
    rm -rf "$final".new.*  # what an interrupted run left: the lock says none is under way
    tmp=$(mktemp -d "$final.new.XXXXXX")
    session="$tmp.session/wine"
    mkdir -p "$session"
    # The wrapper the recipe runs through, as a build's wine-run.sh would be in a VM session.
    wrapper "$session"
    # Stopped part-way, it leaves no VM and no half-made prefix.
    trap 'poweroff "$session"; rm -rf "$tmp" "$tmp.session"; exit 1' TERM INT HUP
    local recipe=(bash -x "$lib/../win32/prepare_prefix.sh" "$session/wine-run.sh")
    # On a loaded host wineboot -i has ended with a failure, silently, while its set-up went on;
    # once all of Wine has ended, the recipe is tried again (on a whole prefix it is quick).
    # Idle, the whole takes 4 to 6 minutes; beside a loaded host's work (load average 20 on 2
    # processors) it took 25, so the VM is given 40.
    if ! boot "$session" "$tmp" writable "$PREFIX_VM_SECONDS" >/dev/null \
        || ! { "${recipe[@]}" >"$session/recipe.log" 2>&1 \
               || { "$session/wine-run.sh" wineserver -w \
                    && "${recipe[@]}" >>"$session/recipe.log" 2>&1; }; } \
        || ! "$session/wine-run.sh" wineserver -w; then
        poweroff "$session"
        cat "$session/recipe.log" "$session/guest.log" >&2 2>/dev/null
        rm -rf "$tmp" "$tmp.session"
        die "could not make the Wine prefix"
    fi
    poweroff "$session"
    mv "$tmp" "$final"
    rm -rf "$tmp.session"
    # Entries of other Wine or kernel versions, unused for a week, go.
    find "$cache" -mindepth 1 -maxdepth 1 -name 'wine-*' -mtime +7 ! -path "$(dirname "$final")" \
        -exec rm -rf {} +
    echo "made the Wine prefix $final in $((SECONDS - start)) s"
}

# boot SESSION PREFIX MODE SECONDS [CLOCK]
boot() {
    local session=$1 prefix=$2 mode=$3 limit=$4 clock=${5:-emulated} dir build
    dir=$(image) || exit 1
    session=$(cd "$session" && pwd) && prefix=$(cd "$prefix" && pwd) || die "no such folder"
    # The session folder is the build's wine folder: the build folder above it is shared too.
    build=$(dirname "$session")
    poweroff "$session"
    rm -rf "$session/queue" "$session/ready" "$session"/{guest,console}.log
    mkdir -p "$session/queue" "$session/prefix"
    cp "$lib/wine_vm_guest.sh" "$session/guest.sh"
    {
        printf 'VM_UID=%q VM_GID=%q\n' "$(id -u)" "$(id -g)"
        printf 'VM_BUILD_DIR=%q VM_PREFIX=%q VM_PREFIX_MODE=%q\n' "$build" "$session/prefix" "$mode"
        printf 'VM_CLOCK=%q\n' "$clock"
    } >"$session/vm.conf"
    # One VM at a time on this machine: the lock is held by qemu for as long as it runs.
    exec 8>"$cache/vm.lock"
    flock -w 900 8 || die "another Wine VM has run for 15 minutes; gave up waiting for it"
    local shares=()
    share() { shares+=(-virtfs "local,path=${2//,/,,},mount_tag=$1,security_model=none$3"); }
    share host / ,readonly=on,multidevs=remap
    share session "$session" ""
    share build "$build" ",multidevs=remap"
    if [[ $mode == overlay ]]; then
        share prefix "$prefix" ",readonly=on"
    else
        share prefix "$prefix" ""
    fi
    # emulated: two processors whose clocks follow the host's, as fast as it gives them time.
    # counted: one processor whose clocks are its count of instructions, one a nanosecond, and
    # which, idle, skips at once to its next timer: what a program in it reads of time and of
    # its counter is the same whatever the host does.
    # shellcheck disable=SC2054  # the commas are qemu's
    local machine=(-accel tcg,thread=multi -smp 2)
    # shellcheck disable=SC2054
    case $clock in
    emulated) ;;
    counted) machine=(-accel tcg -icount shift=0,sleep=off -smp 1) ;;
    *) die "no such clock: $clock" ;;
    esac
    # -smap: with it, qemu 7.2's TCG faults every 32-bit process at its user stack.
    setsid timeout -s KILL "$limit" qemu-system-x86_64 \
        -nodefaults -no-user-config -display none -no-reboot \
        "${machine[@]}" -cpu max,-smap -m 2048 \
        -kernel "$dir/vmlinuz" -initrd "$dir/initramfs-$(digest "$lib/wine_vm_init")" \
        -append "console=ttyS0 panic=-1 quiet" \
        -serial "file:$session/console.log" "${shares[@]}" \
        </dev/null >"$session/qemu.log" 2>&1 &
    echo $! >"$session/qemu.pid"
    exec 8>&-
    # The VM runs at the level it was started at: ordinary for the Windows tests' session, below
    # the tests for the prefix made beside them. Only a measurement raises it, for its runs.
    local start=$SECONDS
    while [[ ! -e $session/ready ]]; do
        if ! kill -0 "$(cat "$session/qemu.pid")" 2>/dev/null || ((SECONDS - start > 180)); then
            cat "$session/qemu.log" "$session/console.log" "$session/guest.log" >&2 2>/dev/null
            poweroff "$session"
            die "the Wine VM did not start"
        fi
        sleep 0.2
    done
    echo "Wine VM up in $((SECONDS - start)) s"
}

poweroff() {
    local session=$1 pid
    [[ -s $session/qemu.pid ]] || return 0
    pid=$(cat "$session/qemu.pid")
    if kill -0 "$pid" 2>/dev/null; then
        touch "$session/queue/poweroff"
        timeout 30 tail --pid="$pid" -f /dev/null || kill -KILL -- "-$pid" 2>/dev/null
    fi
    rm -f "$session/qemu.pid"
}

# priority SESSION NICE: the nice level of every thread of the session's VM; qemu was started
# as the leader of a process group of its own, which holds them all.
priority() {
    local pid
    pid=$(cat "$1/qemu.pid" 2>/dev/null) || die "no Wine VM runs for $1"
    renice -n "$2" -g "$pid" >/dev/null || die "could not set the Wine VM's nice level to $2"
}

# run SESSION COMMAND...: queues COMMAND for the guest, with this folder and the Wine settings
# of this environment, and waits for it; its output and status are the command's. A signal
# ends the command in the guest too.
run() {
    local session=$1
    shift
    local queue="$session/queue" request id pid var status
    pid=$(cat "$session/qemu.pid" 2>/dev/null) || die "no Wine VM runs for $session"
    request=$(mktemp "$queue/XXXXXXXX.new") || die "no queue in $session"
    id=$(basename "$request" .new)
    {
        printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
        for var in $(compgen -e); do
            [[ $var == WINE* || $var == GTEST_* ]] && printf 'export %s=%q\n' "$var" "${!var}"
        done
        printf 'exec'
        printf ' %q' "$@"
        printf '\n'
    } >"$request"
    mv "$request" "$queue/$id.sh"
    local ended=""
    trap 'ended=$((SECONDS)); touch "$queue/$id.kill"' TERM INT HUP
    while [[ ! -e $queue/$id.status ]]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "wine_vm: the Wine VM stopped while running $*" >&2
            return 1
        fi
        [[ -n $ended ]] && ((SECONDS - ended > 10)) && break
        sleep 0.05
    done
    cat "$queue/$id.out" 2>/dev/null
    cat "$queue/$id.err" >&2 2>/dev/null
    status=$(cat "$queue/$id.status" 2>/dev/null || echo 143)
    rm -f "$queue/$id".*
    return "$status"
}

case ${1:-} in
why-not) ! why_not ;;
fetch-kernel) fetch_kernel ;;
image) image ;;
prefix-dir) prefix_dir ;;
make-prefix) with_lock "$cache/prefix.lock" make_prefix ;;
boot) boot "$2" "$3" "$4" "$5" "${6:-}" ;;
wrapper) wrapper "$2" ;;
run) session=$2; shift 2; run "$session" "$@" ;;
poweroff) poweroff "$2" ;;
priority) priority "$2" "$3" ;;
*) die "usage: see the top of $0" ;;
esac
