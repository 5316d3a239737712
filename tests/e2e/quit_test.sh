#!/usr/bin/env bash
# The quit, whatever work runs, with the program on two CPUs: SIGTERM (a logout) while a
# large folder is scanned, and while an upload scans or packs it past the quit's bound,
# round after round: each run ends with status 0, nothing on its output of a crash or a
# sanitizer, and no archive left. Then a launch during
# the quit's wait (an upload whose answer never comes holds it the full bound): the new
# launch waits for the quitting process to end, then starts, grabs the shortcut and answers
# the tray.
# Run it through tests/tools/with-keyring.sh.
# Usage: quit_test.sh KESTRUM_E2E_BINARY FAKE_SERVICES STATUS_WATCHER [ROUNDS]
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

binary=$1
fake_services=$2
status_watcher=$3
rounds=${4:-6}
work=$(mktemp -d)
source "$(dirname "$0")/desktop_session.sh"
start_desktop
# A tray host, as a desktop with a tray has. Without one the indicator falls back to an icon
# of the toolkit's, whose set-up reads past the end of an array: harmless under the system's
# allocator, a crash under a sanitizer's.
"$status_watcher" >"$work/watcher" 2>&1 &
pids+=($!)
wait_for "the tray host" grep -q ready "$work/watcher"
drafts="$XDG_CACHE_HOME/com.ombrail.kestrum/drafts"

# Two of the CPUs this test may use: the crash at the exit showed on two and hid on four.
cpus=$(grep -oP '^Cpus_allowed_list:\s*\K.*' /proc/self/status)
pair=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
program=taskset
launch() { start_program -c "$pair" "$binary"; }

# A folder of 400 service logs, 185 MB, where every few lines carry a credential: long
# enough to scan and to pack that a quit lands during either, and the scan runs the
# scanner's expressions and gathers findings all along.
logs="$work/logs"
mkdir -p "$logs"
awk 'BEGIN {
  for (i = 0; i < 4400; i++) {
    printf "2026-12-18T09:%02d:%02d.%03dZ INFO api request id=%08x path=/v1/items/%d status=200 took=%dms\n",
      i % 60, i % 60, i % 1000, i * 2654435761 % 4294967296, i, i % 97
    if (i % 8 == 0) printf "  Authorization: Bearer eyJhbGciOi%08x.eyJzdWIiOi%08x.c2lnbmF0dXJl%08x\n", i, i * 7, i * 13
  }
}' >"$logs/service-000.log"
for i in $(seq 1 399); do cp "$logs/service-000.log" "$(printf '%s/service-%03d.log' "$logs" "$i")"; done

# SIGTERM, then the program must end with status 0 having run its quit, and its output must
# tell of no crash.
end_cleanly() {
  local what=$1 status=0 closed
  closed=$(count "closed ")
  kill -TERM "$app_pid"
  timeout 30 tail --pid="$app_pid" -f /dev/null || fail "$what: SIGTERM did not end the program"
  wait "$app_pid" || status=$?
  [ "$status" = 0 ] || fail "$what: SIGTERM ended the program with status $status"
  seen_at_least "closed " $((closed + 1)) || fail "$what: the program ended without its quit"
  if grep -qE 'Sanitizer|runtime error:|Unexpected opcode|malloc|double free|Segmentation' "$work/output"; then
    fail "$what: the output tells of a crash"
  fi
}

page_head='if (e2eLabel !== "main") return;
const host = window.kestrumHost;
const say = (text) => { document.title = `Kestrum quit ${text}`; };
// A title reaches the host with the next drawn frame, and only the last of a frame does.
const drawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));'

# --- 1. A quit while the folder is scanned.
during=0
for round in $(seq "$rounds"); do
  export KESTRUM_E2E_PAGE_SCRIPT="$page_head
const draft = await host.invoke(\"create_draft_from_paths\", { paths: [\"$logs\"] });
if (!draft.ok) { say(\"draft \" + JSON.stringify(draft)); return; }
say(\"scanning $round\");
await drawn();
const began = performance.now();
const report = await host.invoke(\"scan_draft\", { draftId: draft.result.id });
say(\"scanned $round \" + report.ok + \" in \" + Math.round(performance.now() - began) + \" ms\");"
  launch
  wait_for "the scan of round $round" probe_has "title main Kestrum quit scanning $round"
  end_cleanly "scan round $round"
  probe_has "Kestrum quit scanned $round" || during=$((during + 1))
done
# A machine so fast that every scan ended first would no longer test this.
[ "$during" -ge $(((rounds + 1) / 2)) ] || fail "only $during of $rounds quits came during the scan"
scans_during=$during

# --- 2. A quit during an upload whose scan or pack runs past the quit's bound (made 0 ms
# here: the program ends while they run). Odd rounds scan the folder again in the job, even
# rounds have the scanner off and are quit once the pack is writing its archive; no archive
# may be left either way.
start_fake_services "$fake_services" stall-uploads
export KESTRUM_E2E_QUIT_BOUND_MS=0
during=0
for round in $(seq "$rounds"); do
  scanner=$([ $((round % 2)) = 1 ] && echo true || echo false)
  export KESTRUM_E2E_PAGE_SCRIPT="$page_head
const settings = { locale: \"fr\", theme: \"system\", shortcut: \"CommandOrControl+Shift+Space\", scannerEnabled: $scanner,
  scanArchives: false, historyRetentionDays: 90, copyLinkAfterUpload: true };
const saved = await host.invoke(\"save_settings\", { settings });
if (!saved.ok) { say(\"settings \" + JSON.stringify(saved)); return; }
host.listen(\"upload-progress\", () => say(\"sending $round\"));
const draft = await host.invoke(\"create_draft_from_paths\", { paths: [\"$logs\"] });
if (!draft.ok) { say(\"draft \" + JSON.stringify(draft)); return; }
say(\"uploading $round\");
await drawn();
const answer = await host.invoke(\"start_upload\", { request: { draftId: draft.result.id, title: \"logs\", description: \"\", ttlSeconds: 3600, acknowledgeFindings: true } });
say(\"answered $round \" + JSON.stringify(answer));"
  launch
  if [ "$scanner" = true ]; then
    wait_for "the upload of round $round" probe_has "title main Kestrum quit uploading $round"
  else
    wait_for "the pack of round $round" compgen -G "$drafts/*/logs.zip"
  fi
  end_cleanly "upload round $round (scanner $scanner)"
  probe_has "Kestrum quit sending $round" || during=$((during + 1))
  [ -z "$(find "$drafts" -type f)" ] || fail "upload round $round: an archive outlived the program: $(find "$drafts")"
done
[ "$during" -ge $(((rounds + 1) / 2)) ] || fail "only $during of $rounds quits came before the upload's bytes"
uploads_during=$during
unset KESTRUM_E2E_QUIT_BOUND_MS
exec 4>&-  # the fake services end
rm -f "$work/services.in" "$work/port"

# --- 3. A launch during the quit's wait: a GoFile upload whose body went out whole is not
# cancelled, and GoFile holds its answer until the test lets the fake services end, so the
# quit waits (with a bound longer than the test's) until then, however slowly the new launch
# comes up.
start_fake_services "$fake_services" hold-answers
export KESTRUM_E2E_QUIT_BOUND_MS=120000
export KESTRUM_E2E_PAGE_SCRIPT="$page_head
host.listen(\"upload-progress\", (p) => { if (p.bytesSent === p.totalBytes) say(\"sent whole\"); });
const draft = await host.invoke(\"create_draft_from_text\", { text: \"notes for the quit\", suggestedName: null });
if (!draft.ok) { say(\"draft \" + JSON.stringify(draft)); return; }
const answer = await host.invoke(\"start_upload\", { request: { draftId: draft.result.id, title: \"notes\", description: \"\", ttlSeconds: 3600, acknowledgeFindings: true } });
say(\"answered \" + JSON.stringify(answer));"
launch
quitting_pid=$app_pid
wait_for "the whole body sent" probe_has "title main Kestrum quit sent whole"
grabs=$(count "shortcut-registered")
kill -TERM "$quitting_pid"
wait_for "the quitting program's loop to end" probe_has "loop-ended"
unset KESTRUM_E2E_PAGE_SCRIPT KESTRUM_E2E_QUIT_BOUND_MS
starts=$(count "started ")
"$program" -c "$pair" "$binary" >>"$work/output" 2>&1 4>&- &
app_pid=$!
pids+=("$app_pid")
waiting_or_started() { probe_has "waiting-for-earlier-instance" || seen_at_least "started " $((starts + 1)); }
wait_for "the new launch" waiting_or_started
running "$quitting_pid" || fail "the quit did not wait for the upload"
[ "$(count "started ")" = "$starts" ] || fail "a second instance started beside the quitting one"
probe_has "waiting-for-earlier-instance" || fail "the new launch did not wait for the quitting instance"
exec 4>&-  # GoFile answers at last: the upload ends, and with it the quitting program
wait_for "the new instance's start" seen_at_least "started " $((starts + 1))
running "$quitting_pid" && fail "a second instance started beside the quitting one: $(ps -o pid,args --ppid $$)"
status=0
wait "$quitting_pid" || status=$?
[ "$status" = 0 ] || fail "the quit during the upload ended with status $status"
probe_has "closed settled" || fail "the quitting program did not wait for its upload"
wait_for "the new instance's shortcut" seen_at_least "shortcut-registered" $((grabs + 1))
quit_from_tray "$app_pid" 15
echo "quit test passed: $scans_during of $rounds quits during a scan, $uploads_during during an upload's scan or pack (CPUs $pair of $cpus)"
