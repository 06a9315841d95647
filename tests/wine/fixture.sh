#!/usr/bin/env bash
# CTest fixture of the test run: `setup DLL...` prepares the prefix, starts the persistent server
# and registers the COM modules; `cleanup DLL...` unregisters them and stops every Wine process.
# Beside the prefix runs a null audio sink (null-audio-sink.sh) for the tests that select Wine's
# PulseAudio driver in their own process; wine-run.sh points every Wine program at it.
set -euo pipefail
. "$(dirname "$0")/fixed-layout.sh"
here="$(cd "$(dirname "$0")" && pwd)"
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEDEBUG=-all
action="$1"; shift

case "$action" in
  setup)
    "$here/prefix.sh" ensure
    "$here/null-audio-sink.sh" start "$(dirname "$WINEPREFIX")/audio-sink"
    for dll in "$@"; do
      if ! wine regsvr32 /s "$(winepath -w "$dll" 2>/dev/null)" </dev/null >/dev/null 2>&1; then
        echo "regsvr32 failed for $dll" >&2
        exit 1
      fi
      echo "registered $(basename "$dll")"
    done
    ;;
  cleanup)
    for dll in "$@"; do
      wine regsvr32 /s /u "$(winepath -w "$dll" 2>/dev/null)" </dev/null >/dev/null 2>&1 || true
    done
    "$here/prefix.sh" stop
    "$here/null-audio-sink.sh" stop "$(dirname "$WINEPREFIX")/audio-sink"
    echo "wineserver stopped"
    ;;
  *)
    echo "usage: fixture.sh setup|cleanup DLL..." >&2
    exit 2
    ;;
esac
