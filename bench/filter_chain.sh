#!/bin/sh
# Side by side: our filter chain and the FFmpeg command line's nearest equivalent
# (gblur, eq, vignette, crop, scale) on 1920x1080 frames; prints both rates and their ratio.
# Usage: bench/filter_chain.sh [build folder] [frames] [threads]
set -eu
build=${1:-build}
frames=${2:-120}
threads=${3:-8}
here=$(cd "$(dirname "$0")/.." && pwd)
bench="$here/$build/bin/filter_chain_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target filter_chain_bench)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

ours=$("$bench" "$frames" "$threads" | sed -n 's/.* fps \([0-9.]*\).*/\1/p')

# The source frames cost FFmpeg time too; that time is measured alone and taken off.
source="testsrc2=size=1920x1080:rate=30,format=rgba"
chain="format=yuv420p,gblur=sigma=10,eq=contrast=1.1:brightness=0.05:saturation=1.2,vignette,crop=1920:1080:0:0,scale=1280:720:flags=lanczos"
now() { date +%s.%N; }
t0=$(now)
ffmpeg -v error -nostdin -filter_threads "$threads" -f lavfi -i "$source" -frames:v "$frames" -f null - 
t1=$(now)
ffmpeg -v error -nostdin -filter_threads "$threads" -f lavfi -i "$source" -frames:v "$frames" -vf "$chain" -f null -
t2=$(now)
ffmpeg_fps=$(echo "$frames / (($t2 - $t1) - ($t1 - $t0))" | bc -l)
printf 'ours    %.1f fps\nffmpeg  %.1f fps (source generation taken off)\n' "$ours" "$ffmpeg_fps"
printf 'ratio   ffmpeg / ours = %.2f (goal <= 1.5, ours >= 30 fps)\n' "$(echo "$ffmpeg_fps / $ours" | bc -l)"
