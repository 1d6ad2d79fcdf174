#!/usr/bin/env bash
# The layer check (scripts/layers.sh) on a small tree of three layers: each
# case adds one file, or a library graph, and expects the check to pass or to
# fail with the line that names the file, the include and the rule.
#   layers_test.sh <path of layers.sh>
set -uo pipefail
check=${1:?usage: layers_test.sh <layers.sh>}

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{low,mid,top,proto} "$tree"/tests/support
cat > "$tree/src/layers.txt" <<'EOF'
# unit  folders     -> may include
low     src/low     ->
mid     src/mid     -> low
top     src/top     -> mid proto
proto   src/proto   ->
support tests/support -> top
tests   tests       -> top support
EOF
echo '#pragma once' > "$tree/src/low/a.h"
printf '#pragma once\n#include "low/a.h"\n' > "$tree/src/mid/b.h"
printf '#include "mid/b.h"\n' > "$tree/src/top/c.cc"
echo 'syntax = "proto3";' > "$tree/src/proto/m.proto"
echo '#pragma once' > "$tree/tests/support/f.h"

failed=0
# case name | file | its text | library graph ("" for none) | status | a line the output must hold
cases=(
  "an arrow's arrow|src/top/t.cc|#include \"low/a.h\"||0|"
  "beside the file|src/mid/x.cc|#include \"b.h\"||0|"
  "a generated message header|src/top/p.cc|#include \"proto/m.pb.h\"||0|"
  "a test reaches src and the fixtures|tests/t.cc|#include \"top/t.h\"\n#include \"support/f.h\"||0|"
  "a commented-out include|src/low/k.cc|// #include \"mid/b.h\"||0|"
  "upward|src/low/bad.h|#pragma once\n#include \"mid/b.h\"||1|src/low/bad.h:2: #include \"mid/b.h\": low (src/low) may not include mid (src/mid); src/layers.txt:2 gives low -> nothing, so low may include only low"
  "sideways|src/proto/q.h|#include \"low/a.h\"||1|src/proto/q.h:1: #include \"low/a.h\": proto (src/proto) may not include low (src/low); src/layers.txt:5 gives proto -> nothing, so proto may include only proto"
  "upward through ..|src/mid/up.cc|#include \"../top/t.h\"||1|src/mid/up.cc:1: #include \"../top/t.h\": mid (src/mid) may not include top (src/top); src/layers.txt:3 gives mid -> low, so mid may include only low mid"
  "a fixture includes a test|tests/support/g.h|#include \"m.h\"||1|tests/support/g.h:1: #include \"m.h\": support (tests/support) may not include tests (tests)"
  "src never sees tests/|src/top/s.cc|#include \"support/f.h\"||1|src/top/s.cc:1: #include \"support/f.h\": names no file of the tree"
  "a file of no unit|src/other/o.cc|int x;||1|src/other/o.cc: in no unit of src/layers.txt"
  "an arrow the libraries link|src/top/t2.cc|int y;|lib_low src/low : \nlib_mid src/mid : lib_low\nlib_top src/top src/proto : lib_mid|0|"
  "an arrow the libraries lack|src/top/t3.cc|int z;|lib_low src/low : \nlib_mid src/mid : \nlib_top src/top src/proto : lib_mid|1|src/layers.txt:3: mid -> low, but lib_mid does not link lib_low (CMakeLists.txt)"
)
echo '#pragma once' > "$tree/src/top/t.h"
echo '#pragma once' > "$tree/tests/m.h"
for c in "${cases[@]}"; do
  IFS='|' read -r name file text graph want line <<< "$c"
  mkdir -p "$(dirname "$tree/$file")"
  printf '%b\n' "$text" > "$tree/$file"
  args=(--root "$tree")
  if [[ -n $graph ]]; then
    printf '%b\n' "$graph" > "$tree/libraries.txt"
    args+=(--libraries "$tree/libraries.txt")
  fi
  out=$(bash "$check" "${args[@]}" 2>&1)
  got=$?
  if [[ $got != "$want" ]] || [[ -n $line && $out != *"$line"* ]]; then
    echo "FAILED: $name: status $got (want $want)${line:+, want the line: $line}"
    echo "$out" | sed 's/^/    /'
    failed=1
  else
    echo "ok: $name"
  fi
  rm -f "$tree/$file" "$tree/libraries.txt"
done
exit $failed
