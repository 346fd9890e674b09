#!/usr/bin/env bash
# Builds the threaded layers with ThreadSanitizer in build/tsan and runs their
# tests: the main-thread dispatcher, entries and the filesystem, the text
# engine's line loading and alignment, folder pairs and background comparison,
# session and file operations, scripts, reports written on an operation
# thread, the shell extension's reference counts, and the plug-ins' engines:
# the kit's progress, the picture and byte comparisons without window and the
# data comparison that loads both files at once. Any reported race fails the
# run.
# Usage: scripts/tsan.sh [gtest filter]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/tsan"
"$top/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_TSAN=ON -DZV_SANITIZE=OFF -DZV_BUILD_TESTS=ON \
  "${launcher[@]}" >/dev/null
layers=(platform foundation filesystem textcompare foldercompare operations app reports shellext)
targets=()
for l in "${layers[@]}"; do targets+=("zv_${l}_tests"); done
# Plug-in engines: folder and test binary.
plugins=("plugins/kit/engine zv_plugin_kit_tests" "plugins/Lumetta/engine zv_lumetta_tests"
  "plugins/Nibblet/engine zv_nibblet_tests" "plugins/Cellara/engine zv_cellara_tests")
for p in "${plugins[@]}"; do targets+=("${p#* }"); done
cmake --build "$out" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
options="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The lock-order checker follows at most 64 locks held by one thread; freeing
# a tree deeper than that holds one lock per level, so these tests run with
# the race checker alone.
deep="SnapshotReaderTest.BoundsGiveAClearErrorAndAnEmptyFolder"
filter=${1:-*}
status=0
for l in "${layers[@]}"; do
  echo "tsan.sh: $l" >&2
  if ! TSAN_OPTIONS="$options" "$out/$l/zv_${l}_tests" --gtest_filter="$filter-$deep" --gtest_brief=1 ||
     ! TSAN_OPTIONS="$options detect_deadlocks=0" "$out/$l/zv_${l}_tests" --gtest_filter="$deep" --gtest_brief=1; then
    echo "tsan.sh: $l failed or raced" >&2
    status=1
  fi
done
for p in "${plugins[@]}"; do
  echo "tsan.sh: ${p% *}" >&2
  if ! TSAN_OPTIONS="$options" "$out/${p% *}/${p#* }" --gtest_filter="$filter" --gtest_brief=1; then
    echo "tsan.sh: ${p% *} failed or raced" >&2
    status=1
  fi
done
exit $status
