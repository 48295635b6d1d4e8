#!/usr/bin/env bash
# Upload benchmark: bench/upload.sh [--size-mb N] [--rounds N]
# Builds the benchmark with optimisation from the upload sources alone (no Qt, no CMake tree),
# then posts a large file to a loopback sink with our client and with curl, over plain HTTP and
# over HTTPS through nginx, and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench-upload
mkdir -p "$out"
g++ -std=c++20 -O2 -DNDEBUG -pthread -Isrc/upload -Isrc -Itests/upload bench/upload_bench.cpp src/upload/*.cpp \
  tests/upload/TlsPeer.cpp -lssl -lcrypto -o "$out/upload_bench"
exec "$out/upload_bench" --dir "${TMPDIR:-/tmp}" "$@"
