#!/usr/bin/env bash
# JPEG export benchmark: bench/jpeg.sh [rounds]   (BUILD=dir, default build/)
# Runs the build's jpeg_bench (bench/CMakeLists.txt): it exports a 3840 x 2160 picture with our
# code and with cjpeg on the same pixels and prints the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target jpeg_bench >/dev/null
exec "$build/bench/jpeg_bench" "$@"
