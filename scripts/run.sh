#!/usr/bin/env bash
# The main job on a fresh Debian machine: packages, build, then the host program under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
export WINEPREFIX="$build/wine-prefix"
status=0
"$build/wine-run.sh" "$build/Tools/OvxHost.exe" "$@" || status=$?
"$root/tests/wine/prefix.sh" stop
exit $status
