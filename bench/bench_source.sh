# Sourced by recompress.sh and server_job.sh: the common settings of both sides, the source
# movie (generated once per length into $BENCH_DIR) and small helpers. Needs $seconds.
crf=23        # quality Normal (512), the engine's quality table
gop=100       # frames between key frames, on both sides
work=${BENCH_DIR:-/tmp/pellux-recompress-bench}
mkdir -p "$work"
source="$work/source-${seconds}s.mov"
if [ ! -s "$source" ]; then
    echo "generating $source ($seconds s)" >&2
    ffmpeg -v error -nostdin -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
        -f lavfi -i "aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=48000:c=stereo" \
        -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k "$source.part.mov"
    mv "$source.part.mov" "$source"
fi

now() { date +%s.%N; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
