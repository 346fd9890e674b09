#!/usr/bin/env bash
# Fuzzes every reader of outside data with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: snapshots, parameter lists (binary and XML), the
# settings stores (ini, XML, registry hive), sessions, rules, script lines and
# the picture decoders.
# Usage: scripts/fuzz.sh [seconds] [target...]
#   seconds  the whole run, shared out among the targets (default 60 each)
#   target   a name such as rules or fuzz_rules; default every target
# Crashing inputs land in build/fuzz/crashes/<target>; each target's corpus
# grows in build/fuzz/corpus/<target>, seeded by files the program writes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/fuzz"

seconds=""
targets=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+$ ]]; then
    seconds=$arg
  else
    targets+=("${arg#fuzz_}")
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
for t in "${targets[@]}"; do
  [ -f "$top/fuzz/fuzz_$t.cpp" ] || { echo "fuzz.sh: no target $t (see fuzz/fuzz_*.cpp)" >&2; exit 2; }
done
[ -n "$seconds" ] || seconds=$((60 * ${#targets[@]}))
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1

# The fuzzer needs clang and its runtime; only this command installs them.
if ! command -v clang++ >/dev/null; then
  "$top/scripts/install-deps.sh" clang libclang-rt-dev
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
build=(fuzz_make_seeds)
for t in "${targets[@]}"; do build+=("fuzz_$t"); done
cmake --build "$out" --target "${build[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/corpus"
"$out/fuzz/fuzz_make_seeds" "$work/seeds" "$out/corpus"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  echo "fuzz.sh: $t for ${share}s" >&2
  mkdir -p "$out/corpus/$t" "$out/crashes/$t"
  # The readers' own temporary folders live below this one.
  if ! (cd "$work" && TMPDIR="$work" "$out/fuzz/fuzz_$t" -max_total_time="$share" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$out/crashes/$t/" "$out/corpus/$t"); then
    echo "fuzz.sh: $t found a fault; the input is in $out/crashes/$t" >&2
    status=1
  fi
done
exit $status
