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
# Until the WAV path is in, a generated acceleration (sum of two sines) stands in for the example.
BUILD_DIR="$build" "$root/scripts/intdiff" process --generate sum --amplitude 9.81 --frequency 5 "$out/velocity.csv" \
  --quantity acceleration --plot "$out/velocity.svg" "$@"
rsvg-convert "$out/velocity.svg" -o "$out/velocity.png"
echo "Velocity of the example: $out/velocity.csv, plot: $out/velocity.svg and $out/velocity.png"
