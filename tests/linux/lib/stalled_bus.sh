# Sourced, after helpers.sh, by the tests of buses and displays that stop answering: private
# dbus-daemons, a proxy in front of one that stops passing what it is told to
# (bus_stall_proxy.py), and sockets that take connections and never answer (silent_socket.py).

# start_bus NAME [SERVICE_DIR]: a session dbus-daemon of its own, at $TEST_TMP/NAME.socket;
# its services (the accessibility bus launcher among them) get a runtime folder of their own.
# With SERVICE_DIR it starts the services found there rather than the system's, and lets every
# user connect. Sets BUS_ADDRESS.
start_bus() {
    local socket="$TEST_TMP/$1.socket" config=(--session)
    mkdir -m 700 "$TEST_TMP/$1.runtime"
    if [[ -n ${2:-} ]]; then
        cat >"$TEST_TMP/$1.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <servicedir>$2</servicedir>
  <policy context="default"><allow user="*"/><allow send_destination="*"/><allow own="*"/></policy>
</busconfig>
CONF
        config=(--config-file="$TEST_TMP/$1.conf")
    else
        config+=(--address="unix:path=$socket")
    fi
    # It prints its address once it takes connections: the sign it is ready.
    : >"$TEST_TMP/$1.address"
    XDG_RUNTIME_DIR="$TEST_TMP/$1.runtime" dbus-daemon "${config[@]}" --nofork --print-address=3 \
        3>>"$TEST_TMP/$1.address" </dev/null >"$TEST_TMP/$1-daemon.log" 2>&1 &
    BACKGROUND_PIDS+=($!)
    wait_for or_ended "$!" grep -q "^unix:" "$TEST_TMP/$1.address"
    grep -q "^unix:" "$TEST_TMP/$1.address" \
        || fail "dbus-daemon did not start ($1): $(cat "$TEST_TMP/$1-daemon.log")"
    BUS_ADDRESS="unix:path=$socket"
}

# stall NAME MODE UPSTREAM_SOCKET: a proxy at $TEST_TMP/NAME.socket (see bus_stall_proxy.py);
# sets STALL_ADDRESS.
stall() {
    local socket="$TEST_TMP/$1.socket"
    : >"$TEST_TMP/$1-proxy.log"  # emptied here, not by the proxy's shell, which may come late
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/bus_stall_proxy.py" "$2" "$3" "$socket" \
        </dev/null >>"$TEST_TMP/$1-proxy.log" 2>&1 &
    BACKGROUND_PIDS+=($!)
    wait_for listening "$TEST_TMP/$1-proxy.log" \
        || fail "the bus proxy did not start ($1): $(cat "$TEST_TMP/$1-proxy.log")"
    STALL_ADDRESS="unix:path=$socket"
}

# silent_socket unix PATH | silent_socket tcp FIRST LAST: a socket that takes every connection
# and never answers (silent_socket.py), at PATH, or on the first free port of 127.0.0.1 from
# FIRST to LAST; returns once it listens. Sets SILENT_ADDRESS, a bus address of PATH (unix), or
# SILENT_PORT, the port taken (tcp).
silent_socket() {
    local ready
    ready=$(mktemp -u "$TEST_TMP/silent-socket.XXXX")
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/silent_socket.py" "$ready" "$@" \
        </dev/null >/dev/null 2>&1 &
    BACKGROUND_PIDS+=($!)
    wait_for test -s "$ready" || fail "the silent socket did not start ($*)"
    if [[ $1 == tcp ]]; then
        SILENT_PORT=$(cat "$ready")
    else
        SILENT_ADDRESS="unix:path=$2"
    fi
}
