#!/usr/bin/env bash
# Draws the installer's raster pictures with ImageMagick and writes them into
# resources/. The results are committed; run this again only to change them.
# The vector pictures (resources/*.svg) are written by hand.
set -euo pipefail

out=${1:-$(cd "$(dirname "$0")/.." && pwd)/resources}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No time stamps or other metadata, so the same script gives the same files.
png_options=(-depth 8 -strip -define png:exclude-chunks=date,time)

# Window background: a dark, quiet gradient that keeps white text readable.
convert -size 660x495 gradient:'#141a33'-'#000000' -rotate 90 "$work/glow.png"
convert -size 495x660 gradient:'#262c3d'-'#0b0d12' "$work/glow.png" -compose screen -composite \
  "${png_options[@]}" "$out/BackgroundGradient.png"

# Product icon: a rounded square with a ring and one period of a wave.
wave=$(awk 'BEGIN { for (x = 300; x <= 724; x += 8) {
  t = (x - 300) / 424; y = 512 - 110 * sin (t * 2 * 3.14159265) * sin (t * 3.14159265)
  printf "%d,%d ", x, y } }')
convert -size 1024x1024 -define gradient:angle=135 gradient:'#3d7bff'-'#161a48' \
  \( -size 1024x1024 xc:black -fill white -draw "roundrectangle 72,72 951,951 210,210" \) \
  -alpha off -compose copyopacity -composite -compose over \
  -fill none -stroke white -strokewidth 40 -draw "circle 512,512 512,238" \
  -strokewidth 36 -draw "stroke-linecap round stroke-linejoin round polyline $wave" \
  "${png_options[@]}" "$out/Installer_Icon_1024.png"
convert "$out/Installer_Icon_1024.png" -resize 512x512 "${png_options[@]}" "$out/Installer_Icon_512.png"

# The icon of the uninstall entry and of the executable: the product icon in
# the sizes Windows asks for.
convert "$out/Installer_Icon_1024.png" -define icon:auto-resize=256,128,64,48,32,24,16 "$out/registry.ico"

# Publisher mark, 46 pixels square.
font=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf
convert -size 46x46 xc:none -fill '#1d2233' -draw "roundrectangle 0,0 45,45 9,9" \
  -fill white -font "$font" -pointsize 17 -gravity center -annotate +0+1 KIV \
  "${png_options[@]}" "$out/KIV_46.png"

# The pictures in every installer's set, recompressed with zopfli: the same pixels in
# about half the bytes (Debian package zopfli).
for picture in BackgroundGradient.png Installer_Icon_1024.png; do
  zopflipng -y "$out/$picture" "$work/$picture" >/dev/null
  mv "$work/$picture" "$out/$picture"
done
