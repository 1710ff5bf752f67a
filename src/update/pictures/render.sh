#!/bin/sh
# Renders the PNG sizes the program loads from the SVG drawings beside this
# script (Qt here has no SVG module). Needs rsvg-convert (package librsvg2-bin).
set -e
cd "$(dirname "$0")"
for s in 16 32 48 64 128 256; do rsvg-convert -w $s -h $s corvella.svg -o corvella-$s.png; done
for n in info update; do
  for s in 16 32; do rsvg-convert -w $s -h $s $n.svg -o $n-$s.png; done
done
