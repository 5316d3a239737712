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
count() { grep -cF -- "$1" "$work/probe" || true; }
seen_at_least() { [ "$(count "$1")" -ge "$2" ]; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
# Whether PID runs (a zombie left to a parent that does not reap it has ended).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$(sed -E 's/^.*\) (.).*$/\1/' <<<"$stat")" != Z ]
}
ended() { ! running "$1"; }

# Starts the program ($program) with the arguments given, its output appended to
# WORK/output, and waits for its set-up; sets app_pid. The program does not keep the fake
# services' input open (descriptor 4), so closing it there ends them.
start_program() {
  local starts=$(($(count "started ") + 1))
  "$program" "$@" >>"$work/output" 2>&1 4>&- &
  app_pid=$!
  pids+=("$app_pid")
  wait_for "the program's start" seen_at_least "started " "$starts"
}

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

# Clicks the tray menu's item LABEL ("Open Kestrum", "Quick Drop", "Quit") as a user does.
tray_click() {
  local label=$1 layout id
  layout=$(gdbus call --session --dest com.ombrail.kestrum --object-path /org/ayatana/NotificationItem/kestrum/Menu \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []')
  id=$(grep -oP "\(\K\d+(?=, \{[^}]*'label': <'$label'>)" <<<"$layout" | head -1)
  [ -n "$id" ] || fail "no $label item in the tray menu: $layout"
  gdbus call --session --dest com.ombrail.kestrum --object-path /org/ayatana/NotificationItem/kestrum/Menu \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null
}

# "Quit" from the tray menu, as a user ends the program: PID must then end with status 0
# within BOUND seconds. Sets quit_ms to how long it took.
quit_from_tray() {
  local pid=$1 bound=$2 start status=0
  start=$(date +%s%N)
  tray_click Quit
  timeout "$bound" tail --pid="$pid" -f /dev/null || fail "Quit did not end the program within $bound s"
  wait "$pid" || status=$?
  quit_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 0 ] || fail "Quit ended with status $status"
}

# Drags from another program, as a user does with a file manager. start_drag_source starts
# the drag source (tests/e2e/drag_source.c: DRAG_SOURCE PATH|URI...), which says what the
# drag does on its output; drag_along then presses on it, carries the drag through the
# points given and releases it at the last. Each point is "X,Y,WINDOW": the pointer waits
# there until the X window WINDOW takes the drag ("-": no wait; "none": until nothing does).
# A busy display may not start the drag, or a window may not take it in time: drag_along
# then releases the button, waits for the drag's end and returns 1, and the caller tries
# again (drag_again does, three times at most).
drag_count=0
start_drag_source() {
  local program=$1; shift
  drag_count=$((drag_count + 1))
  drag_log="$work/drag.$drag_count"
  : >"$drag_log"
  "$program" "$@" >"$drag_log" 2>&1 &
  drag_pid=$!
  pids+=("$drag_pid")
  wait_for "the drag source" xdotool search --onlyvisible --name "kestrum drag source"
}
stop_drag_source() {
  kill "$drag_pid" 2>/dev/null || true
  wait "$drag_pid" 2>/dev/null || true
  wait_for "the drag source to go" bash -c "! xdotool search --onlyvisible --name 'kestrum drag source'"
}
drag_lines() { grep -c "^$1" "$drag_log" || true; }
drag_lines_above() { [ "$(drag_lines "$1")" -gt "$2" ]; }
drag_taken_by() {
  local last
  last=$(grep -E '^(accepted|refused)' "$drag_log" | tail -1)
  if [ "$1" = none ]; then [[ "$last" == refused* ]]; else [[ "$last" =~ ^accepted\ [0-9]+\ $1$ ]]; fi
}
# Presses on the drag source and moves until the source says the drag began; notes where
# its log stood, for drag_let_go. Returns 1 when a busy display did not start it.
drag_press() {
  local step
  drag_begins=$(drag_lines begin)
  drag_ends=$(drag_lines end)
  xdotool mousemove 50 50 mousedown 1
  # The drag starts once the source has seen the pointer pass its threshold, button held.
  for step in $(seq 200); do
    xdotool mousemove $((60 + step % 2 * 10)) 50
    if drag_lines_above begin "$drag_begins"; then return 0; fi
    sleep 0.05
  done
  return 1
}
# Lets the button go and waits for a drag that began to end; answers whether it was carried
# through ($1 non-empty).
drag_let_go() {
  xdotool mouseup 1
  if [ -n "$1" ] || drag_lines_above begin "$drag_begins"; then
    wait_for "the drag's end" drag_lines_above end "$drag_ends"
  fi
  [ -n "$1" ]
}
drag_along() {
  local point x y window step started="" taken
  drag_press && started=1
  for point in "$@"; do
    [ -n "$started" ] || break
    IFS=, read -r x y window <<<"$point"
    taken=""
    for step in $(seq 300); do
      xdotool mousemove $((x + step % 2)) "$y"
      if [ "$window" = - ] || drag_taken_by "$window"; then taken=1; break; fi
      sleep 0.05
    done
    [ -n "$taken" ] || started=""
  done
  drag_let_go "$started"
}
# Carries a drag from the source through the points given, each "X,Y,CHECK": the pointer
# stays there (moving by a pixel, so that the display keeps telling where it is) until the
# command CHECK holds ("-": no wait), bounded; then the drag is let go at the last point.
# Returns 1 when a busy display did not start the drag (the caller tries again: drag_holding
# does); a check that does not hold in time fails the test.
drag_checking() {
  local point x y check step started="" held
  drag_press && started=1
  for point in "$@"; do
    [ -n "$started" ] || break
    IFS=, read -r x y check <<<"$point"
    held=""
    for step in $(seq 300); do
      xdotool mousemove $((x + step % 2)) "$y"
      if [ "$check" = - ] || eval "$check" >/dev/null 2>&1; then held=1; break; fi
      sleep 0.05
    done
    if [ -z "$held" ]; then
      xdotool mouseup 1
      fail "the drag at $x,$y never saw: $check"
    fi
  done
  drag_let_go "$started"
}
drag_holding() {
  for _ in 1 2 3; do
    if drag_checking "$@"; then return 0; fi
  done
  fail "the drag through $* did not start: $(cat "$drag_log")"
}
drag_again() {
  for _ in 1 2 3; do
    if drag_along "$@"; then return 0; fi
  done
  fail "the drag through $* was not taken: $(cat "$drag_log")"
}

# The quick-drop shortcut, pressed as a user does until quick-drop shows: pressed again
# when a busy program has not shown it after a while (showing it twice is no change).
show_quick_drop_by_shortcut() {
  local step
  for _ in 1 2 3; do
    xdotool key ctrl+shift+space
    for step in $(seq 200); do
      if xdotool search --onlyvisible --name 'Quick Drop$' >/dev/null 2>&1; then return 0; fi
      sleep 0.05
    done
  done
  fail "the shortcut did not show quick-drop"
}
