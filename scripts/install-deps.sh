#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  cmake make
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64
  googletest libboost-dev libmsgsl-dev
  # Wine's WAVE Parser is built on GStreamer (host architecture).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # The engine's native build (tests, benchmarks) and the peer comparison.
  g++ clang libbenchmark-dev python3-scipy
  # The engine's libFuzzer target with AddressSanitizer and UndefinedBehaviorSanitizer.
  libclang-rt-14-dev
  util-linux
  python3 python3-numpy librsvg2-bin
  # The engine's Python module (python/): the binding, a virtual environment, its tests.
  python3-pybind11 python3-dev python3-venv python3-pip python3-setuptools python3-pytest
  # examples/batch_dask.py and its test: Dask's scheduler and workers.
  python3-dask python3-distributed
  # bench/tool_bench.py: the GStreamer peer through GObject introspection; GNU time for peak memory.
  python3-gi gir1.2-gstreamer-1.0 time
  # A null audio sink (a private PulseAudio daemon) for the tests that need an audio device.
  pulseaudio
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
