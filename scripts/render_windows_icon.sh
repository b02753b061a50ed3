#!/usr/bin/env bash
# Renders the program's icon, app/cpureport.svg, into app/cpureport.ico for the Windows program:
# 16 and 32 px, 4 bits a pixel with a 1-bit transparency mask, the smallest form every Windows
# version shows. The .ico is committed, so that the same sources always give the same program
# whatever librsvg or ImageMagick the build machine has; run this after changing the svg.
# Usage: scripts/render_windows_icon.sh [PNG_DIR]  (PNG_DIR keeps the two images, to look at)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${ICON_PACKAGES[@]}"

svg=app/cpureport.svg ico=app/cpureport.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
png_dir=${1:-$work}
mkdir -p "$png_dir"

# The 16 colours: the svg's pin grey, and its body blue and face white with the steps between
# them that the antialiased edges of the face and the hand need. Fixed colours rather than an
# optimised palette, so that the body and the face keep their exact colours.
convert -size 1x15 gradient:'#2b5797-#ffffff' xc:'#8a949e' -append "$work/palette.png"

# The design's 2 px strokes lie on odd coordinates of its 32 px grid, which a 16 px rendering
# smears over two half-covered pixels each. The 16 px image instead takes the top-left pixel of
# each 2x2 block of the 32 px one, which keeps the pins and the clock's hand 1 px sharp.
rsvg-convert --width 32 --height 32 "$svg" --output "$work/rendered-32.png"
convert "$work/rendered-32.png" -define sample:offset=25 -sample 16x16 "$work/rendered-16.png"

images=()
for size in 16 32; do
    # A pixel at least half covered is opaque, the rest transparent: the mask has one bit.
    convert "$work/rendered-$size.png" \
        \( +clone -alpha extract -threshold 50% \) \
        \( -clone 0 -alpha off -dither None -remap "$work/palette.png" \) \
        -delete 0 +swap -compose CopyOpacity -composite "$png_dir/cpureport-$size.png"
    images+=("$png_dir/cpureport-$size.png")
done
icotool --create --output "$ico" "${images[@]}"
icotool --list "$ico"
