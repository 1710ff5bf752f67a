#!/bin/bash
# Shows the refill thread's priority obtained through RealtimeKit: starts a
# system bus of its own (a private socket, announced to the processes
# below through DBUS_SYSTEM_BUS_ADDRESS), the authority service and the
# RealtimeKit daemon on it, then runs `bench_playback priority` without
# the right to raise priorities (CAP_SYS_NICE dropped, RLIMIT_RTPRIO 0 and
# RLIMIT_NICE 0), as a desktop user's program runs. Nothing system-wide
# changes: the machine's own system bus, if any, is not touched.
#
#   rtkit_bench.sh BENCH
#
# BENCH is build/bench/playback/bench_playback. Needs rtkit, polkitd,
# dbus-daemon and setpriv/prlimit (util-linux); none of them is needed by
# the program or its tests. Runs as root: the authority service lets root
# callers through without a login session, which an ordinary user gets
# from the desktop's session instead.
set -u -o pipefail
bench=$(readlink -f "$1")
tmp=$(mktemp -d /tmp/corvella-rtkit-bench.XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# The system bus's own rules (who may own and call which service) with a
# socket of this run's.
cat >"$tmp/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$tmp/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
EOF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --nopidfile >"$tmp/bus.log" 2>&1 & pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/system_bus_socket
for _ in $(seq 50); do [ -S "$tmp/system_bus_socket" ] && break; sleep 0.1; done

echo "without RealtimeKit:"
setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice prlimit --rtprio=0 --nice=0 \
  "$bench" priority 2>/dev/null

/usr/lib/polkit-1/polkitd --no-debug >"$tmp/authority.log" 2>&1 & pids+=($!)
# The daemon forbids itself to write files (RLIMIT_FSIZE 0): its log goes
# through a pipe.
/usr/libexec/rtkit-daemon --stderr --no-canary > >(cat >"$tmp/rtkit.log") 2>&1 & pids+=($!)
for _ in $(seq 50); do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames \
    2>/dev/null | grep -q RealtimeKit1 && break
  sleep 0.1
done
echo "with RealtimeKit on a private system bus:"
setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice prlimit --rtprio=0 --nice=0 \
  "$bench" priority 2>/dev/null
rc=$?
[ $rc = 0 ] || { echo "--- rtkit-daemon:"; cat "$tmp/rtkit.log"; echo "--- polkitd:"; cat "$tmp/authority.log"; }
exit $rc
