#!/usr/bin/env bash
# kelmo_gtest_program (tests/gtest_program.cmake) on a small project of three
# GoogleTest programs: while a program is not built, the label runs of its
# labels fail and name it; once all are built they run every test.
#   ctest_labels_test.sh <gtest_program.cmake> <cmake> <ctest>
set -uo pipefail
module=${1:?usage: ctest_labels_test.sh <gtest_program.cmake> <cmake> <ctest>}
cmake=${2:-cmake}
ctest=${3:-ctest}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src build=$work/build
mkdir -p "$src"
cat >"$src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(labels CXX)
find_package(GTest REQUIRED)
include(GoogleTest)
include("$module")
enable_testing()
foreach(p unit_a_test unit_b_slow_test integration_c_test)
  add_executable(\${p} \${p}.cc)
  target_link_libraries(\${p} PRIVATE GTest::gtest_main)
endforeach()
kelmo_gtest_program(unit_a_test unit)
kelmo_gtest_program(unit_b_slow_test unit LABELS slow)
kelmo_gtest_program(integration_c_test integration)
EOF
for p in unit_a_test unit_b_slow_test integration_c_test; do
  printf '#include <gtest/gtest.h>\nTEST(Labels, %s) { SUCCEED(); }\n' "${p%_test}" >"$src/$p.cc"
done

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# expect STATUS PATTERN LABEL-ARGS...: ctest with those arguments ends with
# STATUS (0 or "fails") and its output holds PATTERN (a fixed text).
expect() {
  local want=$1 pattern=$2 out status
  shift 2
  out=$("$ctest" --test-dir "$build" --output-on-failure "$@" 2>&1)
  status=$?
  if [[ $want == 0 && $status != 0 ]] || [[ $want == fails && $status == 0 ]]; then
    fail "ctest $* ended with $status, expected $want:"$'\n'"$out"
  elif [[ $out != *"$pattern"* ]]; then
    fail "ctest $* does not say \"$pattern\":"$'\n'"$out"
  fi
}

"$cmake" -S "$src" -B "$build" -G Ninja >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
ninja -j2 -C "$build" unit_a_test >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

# One of two unit programs built: the unit run fails and names the other.
expect fails "unit_b_slow_test is not built: build it with \`ninja -C $build unit_b_slow_test\`" -L unit
expect fails "50% tests passed, 1 tests failed out of 2" -L unit
expect fails "integration_c_test is not built" -L integration
expect fails "integration_c_test is not built"
# The stand-in carries the program's other labels too.
expect 0 "100% tests passed, 0 tests failed out of 1" -L unit -LE slow
expect fails "unit.NotBuilt.unit_b_slow_test" -L slow

ninja -j2 -C "$build" >>"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
expect 0 "100% tests passed, 0 tests failed out of 2" -L unit
expect 0 "100% tests passed, 0 tests failed out of 1" -L slow
expect 0 "100% tests passed, 0 tests failed out of 1" -L integration
expect 0 "100% tests passed, 0 tests failed out of 3"

exit "$failed"
