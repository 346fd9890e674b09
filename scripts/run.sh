#!/usr/bin/env bash
# scripts/run.sh [arguments]
#
# Installs what is missing, builds every deliverable in a release build,
# gives the viewer plug-ins their file types in the rules of the user running
# it (as their installers do), then runs zv2 with the arguments. Without
# arguments it compares the bundled sample folders.
# scripts/run.sh --list-targets prints the build targets and does nothing else.
set -euo pipefail
# A CDPATH from the environment makes cd print the folder it found, which
# would become part of the paths taken from $(cd ... && pwd).
unset CDPATH
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/release"

# The program, the registration tool, the three viewer plug-ins and the two
# shell-extension libraries, all built into one program folder.
targets=(zv2 regulor zv_lumetta_plugin zv_cellara_plugin zv_nibblet_plugin ZVShellEx64 ZVShellEx)
if [ $# -eq 1 ] && [ "$1" = "--list-targets" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi

say() { echo "run.sh: $*" >&2; }

"$top/scripts/install-deps.sh"

if [ ! -f "$build/build.ninja" ]; then
  say "first build of zv2, regulor, Lumetta.zvp, Cellara.zvp, Nibblet.zvp, ZVShellEx64.so and ZVShellEx.so into $build"
  say "a first build takes about 5-6 minutes on 8 idle cores and 20 on 2 (38-41 minutes of processor time); later runs build only what changed"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  say "configuring"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
fi
say "building ${targets[*]}"
started=$SECONDS
# Progress goes to standard error: standard output is zv2's.
cmake --build "$build" --target "${targets[@]}" >&2
[ $((SECONDS - started)) -lt 5 ] || say "built in $((SECONDS - started)) s"

# Each plug-in's set goes into the user's rules once; later runs find it there
# and add nothing.
if ! "$top/scripts/register-plugins.sh" "$build"; then
  say "the viewer plug-ins could not be given their file types (see above); pictures, tables and binary files open in the text window"
fi

if [ $# -eq 0 ]; then
  set -- "$top/samples/left" "$top/samples/right"
fi
exec "$build/zv2" "$@"
