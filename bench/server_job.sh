#!/bin/sh
# The conversion of bench/recompress.sh sent as a job to a PelluxServer (server_job_bench), beside
# the FFmpeg command line on the same work. The server's start-up (launch to its first "isAlive"
# answer) is reported on its own and not counted in the job's time, which runs from the queue call
# to the outcome at our feedback endpoint. Same source and settings as recompress.sh: 1920x1080
# 30 fps H.264 plus AAC in; H.264 640x360, x264 "veryfast", CRF 23, a key frame every 100 frames,
# AAC 128 kbit/s, MOV out; plain and with an effect chain. Prints medians over RUNS and the ratios.
# Also: the job from its start on the server's thread (`kickOffJob`) to its outcome, and the
# server's peak memory beside FFmpeg's.
# Usage: bench/server_job.sh [build folder] [source seconds] [runs] [cases: "plain effects h264"]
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

peak() { sed -n 's/.*Maximum resident set size (kbytes): *//p' "$1"; }

# run_case NAME FLAGS FILTERS [CRF GOP FFMPEG-SOUND-OPTIONS]: RUNS turns of the server job then
# FFmpeg's; prints one block.
run_case() {
    name=$1; flag=$2; filters=$3
    case_crf=${4:-$crf}; case_gop=${5:-$gop}; sound=${6:-}
    job_t=; start_t=; ff_t=; kick_t=; server_m=; ff_m=
    i=1
    while [ "$i" -le "$runs" ]; do
        temporary=$(mktemp -d "$work/tmp.XXXXXX")
        out="$work/server-$name.mov"; rm -f "$out"
        # shellcheck disable=SC2086
        line=$("$bench" "$source" "$out" "$temporary" --key-frames "$case_gop" $flag) || {
            echo "the server job failed: $line (server log kept in $temporary/server.log)" >&2; exit 1; }
        rm -rf "$temporary"
        start_t="$start_t $(echo "$line" | awk '{ print $2 }')"
        job_t="$job_t $(echo "$line" | awk '{ print $4 }')"
        kick_t="$kick_t $(echo "$line" | awk '{ printf "%.3f", $4 - $6 }')"
        server_m="$server_m $(echo "$line" | awk '{ print $10 }')"

        out="$work/server-ffmpeg-$name.mov"; rm -f "$out"
        t0=$(now)
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$work/server-time.txt" ffmpeg -v error -nostdin -y -i "$source" -vf "$filters" \
            -c:v libx264 -preset veryfast -crf "$case_crf" -g "$case_gop" -c:a aac -b:a 128k $sound "$out"
        t1=$(now)
        ff_t="$ff_t $(echo "$t1 - $t0" | bc -l)"
        ff_m="$ff_m $(peak "$work/server-time.txt")"
        i=$((i + 1))
    done
    jt=$(echo "$job_t" | median); ft=$(echo "$ff_t" | median); st=$(echo "$start_t" | median)
    printf '%s through a PelluxServer (%d s source, %d runs each)\n' "$name" "$seconds" "$runs"
    printf '  job    ours %7.2f s   ffmpeg %7.2f s   ratio %.2f\n' "$jt" "$ft" "$(echo "$jt / $ft" | bc -l)"
    printf '  server start-up (not in the job) %.3f s\n' "$st"
    printf '  from kickOffJob: to the outcome %.2f s (compare the runner'"'"'s job)\n' "$(echo "$kick_t" | median)"
    sm=$(echo "$server_m" | median); fm=$(echo "$ff_m" | median)
    printf '  memory server %5.0f MB  ffmpeg %7.0f MB  ratio %.2f (goal <= 1.00)\n' "$(echo "$sm / 1024" | bc -l)" \
        "$(echo "$fm / 1024" | bc -l)" "$(echo "$sm / $fm" | bc -l)"
    printf '  job, runs: %s s\n' "$job_t"
    printf '  ffmpeg, runs: %s s\n' "$ff_t"
}

for c in $cases; do
    case $c in
        plain) run_case plain "" "scale=640:360:flags=bicubic" ;;
        effects) run_case effects --effects "gblur=sigma=10,eq=contrast=1.1,vignette,scale=640:360:flags=bicubic" ;;
        h264) run_case h264 --h264-preset "scale=640:360:flags=bicubic" 18 300 "-ar 44100" ;;
        *) echo "unknown case $c (plain, effects, h264)" >&2; exit 2 ;;
    esac
done
