#!/usr/bin/env bash
# The Discord page in the real program, on a virtual display and a private session bus with
# a real keyring (run it through tests/tools/with-keyring.sh), driven through its main
# window by WebDriver (discord_journeys.mjs):
#   unavailable  the build without the Discord SDK: its Discord commands' answers and the
#                Discord page's unavailable view;
#   journey      the build over the bridge's fake SDK: connect, search and star a scripted
#                friend, send a pasted text inline to one friend and a file dragged in from
#                another program to another, uploaded to the fake GoFile on loopback TLS;
#                both in the Discord send history. Here the test also reads what reached the
#                fake SDK and the database.
# Pictures of each step are kept in ARTIFACT_DIR.
# Usage: discord_test.sh unavailable KESTRUM_E2E_BINARY ARTIFACT_DIR
#        discord_test.sh journey KESTRUM_E2E_DISCORD_BINARY FAKE_SERVICES DRAG_SOURCE ARTIFACT_DIR
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

mode=$1
program=$2
if [ "$mode" = journey ]; then
  fake_services=$3
  drag_source=$4
  artifacts=$5
else
  artifacts=$3
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png  # the pictures of the last run only
source "$here/desktop_session.sh"
start_desktop
export KESTRUM_E2E_AUTOMATION=1
database="$XDG_DATA_HOME/com.ombrail.kestrum/kestrum.sqlite3"

if [ "$mode" = unavailable ]; then
  timeout --kill-after=10 150 node "$here/discord_journeys.mjs" unavailable "$program" "$artifacts" "$work" \
    || fail "the journey failed"
  [ "$(sqlite3 "$database" 'SELECT count(*) FROM discord_sends')" = 0 ] || fail "a send was recorded"
  echo "Discord unavailable test passed; pictures in $artifacts"
  exit 0
fi

start_fake_services "$fake_services"
export KESTRUM_DISCORD_APPLICATION_ID=1234567890
# The fake SDK writes each direct message it is given here.
export KESTRUM_E2E_DISCORD_SENDS="$work/sends"
# The file a user drags in.
file="$work/quarterly report.txt"
printf 'quarterly numbers\n%.0s' $(seq 200) >"$file"
timeout --kill-after=10 220 node "$here/discord_journeys.mjs" journey "$program" "$artifacts" "$work" "$file" \
  "$drag_source" \
  || fail "the journey failed"

# What reached Discord: the text itself for Birch, the link to the fake GoFile for Cedar.
wait_for "the two messages at the SDK" test "$(wc -l <"$work/sends" 2>/dev/null)" = 2
grep -qxF '1002,Shared `snippet.txt` via Kestrum\n\n```text\nsee you at five\n```' "$work/sends" \
  || fail "Birch was sent [$(grep '^1002,' "$work/sends")]"
grep -qE '^1003,Shared `quarterly report.txt` via Kestrum\\n3600 bytes\\nhttps://[^ ]+/d/e2eShare$' "$work/sends" \
  || fail "Cedar was not sent the link: [$(grep '^1003,' "$work/sends")]"
[ "$(sqlite3 "$database" "SELECT service || ':' || remote_id FROM history")" = gofile:e2e-content-id ] \
  || fail "no GoFile history row for the file"
rows=$(sqlite3 "$database" "SELECT recipient_display_name || ':' || content_kind || ':' || status || ':' || message_id
                            FROM discord_sends ORDER BY 1")
[ "$rows" = $'Birch:text:sent:1\nCedar:file:sent:2' ] || fail "the send history holds [$rows]"
# The file went to the drop service first (its fake answers 503), then to GoFile.
grep -q '^primary ' "$work/services.log" || fail "the drop service was not tried"
grep -q '^request POST /' "$work/services.log" || fail "the fake GoFile received no upload"
echo "Discord journey test passed; pictures in $artifacts"
