#!/usr/bin/env bash
# The Discord page in the real program, on a virtual display and a private session bus with
# a real keyring (run it through tests/tools/with-keyring.sh):
#   unavailable  the build without the Discord SDK: its Discord commands answer
#                DISCORD_SDK_UNAVAILABLE and the Discord page shows the unavailable view;
#   journey      the build over the bridge's fake SDK, worked through the window: connect,
#                search and star a scripted friend, send a pasted text inline to one friend
#                and a file dragged in from another program to another, uploaded to the fake
#                GoFile on loopback TLS; both in the Discord send history.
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
source "$here/desktop_session.sh"
start_desktop
export KESTRUM_E2E_SHOTS="$artifacts"
database="$XDG_DATA_HOME/com.ombrail.kestrum/kestrum.sqlite3"
# The pictures of the last run only.
rm -f "$artifacts"/*.png
page_failed() { probe_has "title main Kestrum e2e discord failed"; }
step() {  # WHAT TEXT: a step of the page's script, failing as soon as the script does
  local what=$1 text=$2
  for _ in $(seq 600); do
    probe_has "title main Kestrum e2e discord $text" && return 0
    page_failed && fail "the page's script failed before $what: $(grep -F 'discord failed' "$work/probe")"
    sleep 0.05
  done
  fail "timed out waiting for $what"
}

if [ "$mode" = unavailable ]; then
  KESTRUM_E2E_PAGE_SCRIPT="$(cat "$here/discord_unavailable.js")"
  export KESTRUM_E2E_PAGE_SCRIPT
  "$program" >"$work/output" 2>&1 &
  pids+=($!)
  step "the status" "status ok=true available=false state=sdkUnavailable message=Discord Social SDK indisponible dans cet environnement"
  unavailable=DISCORD_SDK_UNAVAILABLE
  # A sign-in is refused as unavailable; what needs a connection finds none, and nothing
  # reaches the absent SDK.
  none='{"friendsList":false,"directTextMessages":false,"directAttachments":false,"messageHistory":false,"presence":false}'
  step "the commands' answers" "commands discord_connect=$unavailable discord_get_current_user=ok:null discord_list_friends=ok:[] discord_refresh_friends=DISCORD_NOT_CONNECTED discord_get_capabilities=ok:$none discord_send_text=DISCORD_NOT_CONNECTED send_drop_to_discord_friend=DISCORD_RECIPIENT_NOT_FOUND discord_open_social_settings=DISCORD_NATIVE_ERROR discord_disconnect=DISCORD_NATIVE_ERROR sends=[]"
  step "the unavailable view" "page unavailable"
  test -s "$artifacts/main-discord-unavailable.png" || fail "no picture of the unavailable view"
  [ "$(sqlite3 "$database" 'SELECT count(*) FROM discord_sends')" = 0 ] || fail "a send was recorded"
  echo "Discord unavailable test passed; pictures in $artifacts"
  exit 0
fi

# Fake GoFile on the loopback interface; it serves until this script's end closes its input.
mkfifo "$work/services.in"
"$fake_services" "$work/ca.pem" "$work/port" <"$work/services.in" >"$work/services.log" 2>&1 &
pids+=($!)
exec 4>"$work/services.in"
wait_for "the fake services" test -s "$work/port"
export KESTRUM_E2E_CA_FILE="$work/ca.pem" KESTRUM_E2E_SERVICE_PORT="$(cat "$work/port")"
export KESTRUM_DISCORD_APPLICATION_ID=1234567890
# The fake SDK writes each direct message it is given here.
export KESTRUM_E2E_DISCORD_SENDS="$work/sends"
# The text a user copied elsewhere, and the file they will drag in.
printf 'see you at five' | xclip -i -selection clipboard
file="$work/quarterly report.txt"
printf 'quarterly numbers\n%.0s' $(seq 200) >"$file"
KESTRUM_E2E_PAGE_SCRIPT="const e2eFileName = \"$(basename "$file")\";
$(cat "$here/discord_journey.js")"
export KESTRUM_E2E_PAGE_SCRIPT
"$program" >"$work/output" 2>&1 &
pids+=($!)
step "the connection and the friends" "connected friends Atlas,Birch,Dune,Cedar"
step "the search" "search Birch"
step "the favourite" "favourite Birch count=1"
step "the text sent inline" "text sent snippet.txt; waiting for the file at "

# The file dragged from another program onto the page's drop area becomes its drop.
wait_for "the picture of the text sent" probe_has "shot $artifacts/main-discord-text-sent.png"
read -r area_x area_y < <(grep -oP 'waiting for the file at \K\d+,\d+' "$work/probe" | tr , ' ')
"$drag_source" "$file" &
pids+=($!)
wait_for "the drag source" xdotool search --onlyvisible --name "kestrum drag source"
eval "$(xdotool search --onlyvisible --name '^Kestrum$' getwindowgeometry --shell | head -5)"
target_x=$((X + area_x)) target_y=$((Y + area_y))
xdotool mousemove 50 50 mousedown 1
for step in 80 160 300; do xdotool mousemove "$step" "$((step + 40))"; done
xdotool mousemove "$((target_x - 1))" "$((target_y - 1))"
wait_for "the drop target" xdotool mousemove "$target_x" "$target_y"
xdotool mouseup 1
step "the file sent through GoFile" "file sent toast=Ombrail Drop était indisponible : le lien a été créé avec GoFile."
step "the send history" "history Birch:text:sent:null,Cedar:file:sent:gofile"
# What reached Discord: the text itself for Birch, the link to the fake GoFile for Cedar.
wait_for "the two messages at the SDK" test "$(wc -l <"$work/sends" 2>/dev/null)" = 2
grep -qxF '1002,Shared `snippet.txt` via Kestrum\n\n```text\nsee you at five\n```' "$work/sends" || fail "Birch was sent [$(grep '^1002,' "$work/sends")]"
[ "$(sqlite3 "$database" "SELECT service || ':' || remote_id FROM history")" = gofile:e2e-content-id ] \
  || fail "no GoFile history row for the file"
grep -qE '^1003,.*https://[^ ]+/d/e2eShare' "$work/sends" || fail "Cedar was not sent the link: [$(grep '^1003,' "$work/sends")]"
rows=$(sqlite3 "$database" "SELECT recipient_display_name || ':' || content_kind || ':' || status || ':' || message_id FROM discord_sends ORDER BY 1")
[ "$rows" = $'Birch:text:sent:1\nCedar:file:sent:2' ] || fail "the send history holds [$rows]"
for picture in connect friends search favourite text-sent file-sent; do
  test -s "$artifacts/main-discord-$picture.png" || fail "no picture of $picture"
done
echo "messages at the SDK:"; cat "$work/sends"
echo "Discord journey test passed; pictures in $artifacts"
