#!/bin/sh
# Renders the logo's SVG source to the 1024 × 1024 PNG the page shows as "/logo.png".
# Needs rsvg-convert (Debian package librsvg2-bin).
set -eu
cd "$(dirname "$0")/.."
rsvg-convert --width 1024 --height 1024 --format png --output public/logo.png logo/logo.svg
echo "wrote public/logo.png"
