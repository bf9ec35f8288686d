#!/usr/bin/env bash
# Installs the .deb into a throwaway copy of this system, starts the application there under
# Xvfb, checks the helper and the polkit action, purges the package and checks that nothing
# of it is left.
#
# The throwaway system is an overlay over / inside a private mount namespace: everything the
# package manager writes lands in a tmpfs that disappears with the namespace, and the
# machine's own files never change. The network namespace is the machine's: only apt may use
# it, to fetch a dependency the machine lacks.
#   tests/package/install_remove_test.sh <folder holding tarvexvpn_*.deb>
set -euo pipefail
folder=${1:?usage: install_remove_test.sh <folder holding tarvexvpn_*.deb>}
deb=$(ls -t "$folder"/tarvexvpn_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  echo "SKIPPED: no tarvexvpn_*.deb in $folder (build it with ./scripts/package.sh)"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the throwaway system (overlay over / in a mount namespace) needs root"
  exit 0
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
here=$(cd "$(dirname "$0")" && pwd)
start=$(date +%s)
exec unshare --mount --fork -- bash "$here/in_throwaway_system.sh" "$deb" "$start"
