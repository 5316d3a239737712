# Sourced by the desktop tests: a virtual display, empty data folders for the program, and
# waiting on what the program writes to its probe. The caller sets `work` (its temporary
# folder) first and adds every process it starts to `pids`; all are ended on exit.

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- probe" >&2; cat "$work/probe" >&2 2>/dev/null || true
  echo "--- program output" >&2; cat "$work/output" >&2 2>/dev/null || true
  echo "--- fake services" >&2; cat "$work/services.log" >&2 2>/dev/null || true
  exit 1
}

# Retries a check every 50 ms until it holds or 30 s pass: each waits for an event of
# the program (a window mapped, a probe line written), not for a fixed time.
wait_for() {
  local what=$1; shift
  for _ in $(seq 600); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for $what"
}
probe_has() { grep -qF -- "$1" "$work/probe"; }

# A display of our own (Xvfb writes its number once it accepts clients), a home of empty
# folders, and the probe file.
start_desktop() {
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for "the virtual display" test -s "$work/display"
  export DISPLAY=":$(cat "$work/display")"
  export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
  # The web engine's processes may outlive the program by a moment; with no shader cache
  # they write nothing into the folder that the clean-up removes.
  export MESA_SHADER_CACHE_DISABLE=true
  export KESTRUM_E2E_PROBE="$work/probe"
  mkdir -p "$HOME"
  touch "$work/probe"
}

# Fake GoFile and a drop service answering 503 on the loopback interface (FAKE_SERVICES,
# the e2e_fake_services program); they serve until the test ends and closes their input,
# and log each request they get to $work/services.log. The program finds them through the
# three variables exported here. A second argument "stall-uploads" keeps every GoFile
# upload in flight.
start_fake_services() {
  mkfifo "$work/services.in"
  "$1" "$work/ca.pem" "$work/port" ${2:+"$2"} <"$work/services.in" >"$work/services.log" 2>&1 &
  pids+=($!)
  exec 4>"$work/services.in"
  wait_for "the fake services" test -s "$work/port"
  export KESTRUM_E2E_CA_FILE="$work/ca.pem" KESTRUM_E2E_SERVICE_PORT="$(sed -n 1p "$work/port")"
  export KESTRUM_E2E_PRIMARY_PORT="$(sed -n 2p "$work/port")"
}

# "Quit" from the tray menu, as a user ends the program: PID must then end with status 0
# within BOUND seconds. Sets quit_ms to how long it took.
quit_from_tray() {
  local pid=$1 bound=$2 layout quit_id start status=0
  layout=$(gdbus call --session --dest com.ombrail.kestrum --object-path /org/ayatana/NotificationItem/kestrum/Menu \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []')
  quit_id=$(grep -oP "\(\K\d+(?=, \{[^}]*'label': <'Quit'>)" <<<"$layout" | head -1)
  [ -n "$quit_id" ] || fail "no Quit item in the tray menu: $layout"
  start=$(date +%s%N)
  gdbus call --session --dest com.ombrail.kestrum --object-path /org/ayatana/NotificationItem/kestrum/Menu \
    --method com.canonical.dbusmenu.Event -- "$quit_id" clicked '<int32 0>' 0 >/dev/null
  timeout "$bound" tail --pid="$pid" -f /dev/null || fail "Quit did not end the program within $bound s"
  wait "$pid" || status=$?
  quit_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 0 ] || fail "Quit ended with status $status"
}
