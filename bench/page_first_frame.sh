#!/usr/bin/env bash
# The desktop start-up benchmark (bench_desktop_startup: first frame and idle PSS of the
# program beside a bare window showing the same page, interleaved) pinned to a CPU list,
# given as taskset takes it (as KESTRUM_BENCH_CPUS gives them to run-benchmarks.sh). Its
# last line is "ratio desktop_first_frame: X (spread A-B, N pairs, CPUs C)".
# Usage: page_first_frame.sh BUILD_DIR [CPU_LIST, default 0,1] [ROUNDS]
#   e.g. page_first_frame.sh build 2,3   or   page_first_frame.sh build 0-5 9
set -euo pipefail
build=${1:-build}
cpus=${2:-0,1}
rounds=${3:-9}
bench="$build/bench/bench_desktop_startup"
[ -x "$bench" ] || { echo "no $bench (configure with KESTRUM_E2E=ON and KESTRUM_BENCHMARKS=ON)" >&2; exit 1; }
[[ $cpus =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || { echo "not a CPU list: $cpus (e.g. 0,1 or 2-5)" >&2; exit 2; }
exec taskset -c "$cpus" "$bench" "$rounds"
