#!/usr/bin/env bash
# Builds the answer reader's fuzz target with clang and runs it.
#   tests/upload/fuzz.sh OUT_DIR [libFuzzer options...]
# Exits 77 (skipped) when clang++ is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../../src/upload"
out="$1"
shift

cxx="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$cxx" ]; then
  echo "clang++ not found; fuzz target skipped"
  exit 77
fi

mkdir -p "$out/corpus"
bin="$out/answer_fuzz"
sources=("$here/fuzz/AnswerFuzz.cpp" "$src/Answer.cpp" "$src/Cookies.cpp" "$src/File.cpp" "$src/Upload.cpp"
         "$src/Request.cpp" "$src/Socket.cpp" "$src/Tls.cpp")
if [ ! -x "$bin" ] || [ -n "$(find "${sources[@]}" "$src"/*.h "$src/../base/Failure.h" -newer "$bin" 2>/dev/null)" ]; then
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" -I"$src/.." "${sources[@]}" -lssl -lcrypto -o "$bin.tmp"
  mv "$bin.tmp" "$bin"
fi

# New inputs go to the build's corpus; the seeds in the tree stay as they are.
cd "$out"
exec "$bin" -max_len=20000 -timeout=10 -dict="$here/fuzz/http.dict" "$@" corpus "$here/fuzz/seeds"
