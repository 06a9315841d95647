#!/usr/bin/env bash
# The whole test job on a fresh Debian machine: packages, configure, build, all tests under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
status=0
# A test that fails is run once more before it fails the job: rare start-up failures under Wine
# (a failure in 0.01 s with no output) remain unexplained; a real fault fails both times.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2) || status=$?
# The fixture stops the server; make sure nothing survives a crashed run.
WINEPREFIX="$build/wine-prefix" wineserver -k >/dev/null 2>&1 || true
exit $status
