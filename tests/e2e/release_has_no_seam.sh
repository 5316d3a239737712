#!/usr/bin/env bash
# The shipped program carries none of the end-to-end seams: no environment variable that
# routes services, trusts a certificate or writes a probe, no automation a WebDriver could
# take the window over with, and no fake Discord SDK (only the Discord end-to-end program
# has one; the other end-to-end program keeps the shipped, SDK-less bridge). The end-to-end
# programs must carry what the release lacks, or this check would pass by looking for the
# wrong names.
# Usage: release_has_no_seam.sh RELEASE_BINARY E2E_BINARY E2E_DISCORD_BINARY
set -euo pipefail
release=$1
e2e=$2
e2e_discord=$3
seams=(KESTRUM_E2E_PROBE KESTRUM_E2E_SCREENSHOT KESTRUM_E2E_FOREIGN_URL KESTRUM_E2E_CA_FILE KESTRUM_E2E_SERVICE_PORT
       KESTRUM_E2E_PRIMARY_PORT
       KESTRUM_E2E_AUTOMATION webkit_web_context_set_automation_allowed automation-started create-web-view
       is-controlled-by-automation
       7kestrum3e2e)  # the mangled namespace of the seams
seams_present=(KESTRUM_E2E_PROBE 7kestrum3e2e webkit_web_context_set_automation_allowed is-controlled-by-automation)
fake_sdk=('"mode":"fake"' 11discord_sdk4fake)  # the fake's build information; its mangled namespace
absent_sdk=('"mode":"absent"')
status=0
has() { grep -qaF -- "$2" "$1"; }
lacks_all() {  # BINARY WHAT MARKERS...
  local binary=$1 what=$2; shift 2
  for marker in "$@"; do
    if has "$binary" "$marker"; then
      echo "FAIL: $what contains $marker" >&2
      status=1
    fi
  done
}
has_all() {  # BINARY WHAT MARKERS...
  local binary=$1 what=$2; shift 2
  for marker in "$@"; do
    if ! has "$binary" "$marker"; then
      echo "FAIL: $what lacks $marker; the check looks for the wrong names" >&2
      status=1
    fi
  done
}
lacks_all "$release" "the release program" "${seams[@]}" "${fake_sdk[@]}"
has_all "$release" "the release program" "${absent_sdk[@]}"
lacks_all "$e2e" "the end-to-end program" "${fake_sdk[@]}"
has_all "$e2e" "the end-to-end program" "${seams_present[@]}" "${absent_sdk[@]}"
has_all "$e2e_discord" "the Discord end-to-end program" "${seams_present[@]}" "${fake_sdk[@]}"
lacks_all "$e2e_discord" "the Discord end-to-end program" "${absent_sdk[@]}"
exit $status
