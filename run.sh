#!/usr/bin/env bash
# One entry for building and running Tarnix:
#   bash run.sh demo    install, build, and run Tarnix on its demo movie
#   bash run.sh test    install, build, and run all tests
#   bash run.sh build   install and build only
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build="$root/build"

bash scripts/setup.sh
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

case "${1:-build}" in
  build) ;;
  test)
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
    ;;
  demo)
    mkdir -p "$root/demo"
    movie="$root/demo/demo.avi"
    [ -f "$movie" ] || "$build/moviegen" "$movie" --width 512 --height 512 --frames 60 --cells 40 --seed 7
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec "$build/tarnix" "$movie"
    fi
    echo "No display: evaluating the demo movie headless (for the window, run: xvfb-run -a $build/tarnix $movie)"
    "$build/tarnix" evaluate "$movie"
    ;;
  *) echo "usage: bash run.sh [demo|test|build]" >&2; exit 2 ;;
esac
