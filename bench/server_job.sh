#!/bin/sh
# The conversion of bench/recompress.sh sent as a job to a PelluxServer (server_job_bench), beside
# the FFmpeg command line on the same work. The server's start-up (launch to its first "isAlive"
# answer) is reported on its own and not counted in the job's time, which runs from the queue call
# to the outcome at our feedback endpoint. Same source and settings as recompress.sh: 1920x1080
# 30 fps H.264 plus AAC in; H.264 640x360, x264 "veryfast", CRF 23, a key frame every 100 frames,
# AAC 128 kbit/s, MOV out; plain and with an effect chain. Prints medians over RUNS and the ratios.
# Usage: bench/server_job.sh [build folder] [source seconds] [runs] [cases: "plain effects"]
#   BENCH_DIR (default /tmp/pellux-recompress-bench) keeps the source between calls (shared with
#   recompress.sh).
set -eu
build=${1:-build}
seconds=${2:-120}
runs=${3:-3}
cases=${4:-plain effects}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
bench="$build/bin/server_job_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target server_job_bench)" >&2; exit 1; }
[ -x "$build/bin/PelluxServer" ] || { echo "build $build/bin/PelluxServer first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install -y ffmpeg)" >&2; exit 1; }

. "$here/bench/bench_source.sh"

# run_case NAME FLAG FILTERS: RUNS turns of the server job then FFmpeg's; prints one block.
run_case() {
    name=$1; flag=$2; filters=$3
    job_t=; start_t=; ff_t=
    i=1
    while [ "$i" -le "$runs" ]; do
        temporary=$(mktemp -d "$work/tmp.XXXXXX")
        out="$work/server-$name.mov"; rm -f "$out"
        # shellcheck disable=SC2086
        line=$("$bench" "$source" "$out" "$temporary" --key-frames "$gop" $flag) || {
            echo "the server job failed: $line (server log kept in $temporary/server.log)" >&2; exit 1; }
        rm -rf "$temporary"
        start_t="$start_t $(echo "$line" | awk '{ print $2 }')"
        job_t="$job_t $(echo "$line" | awk '{ print $4 }')"

        out="$work/server-ffmpeg-$name.mov"; rm -f "$out"
        t0=$(now)
        ffmpeg -v error -nostdin -y -i "$source" -vf "$filters" \
            -c:v libx264 -preset veryfast -crf "$crf" -g "$gop" -c:a aac -b:a 128k "$out"
        t1=$(now)
        ff_t="$ff_t $(echo "$t1 - $t0" | bc -l)"
        i=$((i + 1))
    done
    jt=$(echo "$job_t" | median); ft=$(echo "$ff_t" | median); st=$(echo "$start_t" | median)
    printf '%s through a PelluxServer (%d s source, %d runs each)\n' "$name" "$seconds" "$runs"
    printf '  job    ours %7.2f s   ffmpeg %7.2f s   ratio %.2f\n' "$jt" "$ft" "$(echo "$jt / $ft" | bc -l)"
    printf '  server start-up (not in the job) %.3f s\n' "$st"
    printf '  job, runs: %s s\n' "$job_t"
    printf '  ffmpeg, runs: %s s\n' "$ff_t"
}

for c in $cases; do
    case $c in
        plain) run_case plain "" "scale=640:360:flags=bicubic" ;;
        effects) run_case effects --effects "gblur=sigma=10,eq=contrast=1.1,vignette,scale=640:360:flags=bicubic" ;;
        *) echo "unknown case $c (plain, effects)" >&2; exit 2 ;;
    esac
done
