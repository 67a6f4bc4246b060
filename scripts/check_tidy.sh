#!/usr/bin/env bash
# Runs the committed .clang-tidy checks over the library and program sources compiled in the
# build folder given (its compile_commands.json); any finding fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
log="$BUILD/clang-tidy.log"
run-clang-tidy -p "$BUILD" -j "$(nproc)" -quiet "$ROOT/(platform|KVDCommon|Source|model|application|preview|launcher|server|tools)/.*\.cpp$" > "$log" 2>&1 ||
    true
if grep -qE '(warning|error): ' "$log"; then
    grep -E '(warning|error): ' "$log" | sort -u
    echo "clang-tidy found the above (full output in $log)."
    exit 1
fi
echo "clang-tidy: no findings."
