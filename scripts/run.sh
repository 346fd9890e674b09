#!/usr/bin/env bash
# Installs what is missing, builds a release build and runs zv2.
# Without arguments it compares the bundled sample folders.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$top/build/release" --target zv2
if [ $# -eq 0 ]; then
  set -- "$top/samples/left" "$top/samples/right"
fi
exec "$top/build/release/zv2" "$@"
