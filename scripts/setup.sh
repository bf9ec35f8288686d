#!/usr/bin/env bash
# Installs the Debian packages of the named areas (scripts/packages/<area>.txt), all areas
# when none is named, then the page's npm packages when the page is among them.
#   scripts/setup.sh                  everything the build and every test need
#   scripts/setup.sh core shell page-build   only what building and running need
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  lists=(scripts/packages/*.txt)
else
  lists=()
  for area in "$@"; do
    [ -f "scripts/packages/$area.txt" ] || { echo "setup: no package list scripts/packages/$area.txt" >&2; exit 2; }
    lists+=("scripts/packages/$area.txt")
  done
fi

packages=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \n' '\n' | sed '/^$/d' | sort -u)
# One dpkg-query for all of them: one run per package took seconds on every call.
installed=$(dpkg-query -W -f='${Package}\t${Status}\n' $packages 2>/dev/null | awk -F'\t' '$2 ~ / installed$/ {print $1}' || true)
missing=()
for p in $packages; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ " ${lists[*]} " == *" scripts/packages/page-build.txt "* ]] && [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi

# Packages the Linux tunnel tests unpack inside their own mount namespace and never
# install: each would take over the machine's resolver. systemd-resolved must be of the
# installed systemd's version, whose private library it uses.
if [[ " ${lists[*]} " == *" scripts/packages/linux.txt "* ]]; then
  debs=/var/cache/tarvexvpn-test/debs
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" mkdir -p "$debs"
  systemd_version=$(dpkg-query -W -f='${Version}' systemd)
  for wanted in "systemd-resolved=$systemd_version" resolvconf openresolv; do
    name=${wanted%%=*}
    version=${wanted#*=}
    [ "$version" = "$wanted" ] && version=
    ls "$debs/${name}_${version/:/%3a}"*.deb >/dev/null 2>&1 && continue
    echo "setup: downloading $name (unpacked by the Linux tunnel tests, never installed)"
    (cd "$debs" && { "${sudo_cmd[@]}" apt-get download -q "$wanted" 2>/dev/null ||
      { "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q && "${sudo_cmd[@]}" apt-get download -q "$wanted"; }; })
  done
fi
