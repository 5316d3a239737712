#!/usr/bin/env bash
# The main road in the real program, driven through WebKit's own WebDriver on a virtual
# display: a text with a planted token pasted from the real clipboard, its finding
# acknowledged, the drop service answering 503 so the upload falls back to a fake GoFile
# (both on loopback TLS), the link and the fallback notice, the row in History and its
# remote copy deleted, the language changed and kept after a restart. A picture of each
# step goes to ARTIFACT_DIR. Run it through tests/tools/with-keyring.sh (a private bus with
# a real keyring for GoFile's guest token).
# Usage: main_road_test.sh KESTRUM_E2E_BINARY FAKE_SERVICES ARTIFACT_DIR
set -euo pipefail

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  echo "run this test through tests/tools/with-keyring.sh" >&2
  exit 2
fi

program=$1
fake_services=$2
artifacts=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png
source "$here/desktop_session.sh"
start_desktop
start_fake_services "$fake_services"
# WebKitWebDriver starts the program with this set: its main view is then the session's.
export KESTRUM_E2E_AUTOMATION=1

timeout --kill-after=10 150 node "$here/main_road.mjs" "$program" "$artifacts" "$work" || fail "the main road (exit $?)"
echo "main road passed; pictures in $artifacts"
