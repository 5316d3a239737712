#!/usr/bin/env bash
# The shipped program carries none of the end-to-end seams: no environment variable that
# routes services, trusts a certificate or writes a probe, and no automation a WebDriver
# could take the window over with. The end-to-end program must
# carry them, or this check would pass by looking for the wrong names.
# Usage: release_has_no_seam.sh RELEASE_BINARY E2E_BINARY
set -euo pipefail
release=$1
e2e=$2
markers=(KESTRUM_E2E_PROBE KESTRUM_E2E_SCREENSHOT KESTRUM_E2E_FOREIGN_URL KESTRUM_E2E_CA_FILE KESTRUM_E2E_SERVICE_PORT
         KESTRUM_E2E_AUTOMATION webkit_web_context_set_automation_allowed automation-started create-web-view
         is-controlled-by-automation
         7kestrum3e2e)  # the mangled namespace of the seams
status=0
for marker in "${markers[@]}"; do
  if grep -qaF -- "$marker" "$release"; then
    echo "FAIL: the release program contains $marker" >&2
    status=1
  fi
done
for marker in KESTRUM_E2E_PROBE 7kestrum3e2e webkit_web_context_set_automation_allowed is-controlled-by-automation; do
  if ! grep -qaF -- "$marker" "$e2e"; then
    echo "FAIL: the end-to-end program lacks $marker; the check looks for the wrong names" >&2
    status=1
  fi
done
exit $status
