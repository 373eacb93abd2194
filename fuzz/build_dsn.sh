#!/bin/sh
# Builds the connection-string fuzzer with clang and libFuzzer.
# Usage: fuzz/build_dsn.sh [output-directory]   (default: build-fuzz under the repository)
# Run:   <output-directory>/dsn_fuzz -max_total_time=300 <corpus-directory>
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
"$root/scripts/setup" fuzz
mkdir -p "$out"
. "$root/fuzz/clang_flags.sh"
# shellcheck disable=SC2086 # the flags are words
clang++ $fuzz_flags \
  -DUSE_OS_TZDB=1 -DONLY_C_LOCALE=1 -DHAS_STRING_VIEW=1 \
  -I"$root" \
  "$root"/fuzz/dsn_fuzz.cpp "$root"/mysql/dsn/*.cpp \
  "$root"/mysql/error.cpp "$root"/mysql/log.cpp "$root"/mysql/quote.cpp "$root"/mysql/host_port.cpp \
  "$root"/mysql/protocol/bytes.cpp \
  -ldate-tz -o "$out/dsn_fuzz"
echo "$out/dsn_fuzz"
