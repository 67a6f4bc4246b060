#!/usr/bin/env bash
# Installs what is missing, checks the format, builds and runs every test. CI has neither a
# display nor a session bus, so the tests run under a private bus (dbus-run-session) and a virtual
# X server (xvfb-run, for OpenGL); Qt widget tests run offscreen. Then the fast tests run again in
# an address and undefined-behaviour sanitizer build, clang-tidy checks the sources, and the fuzz
# targets are built with clang and each runs briefly; last, a user's Release build (no tests,
# warnings not errors) is configured and built once in its own folder. Each step's time is
# printed at the end.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
install_missing_packages

timings=()
step_started=$SECONDS
end_step() {
    timings+=("$(printf '%-28s %5ds' "$1" $((SECONDS - step_started)))")
    step_started=$SECONDS
}
run_tests() {  # build folder, ctest arguments...
    local dir="$1"
    shift
    # The tests share one session bus and one machine: a test that fails is run once more before
    # it counts (a test that fails twice fails the run, with both outputs in the log).
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
        ctest --output-on-failure --timeout 300 -j "$(nproc)" --repeat until-pass:2 "$@") | tee "$dir/ctest.log"
}

# The committed .clang-format over every source file.
"$ROOT/scripts/check_format.sh"
end_step "format check"

configure_and_build -DPELLUX_TESTS=ON -DPELLUX_WERROR=ON
end_step "build"
run_tests "$BUILD_DIR"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$BUILD_DIR/ctest.log" | tail -1)
failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
total=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
end_step "tests"

# The fast tests (everything not labelled "slow") with address and undefined-behaviour
# sanitizers, in a debug build, so owner-thread checks are on too. Any finding fails the test
# that made it; leaks in the system's own libraries are suppressed by tests/sanitizers/lsan.supp.
SANITIZE_DIR="$ROOT/build-sanitize"
# Test discovery runs the test programs during the build, so the options hold for both.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
cmake -S "$ROOT" -B "$SANITIZE_DIR" -G Ninja -DPELLUX_TESTS=ON -DPELLUX_WERROR=ON -DPELLUX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g" > /dev/null
cmake --build "$SANITIZE_DIR" --parallel "$(nproc)"
end_step "sanitizer build"
run_tests "$SANITIZE_DIR" -LE slow
sanitize_summary=$(grep -E '^[0-9]+% tests passed' "$SANITIZE_DIR/ctest.log" | tail -1)
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
end_step "sanitizer tests"

# The committed .clang-tidy checks over the library and program sources.
"$ROOT/scripts/check_tidy.sh" "$BUILD_DIR"
end_step "clang-tidy"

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
end_step "fuzz"

# What a user builds: Release, default options (no tests, -Werror off), the programs and libraries.
RELEASE_DIR="$ROOT/build-release"
cmake -S "$ROOT" -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF > /dev/null
cmake --build "$RELEASE_DIR" --parallel "$(nproc)" > "$RELEASE_DIR/build.log" 2>&1 || { tail -50 "$RELEASE_DIR/build.log"; exit 1; }
echo "The Release build builds."
end_step "release build"

printf '%s\n' "${timings[@]}"
echo "sanitizer build: $sanitize_summary"
echo "$summary"
echo "tests: $((total - failed)) passed, $failed failed"
