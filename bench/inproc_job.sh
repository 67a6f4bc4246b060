#!/bin/sh
# The conversion of bench/recompress.sh through the application's in-process handler
# (inproc_job_bench: the serial queue with its 0.5 s check, then the job runner on a thread of the
# same process), beside the FFmpeg command line on the same work. Prints medians of wall time (the
# queue call to the outcome) and peak memory over RUNS, and their ratios.
# Usage: bench/inproc_job.sh [build folder] [source seconds] [runs] [cases: "plain effects h264"]
set -eu
build=${1:-build}
seconds=${2:-20}
runs=${3:-3}
cases=${4:-plain effects}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
bench="$build/bin/inproc_job_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target inproc_job_bench)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install -y ffmpeg)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install -y time)" >&2; exit 1; }

. "$here/bench/bench_source.sh"
peak() { sed -n 's/.*Maximum resident set size (kbytes): *//p' "$1"; }

# run_case NAME FLAGS FILTERS [CRF GOP FFMPEG-SOUND-OPTIONS]
run_case() {
    name=$1; flag=$2; filters=$3
    case_crf=${4:-$crf}; case_gop=${5:-$gop}; sound=${6:-}
    ours_t=; ours_m=; ff_t=; ff_m=
    i=1
    while [ "$i" -le "$runs" ]; do
        temporary=$(mktemp -d "$work/tmp.XXXXXX")
        out="$work/inproc-$name.mov"; rm -f "$out"
        # shellcheck disable=SC2086
        line=$(/usr/bin/time -v -o "$work/inproc-time.txt" "$bench" "$source" "$out" "$temporary" \
            --key-frames "$case_gop" $flag 2>"$work/inproc-$name.log") || {
            echo "the in-process job failed: $line (see $work/inproc-$name.log)" >&2; rm -rf "$temporary"; exit 1; }
        rm -rf "$temporary"
        ours_t="$ours_t $(echo "$line" | awk '{ print $2 }')"
        ours_m="$ours_m $(peak "$work/inproc-time.txt")"

        out="$work/inproc-ffmpeg-$name.mov"; rm -f "$out"
        t0=$(now)
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$work/inproc-time.txt" ffmpeg -v error -nostdin -y -i "$source" -vf "$filters" \
            -c:v libx264 -preset veryfast -crf "$case_crf" -g "$case_gop" -c:a aac -b:a 128k $sound "$out"
        t1=$(now)
        ff_t="$ff_t $(printf '%.2f' "$(echo "$t1 - $t0" | bc -l)")"
        ff_m="$ff_m $(peak "$work/inproc-time.txt")"
        i=$((i + 1))
    done
    ot=$(echo "$ours_t" | median); ft=$(echo "$ff_t" | median)
    om=$(echo "$ours_m" | median); fm=$(echo "$ff_m" | median)
    printf '%s through the in-process handler (%d s source, %d runs each)\n' "$name" "$seconds" "$runs"
    printf '  job    ours %7.2f s   ffmpeg %7.2f s   ratio %.2f\n' "$ot" "$ft" "$(echo "$ot / $ft" | bc -l)"
    printf '  memory inproc %5.0f MB  ffmpeg %7.0f MB  ratio %.2f (goal <= 1.00)\n' "$(echo "$om / 1024" | bc -l)" \
        "$(echo "$fm / 1024" | bc -l)" "$(echo "$om / $fm" | bc -l)"
    printf '  ours, runs: %s s\n' "$ours_t"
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
