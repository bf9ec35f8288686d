#!/usr/bin/env bash
# Assembles "Tarvex VPN.app" from a build:
#   Contents/MacOS/<program>                     the application
#   Contents/Resources/resources/boringtun       the userspace WireGuard daemon, where the
#                                                program looks for it (../Resources/resources
#                                                next to its own directory)
#   Contents/Resources/icon.icns                 made from icons/ with png2icns (icnsutils)
#   Contents/Info.plist, Contents/PkgInfo        identity from the build's configuration
#
# usage: make-bundle.sh --program FILE --daemon FILE --config BUILD/generated/app/config/build_config.hpp
#                       [--icons DIR] --out DIR
# Signing and notarisation happen afterwards, on a Mac (see README.md here).
set -euo pipefail

bundle_name="Tarvex VPN"
# The highest macOS release that introduced an API the shell needs without a fallback
# (the script message handler with replies and WKContentWorld).
minimum_macos="11.0"

here=$(cd "$(dirname "$0")" && pwd)
icons="$here/../../icons"
program="" daemon="" config="" out=""

die() { echo "make-bundle: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=${2:-}; shift 2 ;;
    --daemon) daemon=${2:-}; shift 2 ;;
    --config) config=${2:-}; shift 2 ;;
    --icons) icons=${2:-}; shift 2 ;;
    --out) out=${2:-}; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done

[ -n "$program" ] && [ -f "$program" ] || die "no program file (--program)"
[ -n "$daemon" ] && [ -f "$daemon" ] || die "no daemon file (--daemon)"
[ -n "$config" ] && [ -f "$config" ] || die "no build configuration header (--config)"
[ -n "$out" ] || die "no output directory (--out)"
for png in 32x32.png 128x128.png 128x128@2x.png; do
  [ -f "$icons/$png" ] || die "missing icon $icons/$png"
done
command -v png2icns >/dev/null || die "png2icns not found (Debian package icnsutils)"
command -v python3 >/dev/null || die "python3 not found"

# One text constant of the build's configuration header.
config_value() {
  sed -n "s/^inline constexpr char $1\[\] = \"\(.*\)\";\$/\1/p" "$config"
}
product_name=$(config_value product_name)
version=$(config_value version)
identifier=$(config_value identifier)
[ -n "$product_name" ] && [ -n "$version" ] && [ -n "$identifier" ] \
  || die "$config lacks product_name, version or identifier"
executable=$(basename "$program")

app="$out/$bundle_name.app"
rm -rf "$app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources/resources"
install -m 0755 "$program" "$app/Contents/MacOS/$executable"
install -m 0755 "$daemon" "$app/Contents/Resources/resources/boringtun"
png2icns "$app/Contents/Resources/icon.icns" "$icons/32x32.png" "$icons/128x128.png" "$icons/128x128@2x.png" >/dev/null \
  || die "png2icns failed"
printf 'APPL????' > "$app/Contents/PkgInfo"

python3 - "$app/Contents/Info.plist" "$product_name" "$version" "$identifier" "$executable" "$minimum_macos" <<'PY'
import plistlib, sys
path, name, version, identifier, executable, minimum = sys.argv[1:]
info = {
    "CFBundleDevelopmentRegion": "en",
    "CFBundleExecutable": executable,
    "CFBundleIconFile": "icon.icns",
    "CFBundleIdentifier": identifier,
    "CFBundleInfoDictionaryVersion": "6.0",
    "CFBundleName": name,
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": version,
    "CFBundleVersion": version,
    "LSMinimumSystemVersion": minimum,
    "NSHighResolutionCapable": True,
}
with open(path, "wb") as f:
    plistlib.dump(info, f, fmt=plistlib.FMT_XML)
PY
echo "$app"
