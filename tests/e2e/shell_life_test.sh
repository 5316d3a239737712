#!/usr/bin/env bash
# The real program's life on a virtual display, a private session bus and a real keyring:
# a web process that is killed is replaced and both windows show their page again (the
# shortcut then shows quick-drop with its page); SIGINT, SIGHUP and SIGTERM (a logout) end
# the program as the tray's Quit does, SIGTERM during an upload included (the upload is
# cancelled and its temporary archive removed); a web process busy in a script does not
# outlive the program.
# Run it through tests/tools/with-keyring.sh.
# Usage: shell_life_test.sh KESTRUM_E2E_BINARY FAKE_SERVICES
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

program=$1
fake_services=$2
work=$(mktemp -d)
source "$(dirname "$0")/desktop_session.sh"
start_desktop
drafts="$XDG_CACHE_HOME/com.ombrail.kestrum/drafts"
# Sends SIGNAL to the program, which must then end with status 0 within BOUND seconds,
# having waited for its uploads. Sets quit_ms.
end_by_signal() {
  local signal=$1 bound=$2 start status=0 closed
  closed=$(count "closed settled")
  start=$(date +%s%N)
  kill "-$signal" "$app_pid"
  timeout "$bound" tail --pid="$app_pid" -f /dev/null || fail "SIG$signal did not end the program within $bound s"
  wait "$app_pid" || status=$?
  quit_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 0 ] || fail "SIG$signal ended the program with status $status"
  seen_at_least "closed settled" $((closed + 1)) || fail "SIG$signal did not run the quit"
}

# The program's web processes: its descendants named WebKitWebProcess.
web_processes() {
  local child
  for child in $(pgrep -P "$1" || true); do
    case "$(cat "/proc/$child/comm" 2>/dev/null)" in WebKitWebProc*) echo "$child" ;; esac
    web_processes "$child"
  done
}
# Whether PID has used at least TICKS clock ticks of processor time.
used_ticks() {
  local fields
  fields=$(sed -E 's/^.*\) //' "/proc/$1/stat") || return 1
  [ $(($(cut -d' ' -f12 <<<"$fields") + $(cut -d' ' -f13 <<<"$fields"))) -ge "$2" ]
}

# --- 1. The web process killed: both pages come back and answer, quick-drop shows its page.
export KESTRUM_E2E_PAGE_SCRIPT='const host = window.kestrumHost;
const boot = await host.invoke("get_bootstrap", {});
const mark = Math.random().toString(36).slice(2);
document.title = `Kestrum life ${e2eLabel} ready ${boot.ok} ${mark}`;
while (document.visibilityState !== "visible") await new Promise((resolve) => setTimeout(resolve, 50));
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const again = await host.invoke("get_bootstrap", {});
document.title = `Kestrum life ${e2eLabel} drawn ${again.ok} ${mark}`;'
start_program
wait_for "main's page" probe_has "title main Kestrum life main drawn true"
wait_for "quick-drop's page" probe_has "title quick-drop Kestrum life quick-drop ready true"
web=$(web_processes "$app_pid")
[ -n "$web" ] || fail "no web process under the program: $(ps -ef --forest)"
kill -KILL $web
wait_for "the web process's end seen" probe_has "web-process-terminated main"
wait_for "main's page again" seen_at_least "title main Kestrum life main drawn true" 2
wait_for "quick-drop's page again" seen_at_least "title quick-drop Kestrum life quick-drop ready true" 2
show_quick_drop_by_shortcut
wait_for "quick-drop showing its page" probe_has "title quick-drop Kestrum life quick-drop drawn true"
alive || fail "the program ended with its web process"
for pid in $web; do running "$pid" && fail "the killed web process $pid still runs"; done
# An interrupt (Ctrl+C in a terminal) is a quit.
end_by_signal INT 20

# --- 2. A web process busy in a script ends with the program; a hang-up is a quit.
export KESTRUM_E2E_PAGE_SCRIPT='if (e2eLabel !== "main") return;
document.title = "Kestrum life busy";
// The title reaches the host with the next drawn frame, then the script runs on for good.
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
await window.kestrumHost.invoke("get_bootstrap", {});
setTimeout(() => { for (;;) {} }, 0);'
start_program
wait_for "the busy page" probe_has "title main Kestrum life busy"
web=$(web_processes "$app_pid")
[ -n "$web" ] || fail "no web process under the program"
busy=""
for _ in $(seq 600); do
  for pid in $web; do
    # A second of processor time: the script's loop runs.
    if used_ticks "$pid" 100; then busy=$pid; fi
  done
  [ -n "$busy" ] && break
  sleep 0.05
done
[ -n "$busy" ] || fail "no web process got busy"
end_by_signal HUP 20
wait_for "the busy web process's end" ended "$busy"
for pid in $web; do running "$pid" && fail "the web process $pid outlived the program: $(ps -o pid,stat,rss,cmd -p "$pid")"; done

# --- 3. A logout during an upload: the job is cancelled, its temporary archive removed, and
# the program exits 0 within the quit's bound.
start_fake_services "$fake_services" stall-uploads
folder="$work/to-share"
mkdir -p "$folder"
head -c $((16 * 1024 * 1024)) /dev/urandom >"$folder/random.bin"
echo "notes" >"$folder/notes.txt"
export KESTRUM_E2E_PAGE_SCRIPT="if (e2eLabel !== \"main\") return;
const host = window.kestrumHost;
host.listen(\"upload-progress\", (p) => { if (p.bytesSent > 0) document.title = \"Kestrum life sending \" + p.stage; });
const draft = await host.invoke(\"create_draft_from_paths\", { paths: [\"$folder\"] });
if (!draft.ok) { document.title = \"Kestrum life draft \" + JSON.stringify(draft); return; }
const answer = await host.invoke(\"start_upload\", { request: { draftId: draft.result.id, title: \"big\", description: \"\", ttlSeconds: 3600, acknowledgeFindings: true } });
document.title = \"Kestrum life upload \" + JSON.stringify(answer);"
start_program
wait_for "bytes sent" probe_has "title main Kestrum life sending uploading"
ls "$drafts"/*/*.zip >/dev/null 2>&1 || fail "no temporary archive while the upload runs: $(find "$drafts")"
end_by_signal TERM 10
[ "$quit_ms" -lt 5000 ] || fail "the quit took $quit_ms ms"
[ -z "$(ls -A "$drafts")" ] || fail "the drafts folder still holds: $(find "$drafts")"
[ "$(sqlite3 "$XDG_DATA_HOME/com.ombrail.kestrum/kestrum.sqlite3" 'SELECT count(*) FROM history')" = 0 ] \
  || fail "a history row for a cancelled upload"
echo "shell life test passed (SIGTERM during an upload: $quit_ms ms)"
