#!/usr/bin/env bash
# A private system bus with RealtimeKit on it, for the tests and the benchmark: dbus-daemon on a
# socket in DIR, polkitd with a rule that answers yes to the actions whose names start with
# ALLOWED, and rtkit-daemon with the options given. The rule is bound over polkitd's rules
# folder in a mount namespace of its own, so no other polkitd on the machine ever sees it.
#
# Usage: realtime_kit_bus.sh DIR ALLOWED [rtkit-daemon options...]
# DIR is an empty folder. Writes DIR/address (the bus address) once RealtimeKit answers there;
# DIR/skipped (why it cannot run here) where root or the packages are missing; or DIR/failed
# (which daemon did not start, and its log) where they are not. Also DIR/bus-pid (dbus-daemon's
# process). Then runs until it gets TERM or INT, and ends whatever it started however it ends.
# It runs beside the system's own dbus-daemon, polkitd and rtkit-daemon, and beside other such
# buses.
set -uo pipefail
dir=$1 allowed=$2
shift 2
POLKITD=/usr/lib/polkit-1/polkitd
RTKIT_DAEMON=/usr/libexec/rtkit-daemon
REALTIME_KIT=org.freedesktop.RealtimeKit1

started=()
end_all() {
    local pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
}
trap end_all EXIT
trap 'exit 0' TERM INT

# Written whole, then renamed, so that whoever polls never reads half a line.
report() {
    printf '%s\n' "$2" >"$dir/$1.part"
    mv "$dir/$1.part" "$dir/$1"
}
skip() {
    report skipped "$*"
    exit 0
}
# failed REASON [LOG]: what went wrong, with what the daemon wrote (given a moment to be read).
failed() {
    [[ -n ${2:-} ]] && sleep 0.2
    report failed "$1${2:+; its log: $(cat "$2" 2>/dev/null)}"
    exit 1
}

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
on_bus() {
    gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
# wait_for_name NAME PID: up to 10 s for NAME to appear on the bus while PID lives.
wait_for_name() {
    for _ in $(seq 200); do
        on_bus "$1" && return 0
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

for tool in dbus-daemon gdbus unshare "$POLKITD" "$RTKIT_DAEMON"; do
    command -v "$tool" >/dev/null \
        || skip "$tool is not installed (packages dbus-daemon, polkitd, rtkit)"
done
((EUID == 0)) || skip "it needs root, to start polkitd and rtkit-daemon"
chmod 755 "$dir"  # the unprivileged programs must reach the socket

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
    </dev/null >/dev/null 2>"$dir/dbus.log" &
started+=($!)
report bus-pid "$!"  # for a test that wedges the bus (SIGSTOP)
wait_for_name org.freedesktop.DBus "$!" \
    || failed "dbus-daemon did not start a private bus, as root" "$dir/dbus.log"

mkdir -m 755 "$dir/rules"
cat >"$dir/rules/50-realtime-kit.rules" <<RULE
polkit.addRule(function (action, subject) {
    if (action.id.indexOf("$allowed") == 0) return polkit.Result.YES;
});
RULE
chmod 644 "$dir/rules/50-realtime-kit.rules"
# Root in a container may lack CAP_SYS_ADMIN: it is root only in name there. polkitd keeps its
# standard error for its log only without --no-debug, which would point it at /dev/null.
unshare --mount --propagation private true 2>/dev/null \
    || skip "root here may not make a mount namespace (it lacks CAP_SYS_ADMIN)," \
            "which polkitd's rule needs"
unshare --mount --propagation private -- sh -c \
    'mount --bind "$1" /etc/polkit-1/rules.d && exec "$2"' sh "$dir/rules" "$POLKITD" \
    </dev/null >/dev/null 2>"$dir/polkitd.log" &
started+=($!)
wait_for_name org.freedesktop.PolicyKit1 "$!" \
    || failed "polkitd did not start, as root" "$dir/polkitd.log"

# rtkit-daemon holds its user to three processes (RLIMIT_NPROC), so under the user rtkit, whose
# daemon a desktop already runs, it could not start its threads. This one has a user of its
# own: an id that nothing else runs under (the script's own process id above 3000000000, so
# each bus has its own), named in copies of /etc/passwd and /etc/group that only its mount
# namespace sees.
rtkit_user="cpureport-rtkit-$$" rtkit_id=$((3000000000 + $$))
cp /etc/passwd "$dir/passwd" && cp /etc/group "$dir/group" \
    || failed "cannot copy /etc/passwd and /etc/group"
echo "$rtkit_user:x:$rtkit_id:$rtkit_id::/proc:/usr/sbin/nologin" >>"$dir/passwd"
echo "$rtkit_user:x:$rtkit_id:" >>"$dir/group"
chmod 644 "$dir/passwd" "$dir/group"
# Its standard error must not be a file: it sets its own RLIMIT_FSIZE to 0, and would die of
# SIGXFSZ at its first line. A pipe to cat, which writes the file, keeps what it writes there
# before it starts (its running log goes to the system log: --stderr, which would copy it
# here, made its answers slow enough under load to miss the program's half second).
unshare --mount --propagation private -- sh -c \
    'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"' \
    sh "$dir/passwd" "$dir/group" "$RTKIT_DAEMON" --user-name="$rtkit_user" "$@" \
    </dev/null >/dev/null 2> >(exec cat >"$dir/rtkit.log") &
started+=($!)
wait_for_name "$REALTIME_KIT" "$!" || failed "rtkit-daemon did not start, as root" "$dir/rtkit.log"

report address "$DBUS_SYSTEM_BUS_ADDRESS"
wait -n "${started[@]}"
