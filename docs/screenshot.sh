#!/usr/bin/env bash
# Starts the application in its own Xvfb with a session bus, waits, saves the screen as a PNG
# and ends the application.
#   docs/screenshot.sh <tarvexvpn binary> <output.png> [seconds to wait, default 8]
set -euo pipefail
binary=$1
output=$2
wait_s=${3:-8}
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")

inner=$(mktemp /tmp/tarvexvpn-shot-XXXXXX.sh)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<INNER
"$binary" &
app=\$!
sleep "$wait_s"
import -window root "$output"
kill \$app 2>/dev/null || true
INNER
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$inner" 2>/dev/null
echo "screenshot: $output"
