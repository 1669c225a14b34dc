#!/usr/bin/env bash
# Seed corpora for the fuzz targets: tiny movies from moviegen and ffmpeg, and a result file.
#   bash fuzz/make_seeds.sh BUILD_DIR OUT_DIR   (BUILD_DIR holds moviegen and tarnix)
set -euo pipefail
build=$1
out=$2
mkdir -p "$out/framesource" "$out/resultfile"
m="$out/framesource"
"$build/moviegen" "$m/moviegen.avi" --width 32 --height 32 --frames 3 --cells 1 --saturated 0 \
  --too-small 0 --too-large 0 >/dev/null
ff() { ffmpeg -v error -y -f lavfi -i "testsrc=size=$1:rate=10" -frames:v 3 "${@:2}"; }
ff 16x16 -c:v mjpeg -q:v 5 "$m/mjpeg.avi"
ff 16x12 -c:v mjpeg -pix_fmt yuvj422p "$m/mjpeg422.avi"
ff 16x16 -c:v rawvideo -pix_fmt bgr24 "$m/raw-bgr24.avi"
ff 16x16 -c:v rawvideo -pix_fmt pal8 "$m/raw-pal8.avi"
ff 16x16 -c:v rawvideo -pix_fmt gray "$m/raw-gray.avi"
ff 16x16 -c:v mpeg4 -g 2 "$m/mpeg4.avi"
# Damaged copies: a RIFF size of 0, an empty second frame chunk (moviegen's frames are 3072 bytes).
le32() { printf "\\x%02x\\x%02x\\x%02x\\x%02x" $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
patch32() { printf "$(le32 "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
cp "$m/mjpeg.avi" "$m/mjpeg-riff0.avi"
patch32 "$m/mjpeg-riff0.avi" 4 0
movi=$(grep -obUa movi "$m/moviegen.avi" | head -1 | cut -d: -f1)
cp "$m/moviegen.avi" "$m/moviegen-empty2.avi"
patch32 "$m/moviegen-empty2.avi" $((movi + 4 + 8 + 3072 + 4)) 0
# Two movies of one size: the second replaces the first between its readings (last byte even) or
# during the first (odd).
"$build/moviegen" "$m/other.avi" --width 32 --height 32 --frames 3 --cells 1 --saturated 0 \
  --too-small 0 --too-large 0 --seed 9 >/dev/null
for when in 0 1; do
  { cat "$m/moviegen.avi"; printf '\n--second movie--\n'; cat "$m/other.avi"; printf "\\x0$when"; } > "$m/two-movies-$when.bin"
done
rm "$m/other.avi"
r="$out/resultfile"
"$build/moviegen" "$r/cells.avi" --width 64 --height 64 --frames 6 --cells 3 --saturated 0 \
  --too-small 0 --too-large 0 --seed 3 >/dev/null
"$build/tarnix" evaluate "$r/cells.avi" --result-only >/dev/null 2>&1 || true
mv "$r/Tarnix_cells.csv" "$r/delta0.csv"
"$build/tarnix" evaluate "$r/cells.avi" --result-only --delta 4 >/dev/null 2>&1 || true
mv "$r/Tarnix_cells.csv" "$r/delta4.csv"
"$build/tarnix" evaluate "$r/cells.avi" --result-only --min-size 200 >/dev/null 2>&1 || true
mv "$r/Tarnix_cells.csv" "$r/nocells.csv"
rm -f "$r/cells.avi"
# The result-file target reads two bytes of settings before the file; 0x06: six frames, the file
# checked against the movie it names.
for f in "$r"/*.csv; do { printf '\x00\x06'; cat "$f"; } > "$f.seed" && rm "$f"; done
ls -l "$m" "$r"
