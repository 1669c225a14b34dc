#!/usr/bin/env bash
# One entry for building and running Tarnix:
#   bash run.sh demo    install, build, and run Tarnix on its demo movie
#   bash run.sh test    install, build, and run all tests; then again in a sanitizer build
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
    (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")
    # Once more under AddressSanitizer and UndefinedBehaviorSanitizer: any report ends its test
    # with a failure. A lean build (-O1, line tables only, no benchmarks or fuzz targets).
    san="$root/build-san"
    cmake -S "$root" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNIX_SANITIZE=ON \
          -DTARNIX_BENCH=OFF -DTARNIX_FUZZ_TARGETS=OFF \
          "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" >/dev/null
    cmake --build "$san" -j"$(nproc)"
    cd "$san"
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)"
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
