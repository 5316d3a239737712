#!/usr/bin/env bash
# The desktop start-up benchmark (bench_desktop_startup: first frame and idle PSS of the
# program beside a bare window showing the same page, interleaved) pinned to the first
# CPUS processors. Its last line is "ratio desktop_first_frame: X (spread A-B, N pairs, CPUs C)".
# Usage: page_first_frame.sh BUILD_DIR [CPUS] [ROUNDS]
set -euo pipefail
build=${1:-build}
cpus=${2:-2}
rounds=${3:-9}
bench="$build/bench/bench_desktop_startup"
[ -x "$bench" ] || { echo "no $bench (configure with KESTRUM_E2E=ON and KESTRUM_BENCHMARKS=ON)" >&2; exit 1; }
exec taskset -c "0-$((cpus - 1))" "$bench" "$rounds"
