#!/usr/bin/env bash
# Time from the program's start to the first frame of the main window's page (the page's
# frame laid out and two animation frames drawn), over several starts on a virtual display,
# each on empty data folders. Prints each time, the median and the spread.
# Usage: page_first_frame.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-9}
program="$build/kestrum_e2e"
[ -x "$program" ] || { echo "no $program (configure with KESTRUM_E2E=ON)" >&2; exit 1; }
if [ -z "${KESTRUM_BENCH_BUS:-}" ]; then
  export KESTRUM_BENCH_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
source "$(dirname "$0")/../tests/e2e/desktop_session.sh"
start_desktop
export KESTRUM_E2E_PAGE_SCRIPT='if (e2eLabel !== "main") return;
while (!document.querySelector(".app-frame")) await new Promise((r) => requestAnimationFrame(r));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
document.title = "first-frame";'
times=()
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home"
  probe="$work/probe$run"
  : >"$probe"
  start=$(date +%s%N)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" KESTRUM_E2E_PROBE="$probe" \
    "$program" >/dev/null 2>&1 &
  pid=$!
  until grep -q "title main first-frame" "$probe"; do sleep 0.005; done
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  times+=($(((end - start) / 1000000)))
  echo "run $run: ${times[-1]} ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to first frame: median ${sorted[$((runs / 2))]} ms, min ${sorted[0]} ms, max ${sorted[-1]} ms over $runs runs"
