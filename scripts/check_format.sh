#!/usr/bin/env bash
# Fails, naming each file, when a source file differs from what the committed .clang-format makes
# of it. Fix with: clang-format -i <file>.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
find platform KVDCommon Source server tools bench tests \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -P "$(nproc)" -n 32 clang-format --dry-run --Werror
echo "Every source file follows .clang-format."
