# Shared ending of the tree checks (scripts/format.sh, scripts/naming.sh).
# findings <heading> <lines found> <tool's status> <tool's output>
# With lines found: prints the heading and the lines, indented, and exits 1.
# With none but a failed tool: prints its whole output (the reason is in it)
# and exits 1. Otherwise returns.
findings() {
  local heading=$1 found=$2 status=$3 out=$4
  if [[ -n $found ]]; then
    echo "$heading" >&2
    sed 's/^/  /' <<<"$found" >&2
    exit 1
  fi
  if ((status != 0)); then
    echo "$out" >&2
    exit 1
  fi
}
