#!/usr/bin/env bash
# The layout and type-name checks (scripts/format.sh, scripts/naming.sh) on
# small files beside copies of the tree's .clang-format and .clang-tidy: each
# check passes a file that keeps the rules, fails one that breaks them and
# names what it found, and the naming check lets the listed exempt names
# through.
#   conventions_test.sh <source tree> <build directory>
set -uo pipefail
src=${1:?usage: conventions_test.sh <source tree> <build directory>}
build=${2:?usage: conventions_test.sh <source tree> <build directory>}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$src/.clang-format" "$src/.clang-tidy" "$dir/"

failed=0
fail() {
  echo "FAIL: $1" >&2
  failed=1
}
# expect <case> <status wanted> <status got> <output> [line the output must hold...]
expect() {
  local name=$1 want=$2 got=$3 out=$4
  shift 4
  ((got == want)) || fail "$name: status $got, want $want; output:"$'\n'"$out"
  local line
  for line in "$@"; do
    grep -qF -- "$line" <<<"$out" || fail "$name: no line \"$line\" in:"$'\n'"$out"
  done
}

# Layout.
printf 'int Answer() { return 42; }\n' >"$dir/laid_out.cc"
printf 'int  Answer( ){return 42;}\n' >"$dir/crooked.cc"
out=$("$src/scripts/format.sh" "$dir/laid_out.cc" 2>&1)
expect "a formatted file" 0 $? "$out"
out=$("$src/scripts/format.sh" "$dir/laid_out.cc" "$dir/crooked.cc" 2>&1)
expect "one file out of layout" 1 $? "$out" "  $dir/crooked.cc"
grep -qF laid_out.cc <<<"$out" && fail "the formatted file is named too: $out"
out=$("$src/scripts/format.sh" "$dir/missing.cc" 2>&1)
expect "a file that is not there" 2 $? "$out" "cannot read $dir/missing.cc"
"$src/scripts/format.sh" --fix "$dir/crooked.cc"
out=$("$src/scripts/format.sh" "$dir/crooked.cc" 2>&1)
expect "after --fix" 0 $? "$out"

# Type names: every kind the rule covers, spelled wrong, and the exempt ones.
cat >"$dir/names.cc" <<'EOF'
struct lower_struct {};
class camelClass {};
union raw_bits {
  int i;
};
enum class some_kind { kOne };
using int_alias = int;
typedef int old_alias;
struct RightStruct {};
class RightClass {
 public:
  using executor_type = int;
};
enum class RightKind { kOne };
using RightAlias = int;
struct redisclients {};
class sentinelclient {};
using menus = int;
EOF
out=$(KELMO_BUILD_DIR=$build "$src/scripts/naming.sh" -j 1 "$dir/names.cc" 2>&1)
expect "names of every kind" 1 $? "$out" \
  "invalid case style for struct 'lower_struct'" "invalid case style for class 'camelClass'" \
  "invalid case style for union 'raw_bits'" "invalid case style for enum 'some_kind'" \
  "invalid case style for type alias 'int_alias'" "invalid case style for typedef 'old_alias'"
for ok in RightStruct RightClass RightKind RightAlias executor_type redisclients sentinelclient menus; do
  grep -qF "'$ok'" <<<"$out" && fail "$ok is flagged: $(grep -F "'$ok'" <<<"$out")"
done
sed -n '/^struct RightStruct/,$p' "$dir/names.cc" >"$dir/right.cc"
out=$(KELMO_BUILD_DIR=$build "$src/scripts/naming.sh" -j 1 "$dir/right.cc" 2>&1)
expect "only right and exempt names" 0 $? "$out"
printf 'struct Broken { int x = ; };\n' >"$dir/broken.cc"
out=$(KELMO_BUILD_DIR=$build "$src/scripts/naming.sh" -j 1 "$dir/broken.cc" 2>&1)
expect "a unit clang cannot read" 1 $? "$out" "broken.cc:1:"

exit "$failed"
