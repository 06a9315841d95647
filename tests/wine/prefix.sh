#!/usr/bin/env bash
# Manages the private Wine prefix of a build: `ensure` creates it (once, under a lock) and starts a
# persistent server; `stop` ends the server and every Wine process of the prefix.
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

start_server() {
  if quiet wineserver -p; then
    # A fresh server: bring up the prefix's services once, detached from our streams.
    quiet wine cmd /c exit || true
  fi
}

case "${1:-ensure}" in
  ensure)
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.orva-ready" ]; then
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
    start_server
    ;;
  stop)
    quiet wineserver -k || true
    quiet wineserver -w || true
    ;;
  *)
    echo "usage: prefix.sh ensure|stop" >&2
    exit 2
    ;;
esac
