#!/usr/bin/env bash
# Installs everything the build and the tests need; does nothing when all is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libre2-dev libzip-dev libsqlite3-dev
  libcurl4-openssl-dev libssl-dev libicu-dev libsecret-1-dev libcpp-httplib-dev
  ca-certificates zip unzip sqlite3 curl
  dbus dbus-bin gnome-keyring locales
  zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev libbrotli-dev
  brotli xvfb xauth xdotool x11-utils dbus-x11 at-spi2-core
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
if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_locale
