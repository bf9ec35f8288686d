#!/usr/bin/env bash
# Refreshes the README's screenshots from the page's browser tests (which write their
# screenshots to artifacts/ui-screens/). Run after a change to the look.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd ui && npm run test:e2e)
for name in signin-en dashboard-connected server-list settings dashboard-ar server-list-ar settings-ar; do
  cp "artifacts/ui-screens/$name.png" "docs/$name.png"
done
# The connected application comes from the end-to-end test (root, test preset).
if [ -f artifacts/e2e-connected.png ]; then
  cp artifacts/e2e-connected.png docs/app-connected.png
fi
# The demo, connected through its WireGuard server (./scripts/run.sh without a display).
if [ -f artifacts/demo-connected.png ]; then
  cp artifacts/demo-connected.png docs/demo-connected.png
fi
echo "docs/: screenshots refreshed"
