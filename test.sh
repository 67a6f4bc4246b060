#!/usr/bin/env bash
# Installs what is missing, builds (warnings as errors) and runs every test. CI has neither a
# display nor a session bus, so the tests run under a private bus (dbus-run-session) and a virtual
# X server (xvfb-run, for OpenGL); Qt widget tests run offscreen. Then the fuzz targets are built
# with clang and each runs briefly, and a user's Release build (no tests, warnings not errors) is
# configured and built once in its own folder.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
install_missing_packages
configure_and_build -DPELLUX_TESTS=ON -DPELLUX_WERROR=ON
(cd "$BUILD_DIR" && xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- ctest --output-on-failure --timeout 300 -j "$(nproc)") | tee "$BUILD_DIR/ctest.log"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$BUILD_DIR/ctest.log" | tail -1)
failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
total=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')

FUZZ_DIR="$ROOT/build-fuzz"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
FUZZERS=(fuzz_unarchiver fuzz_atom_container fuzz_movie_open fuzz_invocation fuzz_store_file fuzz_paste_forms)
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DPELLUX_FUZZ=ON -DPELLUX_TESTS=OFF -DPELLUX_WERROR=ON > /dev/null
cmake --build "$FUZZ_DIR" --parallel "$(nproc)" --target "${FUZZERS[@]}"
for fuzzer in "${FUZZERS[@]}"; do
    mkdir -p "$FUZZ_DIR/corpus/$fuzzer"
    echo "Fuzzing $fuzzer for ${FUZZ_SECONDS}s"
    "$FUZZ_DIR/bin/$fuzzer" "$FUZZ_DIR/corpus/$fuzzer" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 \
        > "$FUZZ_DIR/$fuzzer.log" 2>&1 || { tail -50 "$FUZZ_DIR/$fuzzer.log"; exit 1; }
done
echo "Fuzz targets ran without findings."

# What a user builds: Release, default options (no tests, -Werror off), the programs and libraries.
RELEASE_DIR="$ROOT/build-release"
cmake -S "$ROOT" -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF > /dev/null
cmake --build "$RELEASE_DIR" --parallel "$(nproc)" > "$RELEASE_DIR/build.log" 2>&1 || { tail -50 "$RELEASE_DIR/build.log"; exit 1; }
echo "The Release build builds."
echo "$summary"
echo "tests: $((total - failed)) passed, $failed failed"
