#!/usr/bin/env bash
# Fuzzes the snapshot reader with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Usage: scripts/fuzz.sh [seconds, default 60].
# Crashing inputs land in build/fuzz/crashes; the corpus grows in build/fuzz/corpus.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/fuzz"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$out" --target fuzz_snapshot fuzz_make_seeds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/corpus" "$out/crashes"
"$out/fuzz/fuzz_make_seeds" "$work" "$out/corpus"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$out/fuzz/fuzz_snapshot" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" "$out/corpus"
