#!/usr/bin/env bash
# The instructions a connect costs in user space, ours against a bare libssh client, as callgrind
# counts them: unlike CPU time, the count does not move with the machine's load, its frequency or
# where the scheduler puts the threads. Kernel time is not in it; kyt-host-bench's connects group
# has the CPU times beside it.
#   bench/connect_instructions.sh [BUILD_DIR]   (default build-release, configured with -DKYT_BENCH=ON)
# Each side runs the connects group twice, with 40 and 120 connects; the difference over the 80
# more is what one costs, without start-up and first uses. Ours is the provider's whole process,
# its host's Connect and Disconnect calls and one ParseCLI per connect included (the group asks it
# as often); the bare client's is its login, netconf subsystem and hellos, alone and with the
# system-information request every connect of ours sends. Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
bench=$build/tools/host/kyt-host-bench
provider=$build/src/junos/cmd/junos-provider
for f in "$bench" "$provider"; do
  [ -x "$f" ] || { echo "$f is not built (cmake -DKYT_BENCH=ON, target benches)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small=40
large=120

# Instructions of the provider that ran the connect loop: the first one to end.
ours() {
  local runs=$1 dir=$work/ours-$1
  mkdir -p "$dir"
  cat >"$dir/provider" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --callgrind-out-file=$dir/out.%p "$(realpath "$provider")" "\$@" 2>/dev/null
EOF
  chmod +x "$dir/provider"
  "$bench" --only connects --connect-runs "$runs" --provider "$dir/provider" >"$dir/bench.txt" 2>&1
  local first
  first=$(ls -tr "$dir"/out.* | head -1)
  awk '/^totals:/ {print $2}' "$first"
}

# Instructions inside the bare client's gathers, and inside its connects and disconnects alone
# (the request itself is inlined into the gather).
bare() {
  local runs=$1 dir=$work/bare-$1
  mkdir -p "$dir"
  valgrind --tool=callgrind --callgrind-out-file="$dir/out" \
    --toggle-collect='kyt::bench::(anonymous namespace)::bareGather*' \
    "$bench" --only connects --connect-runs "$runs" >"$dir/bench.txt" 2>/dev/null
  local all sessions
  all=$(awk '/^totals:/ {print $2}' "$dir/out")
  sessions=$(callgrind_annotate --inclusive=yes "$dir/out" 2>/dev/null |
    awk '/BareNetconf::Connect\(|BareNetconf::~BareNetconf\(/ {gsub(",", "", $1); n += $1}
         END {print n + 0}')
  echo "$all $sessions"
}

o1=$(ours $small)
o2=$(ours $large)
read -r g1 s1 <<<"$(bare $small)"
read -r g2 s2 <<<"$(bare $large)"

awk -v o1="$o1" -v o2="$o2" -v g1="$g1" -v g2="$g2" -v s1="$s1" -v s2="$s2" \
  -v n=$((large - small)) 'BEGIN {
  ours = (o2 - o1) / n
  # Each run gathers `runs` times bare and `runs` times with the request; what is not the
  # sessions is the requests.
  bare = (s2 - s1) / (2 * n)
  request = ((g2 - g1) - (s2 - s1)) / n
  printf "instructions per connect (user space, callgrind)\n"
  printf "  provider, with its host calls         %8.2f M\n", ours / 1e6
  printf "  bare libssh client                    %8.2f M   ours %.2fx\n", bare / 1e6, ours / bare
  printf "  bare + system-information request     %8.2f M   ours %.2fx\n", (bare + request) / 1e6,
         ours / (bare + request)
}'
