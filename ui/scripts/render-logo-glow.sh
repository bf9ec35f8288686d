#!/bin/sh
# Renders the sign-in logo's breathing glow as a still picture, so the page only fades a
# layer instead of redrawing filters every frame (theme.css, .anim-logo-breathe).
# The logo itself carries the resting glow as a fixed filter; logo/logo-glow.png is the
# layer that, laid over it at full opacity, gives exactly the brightest glow:
#   rest  = drop-shadow(0 0 20px rgba(56,189,248,.451)) drop-shadow(0 0 50px rgba(37,99,235,.251))
#   peak  = drop-shadow(0 0 32px rgba(56,189,248,.651)) drop-shadow(0 0 70px rgba(37,99,235,.4))
#   layer = the picture L with  L over rest = peak  (premultiplied source-over, solved per pixel)
# Drawn at twice the page's size (96 px logo + 110 px margin each side = 316 px) for sharp
# edges on dense screens. Needs ImageMagick 6 (convert). Slow: a few seconds of CPU.
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=632
convert public/logo.png -filter Lanczos -resize 192x192 -background none -gravity center -extent ${size}x${size} "$work/logo.png"

# glow <out> <blur A px> <alpha A> <blur B px> <alpha B>: the logo with its two chained shadows;
# a CSS blur radius r is a Gaussian of deviation r/2, doubled here for the 2x drawing.
glow() {
  convert "$work/logo.png" -alpha extract -blur 0x"$2" -evaluate multiply "$3" "$work/m.png"
  convert -size ${size}x${size} xc:'rgb(56,189,248)' "$work/m.png" -alpha off -compose CopyOpacity -composite "$work/a.png"
  convert "$work/a.png" "$work/logo.png" -compose Over -composite "$work/la.png"
  convert "$work/la.png" -alpha extract -blur 0x"$4" -evaluate multiply "$5" "$work/m.png"
  convert -size ${size}x${size} xc:'rgb(37,99,235)' "$work/m.png" -alpha off -compose CopyOpacity -composite "$work/b.png"
  convert "$work/b.png" "$work/la.png" -compose Over -composite "$1"
}
glow "$work/rest.png" 20 0.451 50 0.251
glow "$work/peak.png" 32 0.651 70 0.4

# alpha = (aP - aR) / (1 - aR); colour = (cP aP - cR aR (1 - alpha)) / alpha
convert "$work/peak.png" "$work/rest.png" -fx "v.a>0.996 ? 0 : max(0,min(1,(u.a-v.a)/(1-v.a)))" -alpha off "$work/alpha.png"
convert "$work/peak.png" "$work/rest.png" "$work/alpha.png" -channel RGB \
  -fx "ad=u[2].r; ad<0.002 ? 0 : max(0,min(1,(u*u.a - v*v.a*(1-ad))/ad))" -alpha off "$work/colour.png"
convert "$work/colour.png" "$work/alpha.png" -alpha off -compose CopyOpacity -composite -strip logo/logo-glow.png
echo "wrote logo/logo-glow.png"
