#!/usr/bin/env bash
# JPEG export benchmark: bench/jpeg.sh [rounds]
# Builds the benchmark with optimisation from the export's sources alone, then exports a
# 3840 x 2160 picture with our code and with cjpeg on the same pixels and prints the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench-jpeg
mkdir -p "$out"
g++ -std=c++20 -O2 -DNDEBUG -fPIC -Isrc bench/jpeg_bench.cpp src/editor/Jpeg.cpp src/editor/JpegFile.cpp \
    $(pkg-config --cflags --libs Qt6Gui libjpeg) -o "$out/jpeg_bench"
exec "$out/jpeg_bench" "$@"
