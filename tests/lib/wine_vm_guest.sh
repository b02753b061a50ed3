#!/bin/bash
# The Wine VM's session, run as root inside the guest by its initramfs once the host's root is
# mounted: mounts the build folder (writable, at the host's own path) and the Wine prefix, starts
# an X server, then serves the commands the host's wine-run.sh queues in the shared folder, each
# as the host's user, until the host asks it to power off. Its output is guest.log there.
set -u
here=/run/cpureport-vm
queue=$here/queue
source "$here/vm.conf"  # VM_UID, VM_GID, VM_BUILD_DIR, VM_PREFIX, VM_PREFIX_MODE, VM_CLOCK
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
share=(-t 9p -o trans=virtio,version=9p2000.L,msize=512000)

# Through the page cache (cache=loose): without it, Wine reads an exe's sections straight into
# its pages, and the emulated CPU went on running code it had translated from a page's earlier
# contents (the Windows unit tests faulted at the first instruction of main). What a command
# writes there is flushed back before its status is given (serve).
mkdir -p "$VM_BUILD_DIR" && mount "${share[@]}",cache=loose build "$VM_BUILD_DIR" || exit 1
mkdir -p "$VM_PREFIX"
if [[ $VM_PREFIX_MODE == overlay ]]; then
    # The prepared prefix stays as it is; what Wine writes goes to memory and is gone at power-off.
    layers=/run/cpureport-prefix
    mkdir -p "$layers/lower" "$layers/upper" "$layers/work"
    mount "${share[@]}",ro,cache=loose prefix "$layers/lower" || exit 1
    chown "$VM_UID:$VM_GID" "$layers/upper"  # Wine wants its prefix owned by its user
    mount -t overlay -o "lowerdir=$layers/lower,upperdir=$layers/upper,workdir=$layers/work" \
        prefix "$VM_PREFIX" || exit 1
else
    mount "${share[@]}" prefix "$VM_PREFIX" || exit 1
fi

if [[ $VM_CLOCK == counted ]]; then
    # Where the clocks count instructions, an idle processor skips at once to its next timer:
    # every wait on the host (a file read through a share) would let every timeout due before
    # it expire at once. Wine gives its desktop process 10 s to start, and it failed to in half
    # the runs. A loop at the idle policy keeps the processor busy, so that time passes while
    # the host answers; any task that wakes takes the processor from it at once.
    chrt --idle 0 bash -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    # Real-time policies for the host's user too, as for root: the Linux program takes its
    # own, and the Windows program is given one (win32_counted_clock).
    ulimit -r 99
fi
mkdir -p /tmp/home && chown "$VM_UID:$VM_GID" /tmp/home
as_user=(setpriv --reuid="$VM_UID" --regid="$VM_GID" --clear-groups
         env -i HOME=/tmp/home PATH="$PATH" LANG=C.UTF-8)
# -noreset: see start_xvfb in helpers.sh.
"${as_user[@]}" Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>/tmp/display \
    </dev/null >/dev/null 2>&1 &
for _ in $(seq 600); do
    [[ -s /tmp/display ]] && break
    sleep 0.1
done
[[ -s /tmp/display ]] || { echo "Xvfb did not start"; exit 1; }
as_user+=(DISPLAY=":$(head -n 1 /tmp/display)")

# A pause without starting a process, which costs much in an emulated CPU: a read that times out
# on a pipe that nothing writes to.
mkfifo /tmp/never
exec 7<>/tmp/never
pause() { read -r -t "$1" -u 7; }

# serve ID: runs the queued script ID.sh in a session of its own, with its output in ID.out and
# ID.err, and leaves its exit status in ID.status. The session's id is in ID.pid, for a kill.
serve() {
    local id=$1 pid status
    "${as_user[@]}" setsid bash "$queue/$id.sh" </dev/null >"$queue/$id.out" 2>"$queue/$id.err" &
    pid=$!
    echo "$pid" >"$queue/$id.pid"
    wait "$pid"
    status=$?
    sync -f "$VM_BUILD_DIR"  # what it wrote there, for the host to read once it has the status
    echo "$status" >"$queue/$id.status.new" && mv "$queue/$id.status.new" "$queue/$id.status"
}

touch "$here/ready"
echo "serving on display $(head -n 1 /tmp/display)"
# One listing of the queue a round: each look at the shared folder costs the emulated CPU much.
declare -A served=()
while true; do
    for request in "$queue"/*; do
        case $request in
        *.sh)
            id=${request##*/} id=${id%.sh}
            if [[ -z ${served[$id]:-} ]]; then
                served[$id]=1
                serve "$id" &
            fi
            ;;
        *.kill)  # the host asks for a command's end (its test timed out or was stopped)
            id=${request##*/} id=${id%.kill}
            if [[ -s $queue/$id.pid ]]; then
                kill -KILL -- "-$(<"$queue/$id.pid")" 2>/dev/null
                rm -f "$request"
            fi
            ;;
        */poweroff) break 2 ;;
        esac
    done
    pause 0.3
done
echo "powering off"
kill -KILL -1 2>/dev/null  # every process but this one: nothing is written back but the shares
sync
umount "$VM_PREFIX" "$VM_BUILD_DIR" 2>/dev/null
exit 0
