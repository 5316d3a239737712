#!/usr/bin/env bash
# Files dragged from another program onto the real windows, on a virtual display and a
# private session bus: a file held over a window's drop zone shows the zone's dragging state
# while it is over the zone, its text included, and not once it is off the zone or the
# window, nor once the drag has ended while the review stood in the zone's place, nor for a
# drag carried in and out before its files were known; a file carried across the main window and released elsewhere is no drop; a file carried across main and dropped on quick-drop reaches quick-drop alone; a
# name that is not Unicode is refused with its own error, also beside a file whose name is
# the text U+FFFD, and is never drafted as another file.
# Usage: drops_test.sh KESTRUM_E2E_BINARY DRAG_SOURCE
set -euo pipefail

if [ -z "${KESTRUM_DROPS_TEST_BUS:-}" ]; then
  export KESTRUM_DROPS_TEST_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

program=$1
drag_source=$2
work=$(mktemp -d)
source "$(dirname "$0")/desktop_session.sh"
start_desktop
# Each page says in its title how many drops it was given, the last one, and what it shows:
# the error banner's text and the draft's title. Then, for a drag held over it: what lies
# under the last point the shell told ("icon", "heading", "text" and "zone" in the drop zone,
# "outside" it, "left" once the drag left), the zone's data-dragging and heading; how many
# enters and leaves it was told; and where the zone's heading, its paragraph, the note outside
# it and the zone's icon are (centres, CSS pixels), as measured while the page is visible or
# not. A drag told over the icon makes a draft of a paste meanwhile, as a preparation started
# before the drag would, so the review takes the zone's place; when that drag leaves, the
# draft is removed and the empty view comes back.
export KESTRUM_E2E_PAGE_SCRIPT='const host = window.kestrumHost;
const boot = await host.invoke("get_bootstrap", {});
let drops = 0;
let last = "none";
let held = "none";
let enters = 0;
let leaves = 0;
let replacing = false;
const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? "none";
const centre = (selector) => {
  const box = document.querySelector(selector)?.getBoundingClientRect();
  return box ? `${Math.round(box.x + box.width / 2)},${Math.round(box.y + box.height / 2)}` : "none";
};
let said = "";
const say = () => {
  const zone = document.querySelector(".drop-zone");
  const state = `Kestrum drops ${e2eLabel} boot=${boot.ok} count=${drops} error=[${text(".error-banner p")}] draft=[${text(".draft-card strong")}] last=${last}` +
    ` held=[${held} ${zone?.dataset.dragging} ${text(".drop-zone h2")}] told=${enters}/${leaves}` +
    ` at=[${centre(".drop-zone h2")} ${centre(".drop-zone p")} ${centre(".local-note")} ${centre(".drop-zone__icon")} ${document.visibilityState}]`;
  if (state !== said) document.title = said = state;
};
const pasteForReview = () => {
  const area = document.querySelector(".paste-box textarea");
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "taken during a drag");
  area.dispatchEvent(new Event("input", { bubbles: true }));
  document.querySelector(".paste-box button").click();
};
host.listen("drag-drop", (payload) => {
  if (payload.type === "leave") {
    held = "left";
    leaves += 1;
    if (replacing) {
      replacing = false;
      document.querySelector(".draft-card button")?.click();
    }
  } else if (payload.type === "drop") {
    drops += 1;
    last = JSON.stringify(payload);
  } else {
    if (payload.type === "enter") enters += 1;
    const under = document.elementFromPoint(payload.position.x, payload.position.y);
    held = under?.closest(".drop-zone__icon") ? "icon" : under?.closest(".drop-zone h2") ? "heading" : under?.closest(".drop-zone p") ? "text" : under?.closest(".drop-zone") ? "zone" : "outside";
    if (held === "icon" && !replacing) {
      replacing = true;
      pasteForReview();
    }
  }
  say();
});
say();
setInterval(say, 100);'
"$program" >"$work/output" 2>&1 &
app=$!
pids+=("$app")
# Lines of the probe that start with PREFIX and hold TEXT.
shows() { grep -F -- "$1" "$work/probe" | grep -qF -- "$2"; }

wait_for "main's page" probe_has "title main Kestrum drops main boot=true count=0"
wait_for "quick-drop's page" probe_has "title quick-drop Kestrum drops quick-drop boot=true count=0"
wait_for "main shown" xdotool search --onlyvisible --name '^Kestrum$'
main_window=$(xdotool search --onlyvisible --name '^Kestrum$' | head -1)

# 1. A file carried across main (main takes the drag) and released where no window is.
echo crossing >"$work/crossing.txt"
start_drag_source "$drag_source" "$work/crossing.txt"
drag_again "300,400,$main_window" "1370,880,-"
stop_drag_source
grep -q "^end cancelled" "$drag_log" || fail "the drag released outside was dropped: $(cat "$drag_log")"
probe_has "title main Kestrum drops main boot=true count=1" && fail "main took the file it was crossed by as a drop"

# A file held over a window's drop zone. The page's title gives the places of the zone's
# heading, its paragraph and the note outside the zone; the drag comes in on the note, goes
# onto the heading (the zone shows it), off the zone onto the note (it does not), onto the
# paragraph's text (it does again), then out of the window and is let go where no window is.
last_title() { grep -F "title $1 Kestrum drops $1 " "$work/probe" | tail -1; }
held() { probe_has "title $1 Kestrum drops $1 " && last_title "$1" | grep -qF "held=[$2]"; }
idle="Déposez ce que vous voulez partager"
shown="Relâchez pour préparer le drop"
# Where LABEL's drop zone is on the screen, in WINDOW: sets heading, paragraph, note and icon
# (the screen's pixels) from the page's own measure.
measure_zone() {
  local label=$1 window=$2 at X Y
  wait_for "$label's page measured while shown" bash -c "grep -F 'title $label Kestrum drops $label ' '$work/probe' | tail -1 | grep -q ' visible]'"
  at=$(last_title "$label" | grep -oP 'at=\[\K[^]]*')
  read -r heading paragraph note icon _ <<<"$at"
  [ "$icon" != none ] && [ -n "$icon" ] || fail "$label's page did not say where its drop zone is: $at"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  place() { echo "$((X + ${1%,*})),$((Y + ${1#*,}))"; }
  heading=$(place "$heading") paragraph=$(place "$paragraph") note=$(place "$note") icon=$(place "$icon")
}
hold_over_zone() {
  local label=$1 window=$2
  measure_zone "$label" "$window"
  start_drag_source "$drag_source" "$work/held.txt"
  drag_holding "$note,held $label 'outside false $idle'" \
    "$heading,held $label 'heading true $shown'" \
    "$note,held $label 'outside false $idle'" \
    "$paragraph,held $label 'text true $shown'" \
    "1370,880,held $label 'left false $idle'"
  stop_drag_source
  grep -q "^end cancelled" "$drag_log" || fail "the drag let go outside was dropped: $(cat "$drag_log")"
}
echo held >"$work/held.txt"
hold_over_zone main "$main_window"
probe_has "title main Kestrum drops main boot=true count=1" && fail "main took the file held over it as a drop"

# A drag held over main's zone while a draft comes: the review takes the zone's place, and the
# drag leaves the window and is let go. The empty view comes back (the draft removed) with no
# drag shown.
measure_zone main "$main_window"
start_drag_source "$drag_source" "$work/held.txt"
drag_holding "$heading,held main 'heading true $shown'" \
  "$icon,last_title main | grep -qv 'draft=\[none\]'" \
  "1370,880,last_title main | grep -qF 'draft=[none] last=none held=[left '"
stop_drag_source
held main "left false $idle" || fail "main's zone shows a drag that ended while the review was shown: $(last_title main)"

# A file drag carried into main and out again before the source has named its files: the shell
# learns that it holds files only once it has left, and tells the page nothing of it.
start_drag_source "$drag_source" --answer-after-leave "$work/held.txt"
files_seen=$(count "drag-files main")
drag_holding "$heading,grep -q '^asked' '$drag_log'" \
  "1370,880,grep -q '^answered' '$drag_log' && seen_at_least 'drag-files main' $((files_seen + 1))"
stop_drag_source
enters=$(count "drag-enter main")
leaves=$(count "drag-leave main")
wait_for "main's page told every enter and leave" bash -c "grep -F 'title main Kestrum drops main ' '$work/probe' | tail -1 | grep -qF ' told=$enters/$leaves '"
held main "left false $idle" || fail "main's zone shows a drag that left in one move: $(last_title main)"
[ "$enters" = "$leaves" ] || fail "the shell told main's page of $enters drags entering and $leaves leaving"

# 2. Quick-drop lies over main, at the centre: a file carried across main (outside
# quick-drop) and dropped on quick-drop reaches quick-drop's page, not main's.
show_quick_drop_by_shortcut
quick_window=$(xdotool search --onlyvisible --name 'Quick Drop$' | head -1)
hold_over_zone quick-drop "$quick_window"
echo quick >"$work/for quick.txt"
start_drag_source "$drag_source" "$work/for quick.txt"
drag_again "200,400,$main_window" "700,400,$quick_window"
stop_drag_source
wait_for "the drop in quick-drop" shows "title quick-drop Kestrum drops quick-drop boot=true count=1 " \
  "last={\"type\":\"drop\",\"paths\":[\"$work/for quick.txt\"]}"
wait_for "quick-drop's draft" probe_has "count=1 error=[none] draft=[for quick.txt]"
# Main saw both drags pass and took neither as a drop.
probe_has "drag-files main" || fail "main never took the drags: the test did not cross it"
probe_has "title main Kestrum drops main boot=true count=1" && fail "main was given a drop: $(grep 'title main' "$work/probe")"
probe_has "dropped main" && fail "the shell dropped on main: $(grep dropped "$work/probe")"

# 3. Names that are not Unicode: Latin-1 é beside the file literally named with U+FFFD, then
# a good file, then the Latin-1 name alone. Neither name is ever drafted.
bad="$work/caf"$'\xe9'".txt"
fffd="$work/caf"$'\xef\xbf\xbd'".txt"
echo latin1 >"$bad"
echo replacement >"$fffd"
echo good >"$work/good.txt"
refusal='"error":{"code":"INVALID_INPUT","message":"A selected file name is not valid Unicode.","recoverable":true}'
start_drag_source "$drag_source" "$bad" "$fffd"
drag_again "200,400,$main_window"
stop_drag_source
wait_for "the refusal of both" shows "title main Kestrum drops main boot=true count=1 " \
  "error=[A selected file name is not valid Unicode.] draft=[none] last={\"type\":\"drop\",\"paths\":[],$refusal}"
start_drag_source "$drag_source" "$work/good.txt"
drag_again "200,400,$main_window"
stop_drag_source
wait_for "the good file drafted" probe_has "title main Kestrum drops main boot=true count=2 error=[none] draft=[good.txt]"
start_drag_source "$drag_source" "$bad"
drag_again "200,400,$main_window"
stop_drag_source
wait_for "the refusal alone" shows "title main Kestrum drops main boot=true count=3 " \
  "error=[A selected file name is not valid Unicode.] draft=[good.txt] last={\"type\":\"drop\",\"paths\":[],$refusal}"
grep -F "caf" "$work/probe" | grep -q "draft=\[caf" && fail "a name that is not Unicode was drafted"

# A logout's SIGTERM ends the program as its Quit does.
kill -TERM "$app"
status=0
timeout 20 tail --pid="$app" -f /dev/null || fail "SIGTERM did not end the program"
wait "$app" || status=$?
[ "$status" = 0 ] || fail "SIGTERM ended the program with status $status"
echo "drops test passed"
