#!/bin/sh
# The movie preview benchmark under a virtual X server with Mesa's software renderer:
# a 1920x1080 30 fps source (generated once, as the other benchmarks do) in a 960x540 view.
# Usage: bench/preview.sh [build folder] [seconds of play]
set -eu
build=${1:-build}
play=${2:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
bench="$here/$build/bin/preview_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target preview_bench)" >&2; exit 1; }
seconds=20
. "$here/bench/bench_source.sh"
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" "$source" "$play"
