#!/bin/sh
# What a PelluxServer adds to a job: the same job through the runner (recompress_bench) and through
# a server (server_job_bench, timed from the job's start on its thread, `kickOffJob:`, to its
# outcome), in turn RUNS times; prints the medians and the median of the pairwise differences.
# Usage: bench/server_overhead.sh [build folder] [source seconds] [runs] [case: plain | effects | h264]
set -eu
build=${1:-build}
seconds=${2:-20}
runs=${3:-5}
case=${4:-plain}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$here/$build" ;; esac
for b in recompress_bench server_job_bench PelluxServer; do
    [ -x "$build/bin/$b" ] || { echo "build $build/bin/$b first" >&2; exit 1; }
done

. "$here/bench/bench_source.sh"
case $case in
    plain) flag=""; case_gop=$gop ;;
    effects) flag="--effects"; case_gop=$gop ;;
    h264) flag="--h264-preset"; case_gop=300 ;;
    *) echo "unknown case $case (plain, effects, h264)" >&2; exit 2 ;;
esac

runner_t=; server_t=; added=
i=1
while [ "$i" -le "$runs" ]; do
    temporary=$(mktemp -d "$work/tmp.XXXXXX")
    # shellcheck disable=SC2086
    line=$("$build/bin/recompress_bench" "$source" "$work/overhead-runner.mov" "$temporary" --key-frames "$case_gop" \
        $flag 2>/dev/null) || { echo "the runner's job failed: $line" >&2; exit 1; }
    r=$(echo "$line" | awk '{ print $2 }')
    # shellcheck disable=SC2086
    line=$("$build/bin/server_job_bench" "$source" "$work/overhead-server.mov" "$temporary" --key-frames "$case_gop" \
        $flag) || { echo "the server's job failed: $line (server log kept in $temporary)" >&2; exit 1; }
    rm -rf "$temporary"
    s=$(echo "$line" | awk '{ if ($6 < 0) print -1; else printf "%.3f", $4 - $6 }')
    [ "$s" != -1 ] || { echo "the server's log did not show the job's start" >&2; exit 1; }
    runner_t="$runner_t $r"; server_t="$server_t $s"
    added="$added $(printf '%.3f' "$(echo "$s - $r" | bc -l)")"
    i=$((i + 1))
done
printf 'a PelluxServer job beside the runner'"'"'s (%s, %d s source, %d pairs)\n' "$case" "$seconds" "$runs"
printf '  added  server %.2f s   runner %.2f s   added %+.2f s (goal <= +0.15 s, median of the pairs)\n' \
    "$(echo "$server_t" | median)" "$(echo "$runner_t" | median)" "$(echo "$added" | median)"
printf '  runner, runs: %s s\n  server from kickOffJob:, runs: %s s\n  added, pairs: %s s\n' "$runner_t" "$server_t" "$added"
