#!/usr/bin/env bash
# Runs the same headless commands with two builds of Tarnix on the same moviegen movies and
# compares every file they write, byte for byte (workbooks unzipped, their timestamps left out).
# For refactorings that must not change any output:
#   scripts/compare_outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR
set -u
[ $# -eq 2 ] || { echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR" >&2; exit 2; }
top=$(mktemp -d); trap 'rm -rf "$top"' EXIT
movies=$top/movies; work=$top/work   # the same paths for both builds: the result files name them
gen=$(readlink -f "$1")/moviegen
mkdir -p "$movies/f"
"$gen" "$movies/a.avi" --width 256 --height 256 --frames 40 --cells 40 --seed 3 >/dev/null
"$gen" "$movies/f/m1.avi" --width 200 --height 160 --frames 30 --cells 20 --seed 5 >/dev/null
"$gen" "$movies/f/m2.avi" --width 200 --height 160 --frames 25 --cells 20 --seed 6 >/dev/null
"$gen" "$movies/f/z3.avi" --width 128 --height 128 --frames 20 --cells 10 --seed 7 --noise 10 >/dev/null
printf 'junk' > "$movies/f/bad.avi"
# Longer and noisier traces for the fits, and a 16-bit two-channel TIFF with its default ranges.
"$gen" "$movies/long.avi" --width 192 --height 160 --frames 400 --cells 25 --seed 11 --noise 12 >/dev/null
"$gen" "$movies/noisy.avi" --width 256 --height 192 --frames 150 --cells 40 --seed 13 --noise 40 >/dev/null
"$gen" "$movies/h.tif" --width 160 --height 128 --frames 30 --cells 15 --seed 9 --tiff --bits 16 --layout imagej >/dev/null

outputs() {  # BUILD_DIR OUT_DIR
  local tarnix; tarnix=$(readlink -f "$1")/tarnix
  rm -rf "$work"; mkdir -p "$work"
  run() {
    local name=$1; shift
    mkdir -p "$work/$name"; cp -r "$movies/." "$work/$name/in"
    (cd "$work/$name" && "$tarnix" "$@" >>stdout 2>>stderr; echo $? >>status)
  }
  run ev1 evaluate in/a.avi --refine-fits
  run ev2 evaluate in/a.avi --start 5 --stop 30 --delta 7 --low-cutoff 20 --nucleus-level 30
  run ev3 evaluate in/f/m1.avi --folder-stop 28 --result-only
  run ev4 evaluate in/long.avi --refine-fits --pictures
  run ev5 evaluate in/a.avi --pictures --start 3 --stop 35
  run ev6 evaluate in/h.tif --pictures
  run ev7 evaluate in/noisy.avi --refine-fits
  run fo4 folder in/f --pictures --stop 22
  run fo1 folder in/f --delta 3 --stop 25
  run fo2 folder in/f --jobs 2 --stop 22
  run fo3 folder in/f --stop 22
  run fo3 folder in/f --from-results --stop 22 --delta 2
  run cmp compare in/a.avi --reference 1-5 --difference 15-25 --nuclei 30 --jpeg c.jpg --pov c.pov
  run mov movie in/a.avi --out in/clip.avi --scheme 3 --start 2 --stop 20
  # Workers report in the order they finish: only the set of lines counts.
  sort -o "$work/fo2/stderr" "$work/fo2/stderr"
  find "$work" -name '*.xlsx' | while read -r x; do
    mkdir -p "$x.d"; (cd "$x.d" && unzip -q "$x" && rm -rf docProps); rm "$x"
  done
  mv "$work" "$2"
}
outputs "$1" "$top/old"
outputs "$2" "$top/new"
if diff -r "$top/old" "$top/new"; then
  echo "same outputs: $(find "$top/new" -type f | wc -l) files"
else
  echo "outputs differ" >&2; exit 1
fi
