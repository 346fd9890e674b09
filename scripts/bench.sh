#!/usr/bin/env bash
# Builds the benchmarks in a release build and runs them; they print their
# own figures. Not part of the test run.
#   scripts/bench.sh                      every benchmark with its defaults
#   scripts/bench.sh NAME [arguments]     one benchmark, e.g. bench_foldercompare --files 1000000
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# time: the peak memory of each measured command, counted from a small process.
"$top/scripts/install-deps.sh" rsync diffutils curl lftp xdelta3 time
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$top/build/release" --target benchmarks
if [ $# -gt 0 ]; then
  name=$1
  shift
  exec "$top/build/release/bench/$name" "$@"
fi
for b in "$top"/build/release/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
