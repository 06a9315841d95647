#!/usr/bin/env bash
# CTest fixture of the tests that need an audio device: `start DIR` runs a private PulseAudio
# daemon whose one sink is a null sink (it plays into nothing), listening on DIR/native; `stop
# DIR` ends it. Wine's PulseAudio driver then offers one playback device to a process that
# selects that driver (the prefix itself has no sound driver). Without PulseAudio installed, or
# when it does not start, start leaves no daemon (and no pid file) and the tests that need it
# say that they skip.
set -euo pipefail
action="${1:-}"
dir="${2:?usage: null-audio-sink.sh start|stop DIR}"

case "$action" in
  start)
    "$0" stop "$dir"
    mkdir -p "$dir/home" "$dir/run"
    if ! command -v pulseaudio >/dev/null 2>&1; then
      echo "null-audio-sink.sh: pulseaudio is not installed: no audio device for the tests"
      exit 0
    fi
    # A daemon of its own (no autospawn, no session bus, no idle exit), in a session of its own so
    # that nothing of the test run's process group reaches it; all its streams redirected.
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" \
      setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
        --log-target=stderr \
        -L "module-null-sink sink_name=orva_null" \
        -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        </dev/null >"$dir/log" 2>&1 9>&- &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      [ -S "$dir/native" ] && { echo "null audio sink at $dir/native"; exit 0; }
      kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
      sleep 0.1
    done
    # Only the tests that need an audio device depend on it: they skip and say so.
    echo "null-audio-sink.sh: PulseAudio did not start; no audio device for the tests:" >&2
    cat "$dir/log" >&2
    "$0" stop "$dir"
    exit 0
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid="$(cat "$dir/pid")"
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      rm -f "$dir/pid"
    fi
    rm -f "$dir/native"
    ;;
  *)
    echo "usage: null-audio-sink.sh start|stop DIR" >&2
    exit 2
    ;;
esac
