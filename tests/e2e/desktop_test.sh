#!/usr/bin/env bash
# The real program on a virtual display and a private session bus, on empty data folders:
# start-up, the page and its bridge, both windows, the tray item, the shortcut, a second
# launch, a page of another origin, an upload to a fake GoFile with its progress events in
# both pages, and "Quit". Run it through tests/tools/with-keyring.sh (a private bus with a
# real keyring for the upload's guest token).
# Usage: desktop_test.sh KESTRUM_E2E_BINARY CLOSE_REQUEST_HELPER FAKE_SERVICES ARTIFACT_DIR
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

program=$1
close_request=$2
fake_services=$3
artifacts=$4
work=$(mktemp -d)
mkdir -p "$artifacts"
source "$(dirname "$0")/desktop_session.sh"
start_desktop
export KESTRUM_E2E_SCREENSHOT="$artifacts/main-window.png"

start_fake_services "$fake_services"
# A page of another origin with the same bridge in its view: it tries a command.
foreign_script='const c=window.webkit.messageHandlers.kestrum;document.title="foreign host="+typeof window.kestrumHost;c.postMessage(JSON.stringify({command:"get_bootstrap",args:{}})).then(r=>{document.title="foreign reply "+r},e=>{document.title="foreign rejected"})'
export KESTRUM_E2E_FOREIGN_URL="data:text/html,<title>foreign</title><script>${foreign_script}</script>"
# The driver in each page, as the stand-in page used to be: its start-up read and the
# upload events through the title; then, in main, a text draft uploaded as a user would.
# Two title changes in quick succession may reach the probe as one, so each title keeps
# what the one before it said: the start-up read, then the last upload event seen.
export KESTRUM_E2E_PAGE_SCRIPT='const host = window.kestrumHost;
let ready = "Kestrum starting";
let lastEvent = "none";
host.listen("upload-progress", (p) => { lastEvent = p.stage; document.title = `${ready} event ${p.stage}`; });
const a = await host.invoke("get_bootstrap", {});
ready = a.ok ? `Kestrum ready ${a.result.settings.locale}` : "Kestrum bootstrap failed";
document.title = ready;
if (e2eLabel !== "main") return;
let evalRefused = false;
try { eval("1"); } catch (error) { evalRefused = true; }
ready += " guards csp=" + evalRefused + " frozen=" + Object.isFrozen(Object.prototype);
document.title = ready;
const draft = await host.invoke("create_draft_from_text", { text: "hello from the desktop test\n" });
const request = { draftId: draft.result.id, title: "hello", description: "", ttlSeconds: 3600, acknowledgeFindings: false };
const answer = await host.invoke("start_upload", { request });
document.title = "upload " + JSON.stringify(answer) + " after event " + lastEvent;'
rm -f "$artifacts/main-window.png"

"$program" >"$work/output" 2>&1 &
app_pid=$!
pids+=("$app_pid")

# Start-up on empty folders: database and drafts folder made, tray built, shortcut grabbed.
wait_for "set-up" probe_has "started"
test -f "$XDG_DATA_HOME/com.ombrail.kestrum/kestrum.sqlite3" || fail "no database"
test -d "$XDG_CACHE_HOME/com.ombrail.kestrum/drafts" || fail "no drafts folder"
probe_has "tray-built" || fail "no tray"
probe_has "shortcut-registered <Control><Shift>space" || fail "default shortcut not registered"

# The page loads from the embedded files and answers get_bootstrap through the bridge.
wait_for "the main page" probe_has "load-finished main kestrum://app/index.html"
wait_for "a command round trip" probe_has "title main Kestrum ready fr"
wait_for "the quick-drop page" probe_has "title quick-drop Kestrum ready fr"
wait_for "the screenshot" probe_has "screenshot $artifacts/main-window.png"
test -s "$artifacts/main-window.png" || fail "empty screenshot"

# The page runs under its content security policy (no eval) with a frozen Object.prototype.
wait_for "the page's guards" probe_has "title main Kestrum ready fr guards "
probe_has "title main Kestrum ready fr guards csp=true frozen=true" || fail "policy or frozen prototype missing: $(grep guards "$work/probe")"

# An upload through the bridge: the drop service cannot be reached (its hosts are not
# routed), GoFile takes it; progress events reach both pages; the history has the row.
wait_for "the upload's answer" probe_has "title main upload "
grep -F "title main upload " "$work/probe" | grep -q '"ok":true' || fail "the upload failed"
grep -F "title main upload " "$work/probe" | grep -q '"service":"gofile","fallbackUsed":true' || fail "no GoFile fallback"
grep -F "title main upload " "$work/probe" | grep -q "after event uploading" || fail "no progress event in the main page"
wait_for "progress in quick-drop" probe_has "title quick-drop Kestrum ready fr event uploading"
[ "$(sqlite3 "$XDG_DATA_HOME/com.ombrail.kestrum/kestrum.sqlite3" 'SELECT service FROM history')" = gofile ] \
  || fail "no history row"

# Main is shown; quick-drop exists but is hidden.
main_window=$(xdotool search --onlyvisible --name '^Kestrum$' | head -1)
[ -n "$main_window" ] || fail "main window not visible"
xdotool search --name 'Quick Drop$' >/dev/null || fail "no quick-drop window"
if xdotool search --onlyvisible --name 'Quick Drop$' >/dev/null 2>&1; then fail "quick-drop visible at start"; fi

# The tray item is on the session bus.
gdbus introspect --session --dest com.ombrail.kestrum --object-path /org/ayatana/NotificationItem/kestrum \
  | grep -q "org.kde.StatusNotifierItem" || fail "no tray item on the bus"

# A page of another origin reaches no command, gets no answer and no host object.
wait_for "the foreign page's answer" probe_has "title foreign foreign re"
probe_has "refused-message data:text/html" || fail "foreign message not refused"
probe_has "title foreign foreign rejected" || fail "foreign page got an answer: $(grep 'title foreign' "$work/probe")"
probe_has "title foreign foreign host=undefined" || fail "the foreign page saw the host object"

# The global shortcut shows quick-drop.
show_quick_drop_by_shortcut
probe_has "shortcut-pressed" || fail "shortcut not seen"

# Closing main hides it; a second launch exits and brings it forward.
"$close_request" "$main_window"
wait_for "main hidden" probe_has "hidden main"
if xdotool search --onlyvisible --name '^Kestrum$' >/dev/null 2>&1; then fail "main still visible after close"; fi
kill -0 "$app_pid" || fail "closing a window ended the program"
timeout 20 "$program" >"$work/second" 2>&1 || fail "the second launch failed: $(cat "$work/second")"
wait_for "main brought forward" xdotool search --onlyvisible --name '^Kestrum$'
probe_has "second-instance" || fail "second launch not seen by the first"
[ "$(grep -c '^started' "$work/probe")" = 1 ] || fail "a second instance started"

# "Quit" in the tray menu ends the program with status 0.
quit_from_tray "$app_pid" 20
app_pid=""
# A set-up that fails (no home folder to keep data in) and a shell that cannot be built (no
# display) each say so on standard error and end with a non-zero status.
status=0
env -u HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME timeout 20 "$program" >"$work/no-home" 2>&1 || status=$?
[ "$status" != 0 ] && [ "$status" != 124 ] || fail "a failed set-up ended with status $status"
grep -qF "Failed to setup app: SETUP_ERROR: Kestrum could not initialize its local desktop services." "$work/no-home" \
  || fail "no set-up failure line: $(cat "$work/no-home")"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" >"$work/no-display" 2>&1 || status=$?
[ "$status" != 0 ] && [ "$status" != 124 ] || fail "a shell without display ended with status $status"
grep -qF "Kestrum failed to start: " "$work/no-display" || fail "no start failure line: $(cat "$work/no-display")"
echo "desktop test passed; screenshot in $artifacts/main-window.png"
