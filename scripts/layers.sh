#!/usr/bin/env bash
# Checks every #include "..." of src/, tests/ and bench/ against the layers
# and arrows of src/layers.txt, and prints one line for each include that runs
# upward or sideways (file, line, the include, and the rule it breaks).
#   layers.sh [--root DIR] [--libraries FILE]
#   --root       the tree to check (default: this repository)
#   --libraries  the library graph the configure step writes
#                (<build>/layers/libraries.txt); with it the check also
#                finds arrows of the table that the libraries do not link
# Exit status 0 when everything keeps to the table, 1 otherwise, 2 on bad use.
# The build runs it before compiling any library; ctest as unit.Layers.Tree.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
libraries=
while (($#)); do
  case $1 in
    --root) root=${2:?--root needs a directory}; shift 2 ;;
    --libraries) libraries=${2:?--libraries needs a file}; shift 2 ;;
    *) echo "layers.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
cd "$root"
table=src/layers.txt
[[ -f $table ]] || { echo "layers.sh: no $table below $root" >&2; exit 2; }
if [[ -n $libraries && ! -f $libraries ]]; then
  echo "layers.sh: no library graph $libraries (configure first)" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dirs=()
for d in src tests bench; do [[ -d $d ]] && dirs+=("$d"); done
find "${dirs[@]}" -type f | LC_ALL=C sort > "$tmp/files"
grep -E '\.(h|hh|hpp|cc|cpp|inc)$' "$tmp/files" > "$tmp/sources" || true
# One "path:line:text" per quoted include; a commented-out line does not match.
tr '\n' '\0' < "$tmp/sources" |
  xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- > "$tmp/includes" || true
[[ -n $libraries ]] || : > "$tmp/no-libraries"

exec awk -v table="$table" -v libfile="${libraries:-$tmp/no-libraries}" \
  -v files="$tmp/files" -v sources="$tmp/sources" -v includes="$tmp/includes" '
function fail(msg) { print msg; failures++ }

# "a/./b/../c" -> "a/c"; "" when it climbs out of the tree.
function normal(p,    n, parts, i, out, depth, kept) {
  n = split(p, parts, "/")
  depth = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (depth == 0) return ""; depth--; continue }
    kept[++depth] = parts[i]
  }
  out = ""
  for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") kept[i]
  return out
}

# Adds to rel (pairs of the n names) every pair that a chain of its pairs
# joins.
function close_over(names, n, rel,    a, b, c, grew) {
  do {
    grew = 0
    for (a = 1; a <= n; a++) for (b = 1; b <= n; b++) {
      if (!((names[a], names[b]) in rel)) continue
      for (c = 1; c <= n; c++)
        if (((names[b], names[c]) in rel) && !((names[a], names[c]) in rel)) { rel[names[a], names[c]] = 1; grew = 1 }
    }
  } while (grew)
}

function dirname(p,    i) {
  for (i = length(p); i > 0; i--) if (substr(p, i, 1) == "/") return substr(p, 1, i - 1)
  return "."
}

function under(path, folder) {
  return path == folder || substr(path, 1, length(folder) + 1) == folder "/"
}

# The unit of a path: the one whose folder is its longest prefix.
function unit_of(path,    i, best, len) {
  best = ""; len = 0
  for (i = 1; i <= npaths; i++)
    if (length(paths[i]) > len && under(path, paths[i])) { best = path_unit[i]; len = length(paths[i]) }
  return best
}

# Where the compiler finds a quoted include: beside the including file, then
# under tests/ (tests and benchmarks only), then src/; a generated message
# header "proto/x.pb.h" stands for src/proto/x.proto.
function resolve(from, inc,    c, proto) {
  c = normal(dirname(from) "/" inc); if (c != "" && (c in exists)) return c
  if (from !~ /^src\//) { c = normal("tests/" inc); if (c != "" && (c in exists)) return c }
  c = normal("src/" inc); if (c != "" && (c in exists)) return c
  if (inc ~ /\.pb\.h$/) {
    proto = normal("src/" substr(inc, 1, length(inc) - 5) ".proto")
    if (proto != "" && (proto in exists)) return proto
  }
  return ""
}

# What unit u may include, in the order of the table.
function reach_list(u,    i, s) {
  s = ""
  for (i = 1; i <= nunits; i++) if ((u, units[i]) in reach) s = s (s == "" ? "" : " ") units[i]
  return s
}

function folders_of(u,    i, s) {
  s = ""
  for (i = 1; i <= npaths; i++) if (path_unit[i] == u) s = s (s == "" ? "" : " ") paths[i]
  return s
}

BEGIN {
  failures = 0
  # The table.
  while ((getline line < table) > 0) {
    lineno++
    sub(/#.*/, "", line)
    if (line ~ /^[ \t]*$/) continue
    at = index(line, "->")
    if (at == 0) { fail(table ":" lineno ": a unit reads \"name folder... -> unit...\""); continue }
    nl = split(substr(line, 1, at - 1), left, " ")
    if (nl < 2) { fail(table ":" lineno ": the unit " left[1] " names no folder"); continue }
    u = left[1]
    if (u in unit_line) { fail(table ":" lineno ": the unit " u " is named twice"); continue }
    units[++nunits] = u
    unit_line[u] = lineno
    unit_arrows[u] = substr(line, at + 2)
    gsub(/^[ \t]+|[ \t]+$/, "", unit_arrows[u])
    for (i = 2; i <= nl; i++) {
      p = normal(left[i])
      if (p in path_seen) { fail(table ":" lineno ": " p " belongs to " path_seen[p] " already"); continue }
      path_seen[p] = u
      paths[++npaths] = p
      path_unit[npaths] = u
    }
  }
  close(table)
  for (k = 1; k <= nunits; k++) {
    u = units[k]
    reach[u, u] = 1
    na = split(unit_arrows[u], to, " ")
    for (i = 1; i <= na; i++) {
      if (!(to[i] in unit_line)) { fail(table ":" unit_line[u] ": " u " -> " to[i] ": no unit is called " to[i]); continue }
      arrow[u, to[i]] = 1
      reach[u, to[i]] = 1
    }
  }
  # Everything an arrow reaches in turn.
  close_over(units, nunits, reach)

  # The library graph: "library folder... : library..." per line.
  while ((getline line < libfile) > 0) {
    at = index(line, ":")
    if (at == 0) continue
    nl = split(substr(line, 1, at - 1), left, " ")
    lib = left[1]
    libs[++nlibs] = lib
    for (i = 2; i <= nl; i++) { libdirs[++nlibdirs] = normal(left[i]); libdir_lib[nlibdirs] = lib }
    nd = split(substr(line, at + 1), deps, " ")
    lreach[lib, lib] = 1
    for (i = 1; i <= nd; i++) lreach[lib, deps[i]] = 1
  }
  close(libfile)
  close_over(libs, nlibs, lreach)
  if (nlibs > 0) {
    # The library of each unit: the one whose folders hold its folders.
    for (i = 1; i <= npaths; i++) {
      p = paths[i]; u = path_unit[i]
      best = ""; len = 0
      for (j = 1; j <= nlibdirs; j++)
        if (length(libdirs[j]) > len && under(p, libdirs[j])) { best = libdir_lib[j]; len = length(libdirs[j]) }
      for (j = 1; j <= nlibdirs; j++)
        if (libdir_lib[j] != best && under(libdirs[j], p) && libdirs[j] != p)
          fail(table ":" unit_line[u] ": " p " of " u " holds sources of " libdir_lib[j] (best == "" ? "" : " and " best))
      if (best == "") continue
      if ((u in unit_lib) && unit_lib[u] != best)
        fail(table ":" unit_line[u] ": the folders of " u " lie in " unit_lib[u] " and " best)
      unit_lib[u] = best
    }
    for (a = 1; a <= nunits; a++) for (b = 1; b <= nunits; b++) {
      u = units[a]; w = units[b]
      if (!((u, w) in arrow) || !(u in unit_lib) || !(w in unit_lib)) continue
      if (!((unit_lib[u], unit_lib[w]) in lreach))
        fail(table ":" unit_line[u] ": " u " -> " w ", but " unit_lib[u] " does not link " unit_lib[w] " (CMakeLists.txt)")
    }
  }

  while ((getline f < files) > 0) exists[f] = 1
  close(files)
  while ((getline f < sources) > 0) {
    nfiles++
    if (unit_of(f) == "") fail(f ": in no unit of " table)
  }
  close(sources)

  while ((getline line < includes) > 0) {
    c1 = index(line, ":"); f = substr(line, 1, c1 - 1); rest = substr(line, c1 + 1)
    c2 = index(rest, ":"); n = substr(rest, 1, c2 - 1); text = substr(rest, c2 + 1)
    if (!match(text, /"[^"]*"/)) continue
    inc = substr(text, RSTART + 1, RLENGTH - 2)
    nincludes++
    where = f ":" n ": #include \"" inc "\": "
    fu = unit_of(f)
    if (fu == "") continue
    target = resolve(f, inc)
    if (target == "") {
      fail(where "names no file of the tree (a quoted include is a path from src/, from tests/ or beside the file; a library header takes <...>)")
      continue
    }
    tu = unit_of(target)
    if (tu == "") { fail(where target " is in no unit of " table); continue }
    if ((fu, tu) in reach) continue
    fail(where fu " (" folders_of(fu) ") may not include " tu " (" folders_of(tu) "); " \
         table ":" unit_line[fu] " gives " fu " -> " (unit_arrows[fu] == "" ? "nothing" : unit_arrows[fu]) \
         ", so " fu " may include only " reach_list(fu))
  }
  close(includes)

  if (failures > 0) {
    print "layers: " failures " offence" (failures == 1 ? "" : "s") " against " table
    exit 1
  }
  print "layers: " nincludes " #include lines of " nfiles " files keep to " table
}'
