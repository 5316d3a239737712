#!/usr/bin/env bash
# Installs everything the build and the tests need; does nothing when all is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libre2-dev libzip-dev libsqlite3-dev
  libcurl4-openssl-dev libssl-dev libicu-dev libsecret-1-dev libcpp-httplib-dev
  ca-certificates zip unzip sqlite3 curl time
  dbus dbus-bin gnome-keyring locales
  zlib1g-dev libdeflate-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev libbrotli-dev
  brotli xvfb xauth xdotool x11-utils dbus-x11 at-spi2-core xclip
  chromium fonts-dejavu-core webkit2gtk-driver
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# A locale with a decimal comma, so tests can show that JSON numbers ignore the process locale.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
    $sudo localedef -i fr_FR -f UTF-8 fr_FR.UTF-8
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js comes with the machine; a machine without it gets Debian's.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

# The page's packages, exactly as package-lock.json pins them; again only when the lock changed.
ensure_page_packages() {
  local frontend lock_sum
  frontend="$(cd "$(dirname "$0")/../frontend" && pwd)"
  lock_sum="$(sha256sum "$frontend/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$frontend/node_modules/.kestrum-lock" 2>/dev/null)" != "$lock_sum" ]; then
    (cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$frontend/node_modules/.kestrum-lock"
  fi
}

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
ensure_locale
ensure_page_packages
