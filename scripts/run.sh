#!/usr/bin/env bash
# The main job on a fresh Debian machine: packages, build, then intdiff integrates the shipped
# example (an accelerometer recording of a struck structure ringing down) to velocity through
# the real filter graph, File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter ->
# Orvanta Int / Diff -> recorder, writing velocity.csv, velocity.svg and velocity.png into
# OUT_DIR (default: results/). Extra arguments go to intdiff process.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${OUT_DIR:-$root/results}"
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
mkdir -p "$out"
# The example holds 1 count = 1 mm/s^2. --via-parser: the platform's own WAV graph, as hosts build
# it (the tool's own reader is the default for speed; both give the filter the same values).
BUILD_DIR="$build" "$root/scripts/intdiff" process "$root/examples/decaying-vibration.wav" "$out/velocity.csv" \
  --quantity acceleration --scale 0.001 --plot "$out/velocity.svg" --via-parser "$@"
rsvg-convert "$out/velocity.svg" -o "$out/velocity.png"
echo "Velocity of the example: $out/velocity.csv, plot: $out/velocity.svg and $out/velocity.png"
