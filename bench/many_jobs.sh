#!/bin/sh
# Ten jobs queued at once, shared out to two PelluxServers (server_job_bench --jobs 10 --servers 2;
# each server runs its five one after another), beside the same ten FFmpeg commands run one after
# another. Same source and settings as recompress.sh (plain). Prints medians over RUNS, the ratio,
# and the largest server's peak memory.
# Usage: bench/many_jobs.sh [build folder] [source seconds] [runs] [jobs] [servers]
set -eu
build=${1:-build}
seconds=${2:-20}
runs=${3:-3}
jobs=${4:-10}
servers=${5:-2}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
bench="$build/bin/server_job_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target server_job_bench)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install -y ffmpeg)" >&2; exit 1; }

. "$here/bench/bench_source.sh"

ours_t=; ff_t=; peaks=
i=1
while [ "$i" -le "$runs" ]; do
    temporary=$(mktemp -d "$work/tmp.XXXXXX")
    line=$("$bench" "$source" "$temporary/many.mov" "$temporary" --key-frames "$gop" --jobs "$jobs" --servers "$servers") || {
        echo "the jobs failed: $line (server logs kept in $temporary)" >&2; exit 1; }
    rm -rf "$temporary"
    ours_t="$ours_t $(echo "$line" | awk '{ print $4 }')"
    peaks="$peaks $(echo "$line" | awk '{ print $10 }')"

    t0=$(now)
    j=1
    while [ "$j" -le "$jobs" ]; do
        ffmpeg -v error -nostdin -y -i "$source" -vf "scale=640:360:flags=bicubic" \
            -c:v libx264 -preset veryfast -crf "$crf" -g "$gop" -c:a aac -b:a 128k "$work/many-ffmpeg.mov"
        j=$((j + 1))
    done
    t1=$(now)
    ff_t="$ff_t $(printf '%.2f' "$(echo "$t1 - $t0" | bc -l)")"
    i=$((i + 1))
done
ot=$(echo "$ours_t" | median); ft=$(echo "$ff_t" | median)
printf '%d jobs at once to %d servers (%d s source, %d runs each)\n' "$jobs" "$servers" "$seconds" "$runs"
printf '  jobs   ours %7.2f s   ffmpeg %7.2f s   ratio %.2f (goal <= 0.60; FFmpeg one after another)\n' \
    "$ot" "$ft" "$(echo "$ot / $ft" | bc -l)"
printf '  largest server peak memory %.0f MB\n' "$(echo "$(echo "$peaks" | median) / 1024" | bc -l)"
printf '  ours, runs: %s s\n' "$ours_t"
printf '  ffmpeg, runs: %s s\n' "$ff_t"
