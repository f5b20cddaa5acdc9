#!/usr/bin/env bash
# ./dev bench plugin-draw: builds the overlay paint benchmark for Windows
# (Release, in its own tree beside BUILD) and runs it under a private Wine
# prefix and display, stopped again at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
BUILD=${BUILD:-$root/build-bench}
win32=$BUILD-win32
state=$win32/wine
wine_run=$root/webvideoctl/tests/wine/wine-run

cmake -S "$root" -B "$win32" -G Ninja -DLANE=bench -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$win32" -j "$(nproc)" --target bench_plugin_draw

trap '"$wine_run" "$state" --teardown' EXIT
"$wine_run" "$state" --setup
"$wine_run" "$state" "$win32/bench/plugin-draw/bench_plugin_draw.exe"
