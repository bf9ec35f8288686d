#!/usr/bin/env bash
# Builds the Debian package build-package/tarvexvpn_<version>_<arch>.deb and checks it:
# the desktop entry and the metainfo validate, and lintian reports no errors (its full
# report goes to artifacts/lintian.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh core shell page-build packaging
cmake --workflow --preset package
deb=$(ls -t build-package/tarvexvpn_*.deb | head -n 1)

desktop-file-validate packaging/linux/com.tarvexvpn.app.desktop
appstreamcli validate --no-net --no-color packaging/linux/com.tarvexvpn.app.metainfo.xml
if [ -f packaging/linux/sudoers ]; then
  visudo -cf packaging/linux/sudoers
fi
mkdir -p artifacts
lintian --no-tag-display-limit --info "$deb" >artifacts/lintian.txt 2>&1 || true
cat artifacts/lintian.txt
if grep -q '^E: ' artifacts/lintian.txt; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
echo "package: $deb"
