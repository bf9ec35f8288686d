#!/usr/bin/env bash
# Makes every bundle icon from icon.svg: PNG sizes, icon.icns, icon.ico, and the raw
# 32 x 32 RGBA pixels (4096 bytes) that the program compiles in as its window and tray icon.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() { rsvg-convert -w "$1" -h "$1" icon.svg -o "$2"; }

png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
for s in 16 24 48 64 256 512 1024; do png "$s" "$tmp/$s.png"; done

convert "$tmp/16.png" "$tmp/24.png" 32x32.png "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" icon.ico
convert 32x32.png -depth 8 rgba:32x32.rgba
test "$(stat -c %s 32x32.rgba)" -eq 4096

# ICNS: "icns", total length, then (type, length, PNG) entries, all lengths big-endian.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [("icp4", "16"), ("icp5", "32x32"), ("icp6", "64"), ("ic07", "128x128"),
           ("ic08", "256"), ("ic09", "512"), ("ic10", "1024")]
body = b""
for kind, name in entries:
    path = f"{name}.png" if "x" in name else f"{tmp}/{name}.png"
    data = open(path, "rb").read()
    body += kind.encode() + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
echo "icons: done"
