#!/usr/bin/env bash
# Checks that every C++ file of the tree (*.h, *.cc) is laid out as
# .clang-format says, and names each one that is not; with --fix it formats
# them in place instead. scripts/test.sh, and so CI, runs the check.
#   format.sh [--fix] [FILE...]   (default: every tracked C++ file)
# Always clang-format 14 (scripts/deps.sh installs it): another version lays
# out some constructs differently, and the check would flag files nobody
# touched.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib/findings.sh
source scripts/lib/findings.sh
clang_format=clang-format-14

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi
command -v "$clang_format" >/dev/null || { echo "format.sh: $clang_format is missing (scripts/deps.sh installs it)" >&2; exit 2; }

files=("$@")
if ((${#files[@]} == 0)); then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.h' '*.cc')
  else
    mapfile -t files < <(find src tests bench -name '*.h' -o -name '*.cc' | sort)
  fi
fi
((${#files[@]} > 0)) || exit 0
for f in "${files[@]}"; do
  [[ -r $f ]] || { echo "format.sh: cannot read $f" >&2; exit 2; }
done

if ((fix)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$clang_format" -i
  exit 0
fi

# Each file that differs gives one diagnostic per changed place, all starting
# with the file's name; one line per file is enough to find them.
out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 32 -P "$(nproc)" "$clang_format" --dry-run --Werror 2>&1 >/dev/null) && status=0 || status=$?
bad=$(sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" |
  sed "s|^$root/||" | sort -u)
# Without such lines a failure is clang-format's own (its output says why).
findings "format.sh: these files are not formatted (scripts/format.sh --fix formats them):" "$bad" "$status" "$out"
