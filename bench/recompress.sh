#!/bin/sh
# Side by side: a whole conversion through our job runner (recompress_bench) and the FFmpeg
# command line on the same work, plain and with an effect chain. Source: 1920x1080 30 fps H.264
# plus AAC 48 kHz stereo, generated once. Work: H.264 640x360, x264 "veryfast", CRF 23 (quality
# Normal), a key frame every 100 frames, default B-frames, bicubic scaling, AAC 128 kbit/s, MOV.
# Runs the two in turn RUNS times and prints medians of wall time and peak memory, their ratios,
# and apart from them the waits the engine's design imposes.
# Usage: bench/recompress.sh [build folder] [source seconds] [runs] [cases: "plain effects h264"]
#   h264: the factory "H264" preset's settings (quality High: CRF 18, a key frame every 300
#   frames, sound at 44.1 kHz) on the same picture size.
#   BENCH_DIR (default /tmp/pellux-recompress-bench) keeps the source between calls.
set -eu
build=${1:-build}
seconds=${2:-120}
runs=${3:-3}
cases=${4:-plain effects}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
bench="$build/bin/recompress_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target recompress_bench)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install -y ffmpeg)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install -y time)" >&2; exit 1; }

. "$here/bench/bench_source.sh"
peak() { sed -n 's/.*Maximum resident set size (kbytes): *//p' "$1"; }

# run_case NAME FLAGS FILTERS GOAL [CRF GOP FFMPEG-SOUND-OPTIONS]: RUNS turns of ours then FFmpeg's;
# prints one block.
run_case() {
    name=$1; flag=$2; filters=$3
    case_crf=${5:-$crf}; case_gop=${6:-$gop}; sound=${7:-}
    ours_t=; ours_m=; ff_t=; ff_m=; setups=; locks=; feeds=; tails=; merges=
    i=1
    while [ "$i" -le "$runs" ]; do
        temporary=$(mktemp -d "$work/tmp.XXXXXX")
        out="$work/ours-$name.mov"; rm -f "$out"
        t0=$(now)
        # shellcheck disable=SC2086
        line=$(/usr/bin/time -v -o "$work/time.txt" "$bench" "$source" "$out" "$temporary" --key-frames "$case_gop" $flag \
            2>"$work/ours-$name.log") || {
            echo "our conversion failed: $line (see $work/ours-$name.log)" >&2; rm -rf "$temporary"; exit 1; }
        t1=$(now)
        rm -rf "$temporary"
        ours_t="$ours_t $(printf '%.2f' "$(echo "$t1 - $t0" | bc -l)")"
        ours_m="$ours_m $(peak "$work/time.txt")"
        setups="$setups $(echo "$line" | awk '{ print $4 }')"
        locks="$locks $(echo "$line" | awk '{ print $6 }')"
        feeds="$feeds $(echo "$line" | awk '{ print $8 }')"
        tails="$tails $(echo "$line" | awk '{ print $10 }')"
        merges="$merges $(echo "$line" | awk '{ print $12 }')"

        out="$work/ffmpeg-$name.mov"; rm -f "$out"
        t0=$(now)
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$work/time.txt" ffmpeg -v error -nostdin -y -i "$source" -vf "$filters" \
            -c:v libx264 -preset veryfast -crf "$case_crf" -g "$case_gop" -c:a aac -b:a 128k $sound "$out"
        t1=$(now)
        ff_t="$ff_t $(printf '%.2f' "$(echo "$t1 - $t0" | bc -l)")"
        ff_m="$ff_m $(peak "$work/time.txt")"
        i=$((i + 1))
    done
    ot=$(echo "$ours_t" | median); ft=$(echo "$ff_t" | median)
    om=$(echo "$ours_m" | median); fm=$(echo "$ff_m" | median)
    printf '%s (%d s source, %d runs each)\n' "$name" "$seconds" "$runs"
    printf '  wall   ours %7.2f s   ffmpeg %7.2f s   ratio %.2f (goal <= %s)\n' "$ot" "$ft" "$(echo "$ot / $ft" | bc -l)" "$4"
    printf '  memory ours %7.0f MB  ffmpeg %7.0f MB  ratio %.2f (goal <= 1.00)\n' "$(echo "$om / 1024" | bc -l)" \
        "$(echo "$fm / 1024" | bc -l)" "$(echo "$om / $fm" | bc -l)"
    printf '  ours, runs: %s s\n' "$ours_t"
    printf '  ffmpeg, runs: %s s\n' "$ff_t"
    # Our phases (medians), from the engine's own log lines. The sound converts beside the
    # picture (the movie lock is taken per packet), so the first frame barely waits for it. The
    # tail is the encoder's flush, the turn until the session and writer are done (at most
    # 0.5 s) and the writer's stop, then the wait for the sound; the merge is the merged movie
    # plus placing the result.
    printf '  ours, phases: set-up %.2f s, first frame waits for the sound %.2f s, frames %.2f s,\n' \
        "$(echo "$setups" | median)" "$(echo "$locks" | median)" "$(echo "$feeds" | median)"
    printf '    last frame to merge %.2f s (at most 0.50 s of it waits for the session and writer), merge and placing %.2f s\n' \
        "$(echo "$tails" | median)" "$(echo "$merges" | median)"
}

for c in $cases; do
    case $c in
        plain) run_case plain "" "scale=640:360:flags=bicubic" 0.80 ;;
        # FFmpeg's nearest equivalent of the effect stack, before the scale as in the engine.
        effects) run_case effects --effects "gblur=sigma=10,eq=contrast=1.1,vignette,scale=640:360:flags=bicubic" 0.75 ;;
        h264) run_case h264 --h264-preset "scale=640:360:flags=bicubic" 0.90 18 300 "-ar 44100" ;;
        *) echo "unknown case $c (plain, effects, h264)" >&2; exit 2 ;;
    esac
done
