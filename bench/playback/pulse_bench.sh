#!/bin/bash
# Plays a song through the program's own output path (PortAudio -> ALSA's
# `default` device -> a sound server) into a server of its own with a null
# sink, records the sink's monitor and counts the gaps and the samples above
# full scale. Nothing system-wide changes: the server runs in a temporary
# HOME and XDG_RUNTIME_DIR, and only the processes started here see an ALSA
# configuration that routes `default` to it.
#
#   [SERVER=pipewire] pulse_bench.sh BENCH SONG [RUNS] [SECONDS] [OPENINGS]
#
# BENCH is build/bench/playback/bench_playback. RUNS plays of SECONDS each
# (10 x 11 s) with one competing CPU job (sha256sum /dev/zero) per core,
# then one recording of OPENINGS plays of 0.6 s (50), each opening the
# stream anew, for the first-PLAY check. LOAD=0 leaves the CPU jobs out.
#
# SERVER=pulseaudio (the default) needs pulseaudio, pulseaudio-utils and
# libasound2-plugins. SERVER=pipewire runs pipewire, wireplumber and
# pipewire-pulse (for the null sink and the recording) on a private session
# bus; ALSA's `default` then goes to PipeWire through its own ALSA plug-in
# (ROUTE=pipewire, the default) or through the PulseAudio plug-in to
# pipewire-pulse (ROUTE=pulse). The pipewire-alsa package routes ALSA's
# default to PipeWire for every program on the machine, so the bench can
# use its plug-in unpacked elsewhere instead:
#   apt-get download pipewire-alsa && dpkg -x pipewire-alsa_*.deb DIR
#   PW_ALSA_PLUGIN=DIR/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so
# None of these packages is needed by the program or its tests.
set -u -o pipefail
bench=$(readlink -f "$1")
song=$(readlink -f "$2")
runs=${3:-10}
seconds=${4:-11}
openings=${5:-50}
rate=48000

tmp=$(mktemp -d /tmp/corvella-pulse-bench.XXXXXX)
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
server=${SERVER:-pulseaudio}
route=${ROUTE:-pipewire}
[ "$server" = pulseaudio ] && route=pulse
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# ALSA reads ~/.asoundrc after its own files: `default` goes to the server
# for the processes below only.
if [ "$route" = pipewire ]; then
  {
    [ -n "${PW_ALSA_PLUGIN:-}" ] && echo "pcm_type.pipewire { lib \"$PW_ALSA_PLUGIN\" }"
    echo 'pcm.!default { type pipewire playback_node "-1" capture_node "-1" }'
  } >"$HOME/.asoundrc"
else
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
fi

if [ "$server" = pipewire ]; then
  dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
    >"$tmp/dbus.log" 2>&1 & pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  sleep 0.3
  pipewire >"$tmp/server.log" 2>&1 & pids+=($!)
  sleep 0.5
  wireplumber >"$tmp/session.log" 2>&1 & pids+=($!)
  pipewire-pulse >"$tmp/pulse.log" 2>&1 & pids+=($!)
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
  pactl load-module module-null-sink sink_name=bench format=float32le rate=$rate channels=2 \
    >/dev/null
  sleep 1
else
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=bench format=float32le rate=$rate channels=2" \
    >"$tmp/server.log" 2>&1 & pids+=($!)
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
fi
pactl set-default-sink bench || { cat "$tmp/server.log"; exit 1; }
echo "route: ALSA default -> $route plug-in"
echo "server: $(pactl info | grep -E 'Server Name|Server Version' | tr '\n' ' ')"

record() {  # record FILE: parec into FILE in the background
  parec -d bench.monitor --format=float32le --rate=$rate --channels=2 --raw \
    --latency-msec=20 >"$1" & rec=$!
  sleep 0.5
}

load=()
if [ "${LOAD:-1}" != 0 ]; then
  for _ in $(seq "$(nproc)"); do sha256sum /dev/zero >/dev/null & load+=($!); pids+=($!); done
fi
echo "load: ${#load[@]} x sha256sum /dev/zero; $(uptime)"
bad=0
for i in $(seq "$runs"); do
  record "$tmp/run$i.f32"
  "$bench" device "$song" "$seconds" 1 | sed "s/^/run $i: /"
  sleep 0.3
  kill $rec; wait $rec 2>/dev/null
  "$bench" analyse "$tmp/run$i.f32" $rate | sed "s|^$tmp/||" || bad=$((bad + 1))
done
echo "runs with a gap or a sample above full scale: $bad of $runs; $(uptime)"
for p in "${load[@]}"; do kill "$p"; done

if [ "$openings" -gt 0 ]; then
  record "$tmp/openings.f32"
  "$bench" device "$song" 0.6 "$openings" | tail -2
  sleep 0.3
  kill $rec; wait $rec 2>/dev/null
  "$bench" analyse "$tmp/openings.f32" $rate | sed "s|^$tmp/||; s/gaps longer than 2 ms: [0-9]*, longest silence [0-9.]* ms, //"
  echo "(quiet machine: $(uptime))"
fi
