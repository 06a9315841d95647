#!/usr/bin/env bash
# Runs the graph benchmark under Wine in the build's prefix, with both COM modules registered.
#     bash bench/graph_bench.sh [values] [runs]       (BUILD_DIR defaults to build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
run="$build/wine-run.sh"
export WINEPREFIX="$build/wine-prefix"
"$run" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
for module in "$build/Family/OvxFamily.dll" "$build/OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.ax"; do
  "$run" regsvr32 /s "$(winepath -w "$module")" </dev/null >/dev/null 2>&1 9>&-
done
"$run" "$build/bench/graph_bench.exe" "$@" 9>&-
