#!/usr/bin/env bash
# The shell's edges in the real program, on a virtual display, a private session bus and a
# real keyring: links dropped on the main window (our own address, an unknown path of our
# origin, a web link, another host's file) leave the page in place; documents other than
# the page get no answer however they got into a view; no shortcut text stops the program,
# saved or asked for by the page; any command line starts it, also as a second launch;
# after a start and a quit the data and cache homes hold only the program's own folders,
# 0700 with files 0600; a quit during an upload exits 0 within its bound and leaves no
# temporary archive; a failed set-up names its path and the reason.
# Run it through tests/tools/with-keyring.sh.
# Usage: shell_edges_test.sh KESTRUM_E2E_BINARY DRAG_SOURCE FAKE_SERVICES PAGE_DIR
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

program=$1
drag_source=$2
fake_services=$3
page_dir=$4
work=$(mktemp -d)
source "$(dirname "$0")/desktop_session.sh"
start_desktop
# The engine and its graphics may write nothing outside the program's folders: no shader
# cache switched off for this test.
unset MESA_SHADER_CACHE_DISABLE
data="$XDG_DATA_HOME/com.ombrail.kestrum"
drafts="$XDG_CACHE_HOME/com.ombrail.kestrum/drafts"
visible() { xdotool search --onlyvisible --name "$1"; }
count() { grep -cF -- "$1" "$work/probe" || true; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
seen_at_least() { [ "$(count "$1")" -ge "$2" ]; }

start_program() {
  local starts=$(($(count "started ") + 1))
  "$program" "$@" >>"$work/output" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_for "the program's start" seen_at_least "started " "$starts"
}

# Drags URI from another program and drops it at X Y (a place of the main window where the
# page takes no drop), then waits for the shell's probe line EXPECTED. A drag that the busy
# display did not start is tried again (three times at most).
drop_on_main() {
  local uri=$1 x=$2 y=$3 expected=$4
  for _ in 1 2 3; do
    "$drag_source" "$uri" &
    local source_pid=$!
    pids+=("$source_pid")
    wait_for "the drag source" visible "kestrum drag source"
    xdotool mousemove 50 50 mousedown 1
    for step in 80 120 160 "$x"; do xdotool mousemove "$step" "$y"; done
    wait_for "the drop target" xdotool mousemove "$((x + 1))" "$((y + 1))"
    xdotool mouseup 1
    local seen=""
    for _ in $(seq 100); do
      if probe_has "$expected"; then seen=1; break; fi
      sleep 0.05
    done
    kill "$source_pid"
    wait "$source_pid" 2>/dev/null || true
    wait_for "the drag source to go" bash -c "! xdotool search --onlyvisible --name 'kestrum drag source'"
    [ -n "$seen" ] && return 0
  done
  fail "the drop of $uri was not seen as: $expected"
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
document.title = `Kestrum edges shortcuts ${codes.join(" ")} back=${back.ok} ${loadMark}`;'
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
document.title = \"Kestrum edges draft \" + draft.ok;
const answer = await host.invoke(\"start_upload\", { request: { draftId: draft.result.id, title: \"big\", description: \"\", ttlSeconds: 3600, acknowledgeFindings: true } });
document.title = \"Kestrum edges upload \" + JSON.stringify(answer);"
start_program
wait_for "the draft" probe_has "title main Kestrum edges draft true"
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
