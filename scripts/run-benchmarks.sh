#!/usr/bin/env bash
# Runs every benchmark program of a build folder pinned with taskset, once per CPU set, and
# ends with the closing "ratio NAME: ..." line of each run, gathered.
# Usage: run-benchmarks.sh [BUILD_DIR]
#   KESTRUM_BENCH_CPUS  CPU lists for taskset, separated by spaces (default: "0,1" and, on
#                       a machine of 4 CPUs or more, all but the last two: "0-(N-2)"). The
#                       upload benchmarks run their server on the CPUs outside the list;
#                       given every CPU, it shares the client's and their ratio lines say so.
#   KESTRUM_BENCH_ONLY  an extended regular expression: only the programs it matches
set -uo pipefail
build=${1:-build}
last=$(($(nproc) - 1))
default_cpus="0,1"
[ "$last" -ge 3 ] && default_cpus="0,1 0-$((last - 2))"
cpu_sets=${KESTRUM_BENCH_CPUS:-$default_cpus}
only=${KESTRUM_BENCH_ONLY:-.}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()

# run NAME CPUS COMMAND...: the output is shown as it comes and kept for the summary.
run() {
  local name=$1 cpus=$2
  shift 2
  echo "== $name (CPUs $cpus)"
  taskset -c "$cpus" "$@" 2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed+=("$name on CPUs $cpus")
}

for cpus in $cpu_sets; do
  for bench in "$build"/bench/bench_*; do
    name=$(basename "$bench")
    [ -x "$bench" ] || continue
    # Programs that a benchmark starts as its own side of a pair, not benchmarks.
    case $name in *_once | bench_minimal_webview | bench_loopback_server) continue ;; esac
    [[ $name =~ $only ]] || continue
    run "$name" "$cpus" "$bench"
  done
done

echo "== ratios (ours / reference; below 1: ours is faster)"
grep '^ratio ' "$log"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
