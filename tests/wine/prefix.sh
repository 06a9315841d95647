#!/usr/bin/env bash
# Manages the private Wine prefix of a build: `ensure` creates it (once, under a lock) and makes
# sure a server runs; `stop` ends the server and every Wine process of the prefix.
#   ensure          a server that stays until `stop` (the test fixture: nothing else runs after it)
#   ensure SECONDS  a server that ends by itself SECONDS after its last client (scripts/intdiff:
#                   never `stop`, which would kill every other run in the prefix)
# A server that already runs is kept as it is, whichever way it was started.
set -euo pipefail
. "$(dirname "$0")/fixed-layout.sh"
# A test that fails before its program starts must still say why.
trap 'echo "prefix.sh: failed at line $LINENO (status $?)" >&2' ERR
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Wine's processes outlive the command that starts them: they must hold neither our streams
# (the caller would wait for them forever) nor the lock descriptor.
quiet() { "$@" </dev/null >/dev/null 2>&1 9>&-; }

# Under the lock, so that no other run's program becomes the first process of the new server:
# that one starts the prefix's services, which would inherit its streams.
start_server() {
  if quiet wineserver "-p$1"; then
    # A fresh server: bring up the prefix's services once, detached from our streams.
    quiet wine cmd /c exit || true
  fi
}

case "${1:-ensure}" in
  ensure)
    linger="${2:-}"
    if [[ ! "$linger" =~ ^[0-9]*$ ]]; then
      echo "prefix.sh: ensure takes a number of seconds, not \"$linger\"" >&2
      exit 2
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.orva-ready" ]; then
      # An interrupted setup must not mark the prefix ready (bash goes on after a child that
      # handled the Ctrl-C itself, as Wine's programs do).
      trap 'exit 130' INT
      trap 'exit 143' TERM
      rm -rf "$WINEPREFIX"
      quiet wineboot -i || true
      quiet wineserver -w || true
      # Headless: dialogs work on the null display driver; no sound drivers are loaded.
      quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
      quiet wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d "" /f
      # A crash ends its process at once, with the fault printed: the debugger Wine starts
      # otherwise (winedbg --auto) never returns here, and a crashing program would hang until
      # whoever waits for it gives up (CTest's timeout, a user of the tool).
      quiet wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
        /d 'cmd /c exit 0 %ld %ld' /f
      quiet wineserver -k || true
      quiet wineserver -w || true
      touch "$WINEPREFIX/.orva-ready"
    fi
    # Starting a second server for the same prefix fails quietly; the running one stays.
    start_server "$linger"
    ;;
  stop)
    quiet wineserver -k || true
    quiet wineserver -w || true
    ;;
  *)
    echo "usage: prefix.sh ensure [SECONDS] | stop" >&2
    exit 2
    ;;
esac
