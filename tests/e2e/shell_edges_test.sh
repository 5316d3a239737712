#!/usr/bin/env bash
# The shell's edges in the real program, on a virtual display, a private session bus and a
# real keyring: links dropped on the main window (our own address, an unknown path of our
# origin, a web link, another host's file) leave the page in place; documents other than
# the page get no answer however they got into a view, nor does a frame the page made or a
# call past the bridge; the page keeps its address; no print dialog and no browser menu
# (a field keeps its editing menu); "Open Kestrum" centres main again after the user moved
# it; no shortcut text stops the program,
# saved or asked for by the page; any command line starts it, also as a second launch;
# after a start and a quit the data and cache homes hold only the program's own folders,
# 0700 with files 0600; a quit during an upload exits 0 within its bound and leaves no
# temporary archive; a failed set-up names its path and the reason.
# Run it through tests/tools/with-keyring.sh.
# Usage: shell_edges_test.sh KESTRUM_E2E_BINARY DRAG_SOURCE FAKE_SERVICES PAGE_DIR CLOSE_REQUEST
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

program=$1
drag_source=$2
fake_services=$3
page_dir=$4
close_request=$5
work=$(mktemp -d)
source "$(dirname "$0")/desktop_session.sh"
start_desktop
# The engine and its graphics may write nothing outside the program's folders: no shader
# cache switched off for this test.
unset MESA_SHADER_CACHE_DISABLE
data="$XDG_DATA_HOME/com.ombrail.kestrum"
drafts="$XDG_CACHE_HOME/com.ombrail.kestrum/drafts"
visible() { xdotool search --onlyvisible --name "$1"; }

# Drags URI from another program and drops it at X Y of the main window (a place where the
# page takes no drop) once main takes the drag, then waits for the shell's probe line EXPECTED.
drop_on_main() {
  local uri=$1 x=$2 y=$3 expected=$4
  start_drag_source "$drag_source" "$uri"
  drag_again "$x,$y,$main_window"
  wait_for "the drop of $uri as: $expected" probe_has "$expected"
  stop_drag_source
}

# --- 1. A first start: dropped links, other documents, shortcut texts, a quit, the folders.
# The page reports once ready (with a number that changes if the page is ever loaded again),
# then what registering two shortcut texts answered; the program must be alive after that.
export KESTRUM_E2E_PAGE_SCRIPT='if (e2eLabel !== "main") return;
const host = window.kestrumHost;
const boot = await host.invoke("get_bootstrap", {});
const loadMark = Math.random().toString(36).slice(2);
document.title = `Kestrum edges ready ${boot.ok} ${loadMark}`;
const codes = [];
for (const shortcut of ["Control+F2147483648", "Control+F25"]) {
  const answer = await host.invoke("register_quick_drop_shortcut", { shortcut, fallbackShortcut: null });
  codes.push(answer.ok ? "ok" : answer.error ? answer.error.code : answer.text);
}
const back = await host.invoke("register_quick_drop_shortcut", { shortcut: "CommandOrControl+Shift+Space", fallbackShortcut: null });
document.title = `Kestrum edges shortcuts ${codes.join(" ")} back=${back.ok} ${loadMark}`;
// Only the top document, through its bridge, is answered: not a frame the page made, nor a
// call to the message handler past the bridge. The page keeps its own path.
const call = JSON.stringify({ command: "get_bootstrap", args: {} });
const outcome = (promise) => promise.then((reply) => `reply-${typeof reply}`, () => "rejected");
const frame = document.createElement("iframe");
document.body.appendChild(frame);
const viaFrame = await outcome(frame.contentWindow.webkit.messageHandlers.kestrum.postMessage(call));
const direct = await outcome(window.webkit.messageHandlers.kestrum.postMessage(call));
const refusal = (change) => { try { change(); return "allowed"; } catch (error) { return error.name; } };
const push = refusal(() => history.pushState(null, "", "/elsewhere"));
const replace = refusal(() => history.replaceState(null, "", "nope?x=1"));
const hash = refusal(() => history.replaceState(null, "", "#kept"));
const after = await host.invoke("get_bootstrap", {}).then((answer) => answer.ok, () => "rejected");
const frames = `frame=${viaFrame} direct=${direct} push=${push} replace=${replace} hash=${hash} after=${after}`;
// A print request opens no dialog (a dialog would hold the page until closed).
window.print();
// A field for the test to open the editing menu on.
const field = document.createElement("input");
field.value = "some text";
field.setAttribute("style", "position: fixed; left: 300px; top: 300px; width: 200px; height: 30px; z-index: 1000");
document.body.appendChild(field);
document.title = `Kestrum edges printed ${frames} ${loadMark}`;'
# Documents of our origin other than the page, in views that follow no page rule: a script
# that reaches them calls the host directly and must get no answer.
css=$(cd "$page_dir" && ls assets/*.css | head -1)
export KESTRUM_E2E_FOREIGN_URL="kestrum://app/nope
kestrum://app/$css"
export KESTRUM_E2E_FOREIGN_SCRIPT='const handler = window.webkit.messageHandlers.kestrum;
const outcome = await handler.postMessage(JSON.stringify({ command: "get_bootstrap", args: {} }))
  .then((reply) => `reply ${reply}`, () => "rejected");
document.title = `foreign-script ${outcome} host=${typeof window.kestrumHost}`;'

start_program
wait_for "main visible" visible '^Kestrum$'
wait_for "the page" probe_has "title main Kestrum edges ready true"
wait_for "the shortcut answers" probe_has "title main Kestrum edges shortcuts "
probe_has "title main Kestrum edges shortcuts SHORTCUT_UNAVAILABLE SHORTCUT_UNAVAILABLE back=true" \
  || fail "shortcut texts: $(grep 'edges shortcuts' "$work/probe")"
alive || fail "a shortcut text stopped the program"

wait_for "the other document" probe_has "title foreign-2 foreign-script "
probe_has "title foreign-2 foreign-script rejected host=undefined" \
  || fail "a document of our origin that is not the page: $(grep 'foreign-script' "$work/probe")"
probe_has "refused-message kestrum://app/$css" || fail "the other document's message was not refused"
wait_for "the unknown path" probe_has "load-finished foreign kestrum://app/nope"
probe_has "load-failed foreign" && fail "an unknown path is a failed load (an error page), not a plain not-found"
probe_has "foreign-script reply" && fail "a document other than the page got an answer"

# The sidebar takes no drop: there the engine itself would follow a link.
main_window=$(visible '^Kestrum$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$main_window")"
drop_x=$((X + 60))
drop_y=$((Y + HEIGHT - 120))
drop_on_main "kestrum://app/nope" "$drop_x" "$drop_y" "refused-navigation main kestrum://app/nope"
drop_on_main "kestrum://app/index.html?x" "$drop_x" "$drop_y" "refused-navigation main kestrum://app/index.html?x"
drop_on_main "https://example.com/" "$drop_x" "$drop_y" "refused-navigation main https://example.com/"
drop_on_main "file://elsewhere/etc/hostname" "$drop_x" "$drop_y" "refused-drop file://elsewhere/etc/hostname"
probe_has '"/etc/hostname"' && fail "another host's file arrived as a local path"
[ "$(count "load-finished main")" = 1 ] || fail "the main window loaded again: $(grep 'load-finished main' "$work/probe")"
[ "$(count "title main Kestrum edges ready")" = 1 ] || fail "the page was loaded again"
probe_has "load-failed main" && fail "the main window showed an error page"

wait_for "the print request's return" probe_has "title main Kestrum edges printed "
probe_has "title main Kestrum edges printed frame=rejected direct=rejected push=SecurityError replace=SecurityError hash=allowed after=true" \
  || fail "frames and history: $(grep 'edges printed' "$work/probe")"
probe_has "refused-message kestrum://app/index.html" || fail "the frame's message was not refused"
probe_has "refused-print main" || fail "the print request was not seen"
visible '^Print$' && fail "a print dialog is shown"

# "Open Kestrum" centres main again after the user moved it.
centred() {
  eval "$(xdotool getwindowgeometry --shell "$main_window")"
  [ "$X" = $(((1400 - WIDTH) / 2)) ] && [ "$Y" = $(((900 - HEIGHT) / 2)) ]
}
moved_to() {
  eval "$(xdotool getwindowgeometry --shell "$main_window")"
  [ "$X" = "$1" ] && [ "$Y" = "$2" ]
}
wait_for "main centred at the start" centred
# Moved, then shown again as it is, or closed (hidden) first.
for place in "20 30" "40 50"; do
  for closed in no yes; do
    xdotool windowmove "$main_window" $place
    wait_for "main moved by the user to $place" moved_to $place
    if [ "$closed" = yes ]; then
      hidden=$(count "hidden main")
      "$close_request" "$main_window"
      wait_for "main closed" seen_at_least "hidden main" $((hidden + 1))
    fi
    tray_click "Open Kestrum"
    wait_for "main shown" visible '^Kestrum$'
    wait_for "main centred again after a move to $place (closed: $closed)" centred
  done
done

# The engine's browser menu is not offered; a field keeps its editing menu.
eval "$(xdotool getwindowgeometry --shell "$main_window")"
xdotool mousemove "$drop_x" "$drop_y" click 3
wait_for "the page's menu withheld" probe_has "context-menu main none"
xdotool mousemove $((X + 400)) $((Y + 315)) click 3
wait_for "the field's menu" probe_has "context-menu main cut copy paste"
grep "context-menu main" "$work/probe" | grep -qvE "context-menu main (none|cut copy paste( [a-z-]+)*)$" \
  && fail "a menu offers more than editing: $(grep 'context-menu' "$work/probe")"
xdotool key Escape

quit_from_tray "$app_pid" 20
# Only the program's own folders, private, in the data and cache homes.
listing=$(cd "$HOME" && find data cache -printf '%M %p\n' | sort)
echo "$listing" >"$work/listing"
[ "$(ls -A "$XDG_DATA_HOME")" = com.ombrail.kestrum ] || fail "the data home holds: $(ls -A "$XDG_DATA_HOME")"
[ "$(ls -A "$XDG_CACHE_HOME")" = com.ombrail.kestrum ] || fail "the cache home holds: $(ls -A "$XDG_CACHE_HOME")"
while read -r mode path; do
  case "$mode" in
    d*) [ "$mode" = drwx------ ] || fail "$path is $mode, not 0700" ;;
    -*) [ "$mode" = -rw------- ] || fail "$path is $mode, not 0600" ;;
    *) fail "$path is neither a folder nor a file: $mode" ;;
  esac
done <"$work/listing"
grep -q "cache/com.ombrail.kestrum/tray/kestrum-tray.png" "$work/listing" || fail "no tray icon file: $listing"
grep -q "data/com.ombrail.kestrum/kestrum.sqlite3" "$work/listing" || fail "no database: $listing"

# --- 2. A saved shortcut text that no keyboard has, and a command line with a file name and
# an unknown option: the program starts, and a second launch with its own arguments hands over.
sqlite3 "$data/kestrum.sqlite3" "INSERT OR REPLACE INTO app_settings(id, json, updated_at) VALUES (1, \
'{\"locale\":\"fr\",\"theme\":\"system\",\"shortcut\":\"Control+F2147483648\",\"scannerEnabled\":true,\
\"scanArchives\":false,\"historyRetentionDays\":90,\"copyLinkAfterUpload\":true}', '2026-12-17T00:00:00+00:00')"
unset KESTRUM_E2E_PAGE_SCRIPT KESTRUM_E2E_FOREIGN_URL KESTRUM_E2E_FOREIGN_SCRIPT
start_program notes.txt --not-an-option
wait_for "main visible after a start with arguments" visible '^Kestrum$'
grep -qF "Kestrum started without its quick-drop shortcut: SHORTCUT_UNAVAILABLE" "$work/output" \
  || fail "no line about the saved shortcut: $(cat "$work/output")"
seconds_before=$(count "second-instance")
timeout 20 "$program" other.txt --another >"$work/second" 2>&1 || fail "the second launch failed: $(cat "$work/second")"
wait_for "the second launch seen" seen_at_least "second-instance" "$((seconds_before + 1))"
alive || fail "the second launch ended the first"
quit_from_tray "$app_pid" 20

# --- 3. A quit while an upload streams: the job is cancelled, its temporary archive removed,
# and the program exits 0 well before the wait's bound (5 s) runs out.
exec 4>&-  # no fake services yet in this test; these stall every upload
start_fake_services "$fake_services" stall-uploads
folder="$work/to-share"
mkdir -p "$folder"
head -c $((16 * 1024 * 1024)) /dev/urandom >"$folder/random.bin"
echo "notes" >"$folder/notes.txt"
export KESTRUM_E2E_UPLOAD_FOLDER="$folder"
export KESTRUM_E2E_PAGE_SCRIPT="if (e2eLabel !== \"main\") return;
const host = window.kestrumHost;
host.listen(\"upload-progress\", (p) => { if (p.bytesSent > 0) document.title = \"Kestrum edges sending \" + p.stage; });
const draft = await host.invoke(\"create_draft_from_paths\", { paths: [\"$folder\"] });
if (!draft.ok) { document.title = \"Kestrum edges draft \" + JSON.stringify(draft); return; }
const answer = await host.invoke(\"start_upload\", { request: { draftId: draft.result.id, title: \"big\", description: \"\", ttlSeconds: 3600, acknowledgeFindings: true } });
document.title = \"Kestrum edges upload \" + JSON.stringify(answer);"
start_program
wait_for "the upload on its way to GoFile" grep -q "^request POST" "$work/services.log"
wait_for "bytes sent" probe_has "title main Kestrum edges sending uploading"
ls "$drafts"/*/*.zip >/dev/null 2>&1 || fail "no temporary archive while the upload runs: $(find "$drafts")"
quit_from_tray "$app_pid" 10
[ "$quit_ms" -lt 5000 ] || fail "the quit took $quit_ms ms"
[ -z "$(ls -A "$drafts")" ] || fail "the drafts folder still holds: $(find "$drafts")"
probe_has "closed settled" || fail "the uploads were not waited for"
[ "$(sqlite3 "$data/kestrum.sqlite3" 'SELECT count(*) FROM history')" = 0 ] || fail "a history row for a cancelled upload"

# --- 4. A set-up that cannot make its folder says which one and why.
status=0
XDG_DATA_HOME="$folder/notes.txt/data" timeout 20 "$program" >"$work/no-folder" 2>&1 || status=$?
[ "$status" != 0 ] && [ "$status" != 124 ] || fail "a failed set-up ended with status $status"
grep -qF "Failed to setup app: IO_ERROR: A local file operation failed. (not a folder: $folder/notes.txt)" \
  "$work/no-folder" || fail "the set-up failure does not name the path: $(cat "$work/no-folder")"

echo "shell edges test passed (quit during an upload: $quit_ms ms)"
