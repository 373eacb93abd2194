# The compiler flags of every fuzz target; sourced by the build scripts.
fuzz_flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Wall -Wextra -Werror"
