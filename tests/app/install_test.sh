#!/usr/bin/env bash
# The installed program: `cmake --install` into a fresh prefix, then the installed tarnix evaluates
# a compressed movie (which needs its FFmpeg module) and finds its desktop entry and icon in place.
set -euo pipefail
build="$1"
moviegen="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/tarnix share/applications/tarnix.desktop share/icons/hicolor/scalable/apps/tarnix.svg; do
  [ -f "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$moviegen" "$work/raw.avi" --width 96 --height 96 --frames 8 --cells 5 --seed 3 >/dev/null
ffmpeg -v error -i "$work/raw.avi" -c:v mjpeg -q:v 2 "$work/mj.avi"
cd "$work"
"$work/prefix/bin/tarnix" evaluate "$work/mj.avi" >"$work/out.txt"
grep -q "Tarnix_mj.csv" "$work/out.txt"
