#!/usr/bin/env bash
# Builds everything, tests included, with clang in build/clang (Debug, the
# project's warnings). With --test it then runs the whole test suite.
#   scripts/clang-build.sh [--test]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
run_tests=0
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    *) echo "clang-build.sh: unknown argument $arg (usage: scripts/clang-build.sh [--test])" >&2; exit 2 ;;
  esac
done
"$top/scripts/install-deps.sh" clang
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$top/build/clang" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZV_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$top/build/clang"
[ "$run_tests" -eq 1 ] || exit 0
export QT_QPA_PLATFORM=offscreen
cd "$top/build/clang"
ctest --output-on-failure -j "$(nproc)" --timeout 120
