#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the local test
# servers and the benchmarks need. Does nothing when all of them are present;
# otherwise runs `apt-get update` once and installs only the missing ones.
set -euo pipefail

# Boost 1.81 or later (CMakeLists.txt asks for at least 1.81, for Boost.URL).
# Debian 12's default Boost is 1.74, without Boost.URL, so there the 1.81
# packages are named; later releases' default Boost is new enough.
boost=(libboost-dev libboost-json-dev libboost-url-dev libboost-context-dev)
if [[ -r /etc/os-release ]] && (. /etc/os-release && [[ ${ID:-} == debian && ${VERSION_ID:-} == 12 ]]); then
  boost=(libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-context1.81-dev)
fi

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  "${boost[@]}"
  libhiredis-dev libmariadb-dev libcurl4-openssl-dev libssl-dev
  libprotobuf-dev protobuf-compiler libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers;
  # 16, since clang 14 cannot compile the std::source_location of GCC 12's library
  clang-16 libclang-rt-16-dev
  # the layout and naming checks (scripts/format.sh, scripts/naming.sh): the
  # formatter the tree was laid out with, and clang-tidy 16 for the reason above
  clang-format-14 clang-tidy-16
  # local servers (scripts/servers.sh) and the tools it drives
  mariadb-server mariadb-client redis-server redis-sentinel redis-tools
  etcd-server etcd-client curl jq iproute2 util-linux
  # benchmarks
  nginx-light wrk
)

# One dpkg-query for all: it lists the known packages, installed ones as "ii".
installed=" $(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 ~ /^ii/ {print $1}' | tr '\n' ' ') " || true
missing=()
for p in "${packages[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps.sh: installing ${missing[*]}" >&2
sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "deps.sh: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi

# The servers are started on private ports by scripts/servers.sh; the
# packages' own system services must not come up. Block them for the length
# of the install unless the machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  "${sudo[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi

# Several work trees may install at once; wait for the package lock.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
