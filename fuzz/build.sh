#!/bin/sh
# Builds the JSON reader's fuzz target with clang and libFuzzer.
#   fuzz/build.sh [output-dir]       (default: build-fuzz beside the sources)
# Then, for example:
#   build-fuzz/json_fuzz -max_total_time=180 build-fuzz/corpus fuzz/seeds
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
"$root/scripts/setup" fuzz
mkdir -p "$out/corpus"
. "$root/fuzz/clang_flags.sh"
# shellcheck disable=SC2086 # the flags are words
clang++ $fuzz_flags -I"$root" \
  "$root/fuzz/json_fuzz.cpp" "$root"/json/*.cpp \
  -o "$out/json_fuzz"
echo "built $out/json_fuzz"
# The whole client against a fuzzed server conversation:
#   $out/conversation_fuzz -max_len=16384 -max_total_time=480 $out/conversation-corpus fuzz/seeds/conversation
mkdir -p "$out/conversation-corpus"
# shellcheck disable=SC2086
clang++ $fuzz_flags -DUSE_OS_TZDB=1 -DONLY_C_LOCALE=1 -DHAS_STRING_VIEW=1 -I"$root" \
  "$root/fuzz/conversation_fuzz.cpp" "$root"/mysql/*.cpp "$root"/mysql/*/*.cpp \
  -ldate-tz -lssl -lcrypto -lsodium -pthread -o "$out/conversation_fuzz"
echo "built $out/conversation_fuzz"
# The connection-string target has its own script.
"$root/fuzz/build_dsn.sh" "$out"
