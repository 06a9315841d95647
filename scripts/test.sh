#!/usr/bin/env bash
# The whole test job on a fresh Debian machine: packages, configure, build, all tests under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
status=0
# Every test runs once: a rare failure is a fault to find, not to retry away. Graph tests end
# themselves after at most two minutes (tests/support/TestWatchdog.h); the timeout is the last net.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
# The fixture stops the server; make sure nothing survives a crashed run.
WINEPREFIX="$build/wine-prefix" wineserver -k >/dev/null 2>&1 || true
exit $status
