#!/bin/sh
# Renders the sign-in logo's glows as still pictures, so the page draws no filter at all: a
# software renderer computes a filter again for every frame that draws it
# (theme.css, .anim-logo-breathe; screens/Login.css, .login-logo).
#   logo/logo-rest.png, under the logo: its resting glow, that is the soft disc behind it
#     (radial-gradient(circle, rgba(56,189,248,.35), transparent 70%) on a box 20 % wider than
#     the logo on each side, blurred by 20px) and the logo's two shadows
#     drop-shadow(0 0 20px rgba(56,189,248,.451)) drop-shadow(0 0 50px rgba(37,99,235,.251)).
#     Chained shadows are the logo over shadow A over shadow B, so the shadows alone are
#     A over B, and the logo drawn over them gives what the filter gave.
#   logo/logo-glow.png, over the logo: the layer that turns rest into the brightest glow,
#     peak  = drop-shadow(0 0 32px rgba(56,189,248,.651)) drop-shadow(0 0 70px rgba(37,99,235,.4))
#     layer = the picture L with  L over rest = peak  (premultiplied source-over, solved per pixel)
# Drawn at twice the page's size (96 px logo + 110 px margin each side = 316 px) for sharp
# edges on dense screens. Needs ImageMagick 6 (convert). Slow: about half a minute of CPU.
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=632
convert public/logo.png -filter Lanczos -resize 192x192 -background none -gravity center -extent ${size}x${size} "$work/logo.png"

# glow <out> <blur A px> <alpha A> <blur B px> <alpha B>: the logo with its two chained shadows,
# which stay in a.png and b.png; a CSS shadow's blur radius r is a Gaussian of deviation r/2,
# doubled here for the 2x drawing.
glow() {
  convert "$work/logo.png" -alpha extract -blur 0x"$2" -evaluate multiply "$3" "$work/m.png"
  convert -size ${size}x${size} xc:'rgb(56,189,248)' "$work/m.png" -alpha off -compose CopyOpacity -composite "$work/a.png"
  convert "$work/a.png" "$work/logo.png" -compose Over -composite "$work/la.png"
  convert "$work/la.png" -alpha extract -blur 0x"$4" -evaluate multiply "$5" "$work/m.png"
  convert -size ${size}x${size} xc:'rgb(37,99,235)' "$work/m.png" -alpha off -compose CopyOpacity -composite "$work/b.png"
  convert "$work/b.png" "$work/la.png" -compose Over -composite "$1"
}
glow "$work/rest.png" 20 0.451 50 0.251
convert "$work/b.png" "$work/a.png" -compose Over -composite "$work/shadows.png"

# The soft disc: a circle's farthest-corner radius on the 134.4 px box is 95.04 px, its stop
# at 70 % lies at 66.53 px (133.06 here); the colour is constant and only the alpha falls
# off. CSS blur(20px) is a Gaussian of deviation 20px (40 here).
centre=$((size / 2))
convert -size ${size}x${size} xc:black -fx "0.35*max(0,1-hypot(i+0.5-$centre,j+0.5-$centre)/133.06)" \
  -blur 0x40 "$work/m.png"
convert -size ${size}x${size} xc:'rgb(56,189,248)' "$work/m.png" -alpha off -compose CopyOpacity -composite "$work/disc.png"
convert "$work/disc.png" "$work/shadows.png" -compose Over -composite -strip logo/logo-rest.png

glow "$work/peak.png" 32 0.651 70 0.4

# alpha = (aP - aR) / (1 - aR); colour = (cP aP - cR aR (1 - alpha)) / alpha
convert "$work/peak.png" "$work/rest.png" -fx "v.a>0.996 ? 0 : max(0,min(1,(u.a-v.a)/(1-v.a)))" -alpha off "$work/alpha.png"
convert "$work/peak.png" "$work/rest.png" "$work/alpha.png" -channel RGB \
  -fx "ad=u[2].r; ad<0.002 ? 0 : max(0,min(1,(u*u.a - v*v.a*(1-ad))/ad))" -alpha off "$work/colour.png"
convert "$work/colour.png" "$work/alpha.png" -alpha off -compose CopyOpacity -composite -strip logo/logo-glow.png
echo "wrote logo/logo-rest.png and logo/logo-glow.png"
