#!/usr/bin/env bash
# Runs a test binary against a real gnome-keyring-daemon on a private D-Bus
# session bus: a throwaway home and data folder, a fresh keyring unlocked with
# a random password given on standard input, and no display. Nothing touches
# the user's own keyring; the daemon ends with the session bus.
set -euo pipefail

binary="$1"
shift
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/run"
export TAL_MOSK_PRIVATE_KEYRING=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
dbus-run-session -- bash -c '
  printf "%s" "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  shift
  exec "$@"
' keyring "$password" "$binary" "$@"
