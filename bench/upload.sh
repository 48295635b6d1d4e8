#!/usr/bin/env bash
# Upload benchmark: bench/upload.sh [--size-mb N] [--rounds N]   (BUILD=dir, default build/)
# Runs the build's upload_bench (bench/CMakeLists.txt): it posts a large file to a loopback sink
# with our client and with curl, over plain HTTP and over HTTPS through nginx, and prints the
# ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target upload_bench >/dev/null
exec "$build/bench/upload_bench" --dir "${TMPDIR:-/tmp}" "$@"
