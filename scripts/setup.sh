#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the studio
# needs. Idempotent: apt-get runs only when a package is missing, and
# `apt-get update` only then too.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  libsqlite3-dev nlohmann-json3-dev libicu-dev libpcre2-dev libssl-dev
  libfmt-dev libspdlog-dev
  libcpp-httplib-dev libbrotli-dev libmagic-dev libcurl4-openssl-dev libzip-dev
  libsecret-1-dev gnome-keyring dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 chromium epubcheck python3-docx pandoc
  # The desktop file dialogs, and fonts for the target scripts the studio
  # checks (Myanmar and Thai among Noto's core set): without them every
  # Burmese letter is an empty box.
  zenity fonts-noto-core
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

# The front end's toolchain: any Node.js already on the machine is kept (it
# may come from another source than Debian); otherwise Debian's is installed.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
