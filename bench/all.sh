#!/bin/sh
# Every conversion figure beside the FFmpeg command line's, from one command: the job runner and a
# PelluxServer job on the long and short sources (plain and with the effect chain on both, the
# factory "H264" preset's settings on the short one), each process's peak memory beside FFmpeg's,
# what a server adds to the runner's job (from `kickOffJob` to the outcome), ten jobs at once to
# two servers beside ten FFmpeg commands one after another, the application's in-process handler,
# then the "isAlive" round trip. Each
# block runs ours and FFmpeg's in turn RUNS times and prints medians with their ratio; the load
# average is printed with every figure, since wall times on a shared machine move with it.
# Usage: bench/all.sh [build folder] [runs] [long seconds] [short seconds]
#   QUICK=1 leaves out the effect chain on the long source (minutes per run for FFmpeg).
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
row() { printf '%-44s %9s %9s %6s   %s\n' "$1" "$2" "$3" "$4" "$5" >>"$summary"; }
# note CASE: echoes a block and keeps its figure lines (ours, FFmpeg, ratio) for the table.
note() {
    label=$1
    while IFS= read -r line; do
        echo "$line"
        set -- $line
        case $line in
            *"wall   ours"*) row "$label" "$3 s" "$6 s" "$9" "$(load)" ;;
            *"job    ours"*) row "$label" "$3 s" "$6 s" "$9" "$(load)" ;;
            *"jobs   ours"*) row "$label" "$3 s" "$6 s" "$9" "$(load)" ;;
            *"memory ours"*) row "  peak memory, runner" "$3 MB" "$6 MB" "$9" "" ;;
            *"memory server"*) row "  peak memory, PelluxServer" "$3 MB" "$6 MB" "$9" "" ;;
            *"memory inproc"*) row "  peak memory, in-process (application)" "$3 MB" "$6 MB" "$9" "" ;;
            *"added  server"*) row "$label" "$3 s" "" "" "runner $6 s, added $9 s (goal <= +0.15 s); $(load)" ;;
        esac
    done
}

echo "load average at start: $(load) ($(nproc) cores)"
"$here/bench/recompress.sh" "$build" "$long" "$runs" plain | note "runner, ${long} s, plain"
"$here/bench/server_job.sh" "$build" "$long" "$runs" plain | note "PelluxServer job, ${long} s, plain"
if [ "${QUICK:-0}" != 1 ]; then
    "$here/bench/recompress.sh" "$build" "$long" "$runs" effects | note "runner, ${long} s, effects"
    "$here/bench/server_job.sh" "$build" "$long" "$runs" effects | note "PelluxServer job, ${long} s, effects"
fi
"$here/bench/recompress.sh" "$build" "$short" "$runs" plain | note "runner, ${short} s, plain"
"$here/bench/server_job.sh" "$build" "$short" "$runs" plain | note "PelluxServer job, ${short} s, plain"
"$here/bench/recompress.sh" "$build" "$short" "$runs" effects | note "runner, ${short} s, effects"
"$here/bench/server_job.sh" "$build" "$short" "$runs" effects | note "PelluxServer job, ${short} s, effects"
"$here/bench/recompress.sh" "$build" "$short" "$runs" h264 | note "runner, ${short} s, factory H264"
"$here/bench/server_job.sh" "$build" "$short" "$runs" h264 | note "PelluxServer job, ${short} s, factory H264"
"$here/bench/inproc_job.sh" "$build" "$short" "$runs" plain | note "in-process handler, ${short} s, plain"
"$here/bench/inproc_job.sh" "$build" "$short" "$runs" effects | note "in-process handler, ${short} s, effects"
"$here/bench/server_overhead.sh" "$build" "$short" "$((runs + 2))" plain | note "PelluxServer job from kickOffJob:, ${short} s"
"$here/bench/many_jobs.sh" "$build" "$short" "$runs" 10 2 | note "10 jobs, 2 servers vs 10 FFmpeg in turn"
alive=$("$build/bin/isalive_latency" 10000)
echo "isAlive: $alive"

echo
echo "load average at end: $(load)"
printf '%-44s %9s %9s %6s   %s\n' "case (medians of $runs)" "ours" "ffmpeg" "ratio" "load (1, 5, 15 min)"
cat "$summary"
echo "$alive" | awk '{ printf "isAlive round trip, %d calls: median %.3f ms, 99th percentile %.3f ms (goal 0.3 / 1 ms)\n", $2, $6 / 1000, $8 / 1000 }'
