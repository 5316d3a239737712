#!/usr/bin/env bash
# Runs every benchmark program of a build folder.
set -euo pipefail
build=${1:-build}
for bench in "$build"/bench/bench_*; do
  [ -x "$bench" ] || continue
  # The desktop start-up runs below, pinned; its bare window is its reference, not a benchmark.
  case "$(basename "$bench")" in bench_desktop_startup | bench_minimal_webview) continue ;; esac
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
if [ -x "$build/kestrum_e2e" ]; then
  echo "== page_first_frame"
  "$(dirname "$0")/../bench/page_first_frame.sh" "$build"
fi
