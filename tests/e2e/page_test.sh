#!/usr/bin/env bash
# The real program with its embedded page on a virtual display and a private session bus:
# both windows show the page, the page facilities each window may use (and those it may
# not), a clipboard round trip with another program, a file dropped from another program,
# and a picture of each window in the light and the dark theme.
# Usage: page_test.sh KESTRUM_E2E_BINARY DRAG_SOURCE ARTIFACT_DIR
set -euo pipefail

if [ -z "${KESTRUM_PAGE_TEST_BUS:-}" ]; then
  export KESTRUM_PAGE_TEST_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

program=$1
drag_source=$2
artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$artifacts"
source "$here/desktop_session.sh"
start_desktop
visible() { xdotool search --onlyvisible --name "$1"; }
hidden() { ! xdotool search --onlyvisible --name "$1"; }
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
export KESTRUM_E2E_SHOTS="$artifacts"
KESTRUM_E2E_PAGE_SCRIPT="$(cat "$here/page_script.js")"
export KESTRUM_E2E_PAGE_SCRIPT
rm -f "$artifacts"/*.png
# A page of another origin with the bridge's handler in its view asks for the clipboard.
foreign_script='window.webkit.messageHandlers.kestrum.postMessage(JSON.stringify({facility:"clipboard.readText",args:{}})).then(r=>{document.title="foreign reply "+r},e=>{document.title="foreign rejected"})'
export KESTRUM_E2E_FOREIGN_URL="data:text/html,<title>foreign</title><script>${foreign_script}</script>"

"$program" >"$work/output" 2>&1 &
app=$!
pids+=("$app")

main='^Kestrum$'
quick='Quick Drop$'

# Both windows load the page from the embedded files and reach the host through it.
wait_for "the main page" probe_has "load-finished main kestrum://app/index.html"
wait_for "the quick-drop page" probe_has "load-finished quick-drop kestrum://app/index.html?window=quick-drop"
wait_for "main's page" probe_has "title main Kestrum e2e main label=main lang=fr bootstrap=true"
wait_for "quick-drop's page" probe_has "title quick-drop Kestrum e2e quick-drop label=quick-drop lang=fr bootstrap=true"

# The foreign page gets no answer, and no facility runs for it.
wait_for "the foreign page's answer" probe_has 'title foreign foreign rejected'
probe_has "facility foreign" && fail "a foreign page reached a facility"

# Main: pictures, then the clipboard both ways with another program.
wait_for "main's light picture" probe_has "shot $artifacts/main-light.png"
wait_for "main's dark picture" probe_has "shot $artifacts/main-dark.png"
wait_for "main's clipboard write" probe_has "title main Kestrum e2e main clipboard written clipboard.writeText=ok"
clipboard_is "kestrum main é ✓" || fail "the clipboard holds [$(xclip -o -selection clipboard)]"
printf 'from outside main ✓' | xclip -i -selection clipboard
wait_for "main's clipboard read" probe_has "title main Kestrum e2e main clipboard read [from outside main ✓]"

# Main: all five window operations work; what no grant names is refused.
wait_for "main's window operations" probe_has "title main Kestrum e2e main operations window.minimize=ok window.toggleMaximize=ok window.toggleMaximize=ok window.startDragging=ok window.show=refused opener.openUrl=refused window.close=ok"
wait_for "main hidden by its close" hidden "$main"
kill -0 "$app" || fail "closing main ended the program"
timeout 20 "$program" >/dev/null 2>&1 || fail "the second launch failed"
printf 'hide main' | xclip -i -selection clipboard
wait_for "main hidden by its page" probe_has "title main Kestrum e2e main hide window.hide=ok"
wait_for "main hidden" hidden "$main"

# Quick-drop: shown by the shortcut, the same pictures and clipboard, and only close,
# hide and drag of the window operations.
show_quick_drop_by_shortcut
wait_for "quick-drop shown" visible "$quick"
wait_for "quick-drop's light picture" probe_has "shot $artifacts/quick-drop-light.png"
wait_for "quick-drop's dark picture" probe_has "shot $artifacts/quick-drop-dark.png"
wait_for "quick-drop's clipboard write" probe_has "title quick-drop Kestrum e2e quick-drop clipboard written clipboard.writeText=ok"
clipboard_is "kestrum quick-drop é ✓" || fail "the clipboard holds [$(xclip -o -selection clipboard)]"
printf 'from outside quick-drop' | xclip -i -selection clipboard
wait_for "quick-drop's clipboard read" probe_has "title quick-drop Kestrum e2e quick-drop clipboard read [from outside quick-drop]"
wait_for "quick-drop's window operations" probe_has "title quick-drop Kestrum e2e quick-drop operations window.minimize=refused window.toggleMaximize=refused window.toggleMaximize=refused window.startDragging=ok window.show=refused opener.openUrl=refused window.close=ok"
probe_has 'facility quick-drop window.minimize refused' || fail "no refusal seen by the shell"
wait_for "quick-drop hidden by its close" hidden "$quick"
show_quick_drop_by_shortcut
printf 'hide quick-drop' | xclip -i -selection clipboard
wait_for "quick-drop hidden by its page" probe_has "title quick-drop Kestrum e2e quick-drop hide window.hide=ok"
wait_for "quick-drop hidden" hidden "$quick"

# A file dragged from another program onto main reaches main's page as its path.
timeout 20 "$program" >/dev/null 2>&1 || fail "the third launch failed"
wait_for "main shown again" visible "$main"
dropped="$work/dropped file é.txt"
echo hello >"$dropped"
start_drag_source "$drag_source" "$dropped"
drag_again "700,400,$(visible "$main" | head -1)"
stop_drag_source
wait_for "the dropped path" probe_has "title main Kestrum e2e main dropped {\"type\":\"drop\",\"paths\":[\"$dropped\"]}"

echo "page test passed; pictures in $artifacts"
