#!/usr/bin/env bash
# The main job on a fresh Debian machine: packages, build, register both COM modules in the
# build's Wine prefix, then the host program streams a signal through a real filter graph.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
export WINEPREFIX="$build/wine-prefix"
modules=("$build/Family/OvxFamily.dll" "$build/OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.ax")
"$root/tests/wine/fixture.sh" setup "${modules[@]}" >/dev/null
status=0
"$build/wine-run.sh" "$build/Tools/OvxHost.exe" "$@" || status=$?
"$root/tests/wine/fixture.sh" cleanup "${modules[@]}" >/dev/null
exit $status
