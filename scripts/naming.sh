#!/usr/bin/env bash
# Checks the spelling of the tree's type names (classes, structs, unions,
# enums, type aliases: CamelCase) with clang-tidy's naming check, as
# .clang-tidy sets it up, and names each declaration that breaks it.
# scripts/test.sh, and so CI, runs it after the build.
#   naming.sh [-j JOBS] [FILE...]   (default: every unit of src, tests and
#                                    bench in the build's compile_commands.json)
#   KELMO_BUILD_DIR   build directory (default: build); it must have been
#                     configured and its generated protobuf headers built
# Only that one check runs and only over the project's own units, several at
# a time (JOBS, default: the number of processors); a header is checked
# through the units that include it. clang-tidy 16, since 14 cannot read the
# std::source_location of GCC 12's library (scripts/deps.sh installs it).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib/findings.sh
source scripts/lib/findings.sh
build=${KELMO_BUILD_DIR:-build}
clang_tidy=clang-tidy-16

jobs=$(nproc)
if [[ ${1:-} == -j ]]; then
  jobs=${2:?naming.sh: -j needs a number}
  shift 2
fi
command -v "$clang_tidy" >/dev/null || { echo "naming.sh: $clang_tidy is missing (scripts/deps.sh installs it)" >&2; exit 2; }
db=$build/compile_commands.json
[[ -r $db ]] || { echo "naming.sh: $db is missing: configure and build first (scripts/build.sh)" >&2; exit 2; }
build_abs=$(cd "$build" && pwd)

files=()
for f in "$@"; do
  files+=("$(realpath "$f")")
done
if ((${#files[@]} == 0)); then
  # The project's units; the generated protobuf code below the build
  # directory is not ours to name.
  mapfile -t files < <(jq -r '.[].file' "$db" |
    grep -E "^$root/(src|tests|bench)/" | grep -v "^$build_abs/" | sort -u)
fi
((${#files[@]} > 0)) || exit 0

# Compiler warnings are the build's business (-w); what is left is the
# check's diagnostics and any error that kept a unit from being read, which
# fails the check too, since that unit's names went unchecked. Every unit
# reports the names of the project headers it includes, so each finding
# comes once per includer: one line per place is printed.
out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "$jobs" "$clang_tidy" -p "$build" --quiet --extra-arg=-w \
    --header-filter="^$root/(src|tests|bench)/" 2>&1) && status=0 || status=$?
found=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' <<<"$out" | sed "s|^$root/||" | sort -u | sort -t: -k1,1 -k2,2n -k3,3n || true)
findings "naming.sh: type names break the spelling rule of .clang-tidy (CamelCase), or a unit could not be read:" \
  "$found" "$status" "$out"
