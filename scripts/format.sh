#!/usr/bin/env bash
# Lays out the project's own C++ files (tracked *.cpp and *.h; not the
# sample folders, which are data) with clang-format and the top .clang-format.
# Usage: scripts/format.sh [--check] [path...]
#   --check  changes nothing; prints each file whose layout differs and exits 1
#            when there is one.
#   path     only the files under these paths (files or folders).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
command -v clang-format >/dev/null || "$top/scripts/install-deps.sh"
cd "$top"
files=$(git ls-files -- "${@:-.}" | grep -E '\.(cpp|h)$' | grep -v '^samples/' || true)
[ -n "$files" ] || exit 0
if [ $check -eq 0 ]; then
  printf '%s\n' "$files" | xargs -d '\n' -n 50 -P "$(nproc)" clang-format -i --style=file
  exit 0
fi
# clang-format names each place whose layout differs; each batch writes its
# own file so that parallel batches do not mix their lines.
notes=$(mktemp -d)
trap 'rm -rf "$notes"' EXIT
printf '%s\n' "$files" |
  xargs -d '\n' -n 50 -P "$(nproc)" sh -c 'clang-format --style=file --dry-run "$@" 2>"$(mktemp -p "$0")"' "$notes"
differ=$(cat "$notes"/* | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
[ -z "$differ" ] && exit 0
printf '%s\n' "$differ"
echo "format.sh: $(printf '%s\n' "$differ" | wc -l) files differ from .clang-format" >&2
exit 1
