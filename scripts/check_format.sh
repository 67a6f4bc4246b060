#!/usr/bin/env bash
# Fails, naming each file, when a source file differs from what the committed .clang-format makes
# of it. Fix with: clang-format -i <file>.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
folders=()
for folder in platform KVDCommon Source model application preview launcher server tools bench tests; do
    [ -d "$folder" ] && folders+=("$folder")
done
find "${folders[@]}" \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -P "$(nproc)" -n 32 clang-format --dry-run --Werror
echo "Every source file follows .clang-format."
