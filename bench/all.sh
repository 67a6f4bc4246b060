#!/bin/sh
# Every conversion figure beside the FFmpeg command line's, from one command: the job runner and a
# PelluxServer job on the 120 s and 20 s sources (plain, and with the effect chain on the 20 s
# source), then the "isAlive" round trip. Each block runs ours and FFmpeg's in turn RUNS times
# and prints medians with their ratio; the load average is printed before and after, since
# wall times on a shared machine move with it.
# Usage: bench/all.sh [build folder] [runs] [long seconds] [short seconds]
#   EFFECTS_LONG=1 also runs the effect chain on the long source (minutes per run).
set -eu
build=${1:-build}
runs=${2:-3}
long=${3:-120}
short=${4:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
# note CASE: keeps the block's figure line (ours, FFmpeg, ratio) for the table at the end.
note() {
    label=$1
    while IFS= read -r line; do
        echo "$line"
        case $line in
            *"wall   ours"* | *"job    ours"*)
                echo "$line" | awk -v l="$label" -v a="$(load)" \
                    '{ printf "%-36s %8s %8s %6s   %s\n", l, $3, $6, $9, a }' >>"$summary" ;;
        esac
    done
}

echo "load average at start: $(load) ($(nproc) cores)"
"$here/bench/recompress.sh" "$build" "$long" "$runs" plain | note "runner, ${long} s, plain"
"$here/bench/server_job.sh" "$build" "$long" "$runs" plain | note "PelluxServer job, ${long} s, plain"
if [ "${EFFECTS_LONG:-0}" = 1 ]; then
    "$here/bench/recompress.sh" "$build" "$long" "$runs" effects | note "runner, ${long} s, effects"
    "$here/bench/server_job.sh" "$build" "$long" "$runs" effects | note "PelluxServer job, ${long} s, effects"
fi
"$here/bench/recompress.sh" "$build" "$short" "$runs" plain | note "runner, ${short} s, plain"
"$here/bench/server_job.sh" "$build" "$short" "$runs" plain | note "PelluxServer job, ${short} s, plain"
"$here/bench/recompress.sh" "$build" "$short" "$runs" effects | note "runner, ${short} s, effects"
"$here/bench/server_job.sh" "$build" "$short" "$runs" effects | note "PelluxServer job, ${short} s, effects"
alive=$("$build/bin/isalive_latency" 10000)
echo "isAlive: $alive"

echo
echo "load average at end: $(load)"
printf '%-36s %8s %8s %6s   %s\n' "case (medians of $runs)" "ours s" "ffmpeg s" "ratio" "load (1, 5, 15 min)"
cat "$summary"
echo "$alive" | awk '{ printf "isAlive round trip, %d calls: median %.3f ms, 99th percentile %.3f ms (goal 0.3 / 1 ms)\n", $2, $6 / 1000, $8 / 1000 }'
