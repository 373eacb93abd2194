#!/bin/sh
# Builds the JSON reader's fuzz target with clang and libFuzzer.
#   fuzz/build.sh [output-dir]       (default: build-fuzz beside the sources)
# Then, for example:
#   build-fuzz/json_fuzz -max_total_time=180 build-fuzz/corpus fuzz/seeds
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -Werror -I"$root" \
  "$root/fuzz/json_fuzz.cpp" "$root"/json/*.cpp \
  -o "$out/json_fuzz"
echo "built $out/json_fuzz"
# The connection-string target has its own script.
"$root/fuzz/build_dsn.sh" "$out"
