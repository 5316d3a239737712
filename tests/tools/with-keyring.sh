#!/usr/bin/env bash
# Runs a test program against a real Secret Service: a private session bus with a
# gnome-keyring daemon whose login keyring is created and unlocked with a throwaway password.
# It fails (never skips) when the daemon cannot be started, and it cannot hang: the daemon's
# start and the test program are both bounded.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 test-program [args...]" >&2; exit 2; }

if [ -z "${KESTRUM_KEYRING_INSIDE:-}" ]; then
  export KESTRUM_KEYRING_INSIDE=1
  # No unlock prompt can ever be shown (and waited on): a locked keyring stays locked.
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    # A daemon that ignores the request is not waited for.
    for _ in $(seq 1 50); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Keyring files and sockets stay inside the scratch folder, never in the user's own keyring.
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

printf '%s' "kestrum-throwaway-$$" |
  gnome-keyring-daemon --unlock --components=secrets --foreground >"$scratch/keyring.out" 2>"$scratch/keyring.err" &
daemon=$!

# The daemon claims the Secret Service name on the bus once it is ready. The test must not
# start before: its first call would make the bus start another daemon, without a keyring.
ready=""
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    ready=1
    break
  fi
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with-keyring: gnome-keyring-daemon did not provide the Secret Service" >&2
  cat "$scratch/keyring.err" >&2 || true
  exit 1
fi

status=0
timeout --kill-after=10 300 "$@" || status=$?
[ "$status" -ne 124 ] || echo "with-keyring: $1 did not finish within 300 s" >&2
exit $status
