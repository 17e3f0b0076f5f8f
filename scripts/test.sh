#!/usr/bin/env bash
# Sets up, checks, builds and runs every test: the layer and format checks, the normal
# build, the same tests under the address and undefined-behaviour sanitizers and under the
# thread sanitizer, the Debian package, every fuzz target briefly when clang and libFuzzer
# are present, and the Windows build under wine when its toolchain can be installed
# (scripts/windows_test.sh; ZELK_WINDOWS=0 leaves it out).
# Every build treats warnings as errors. Each step runs even when an earlier one failed;
# the command fails when any did and names them at the end.
#
# Environment: ZELK_JOBS (parallel build and test jobs, default: the number of cores),
# ZELK_FUZZ_SECONDS (seconds per fuzz target, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh python3 clang-format
# The fuzz tools are optional: without them the fuzz step says so and is skipped.
scripts/setup_fuzz.sh >/dev/null 2>&1 || echo "test: fuzz tools not installed"
# So is the browser for the browser tests, which are skipped without it; certutil puts the
# inspecting proxy's authority into the browser's certificate store.
scripts/setup.sh chromium libnss3-tools >/dev/null 2>&1 || echo "test: chromium not installed"
jobs=${ZELK_JOBS:-$(nproc)}

failed=()
step() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    echo "test: $name failed"
    failed+=("$name")
    return 1
  fi
}

# A sanitizer's report in a program that a test started goes to its own standard error,
# which the test may not look at; every report goes to files instead, and any file left
# fails the run.
sanitizer_reports() {
  local dir=$1
  if compgen -G "$dir/*" >/dev/null; then
    echo "sanitizer reports in $dir:"
    for report in "$dir"/*; do
      echo "--- $report"
      head -n 80 "$report"
    done
    return 1
  fi
}

build() {
  local preset=$1
  cmake --preset "$preset" -DZELK_WERROR=ON >/dev/null && cmake --build "build/$preset" -j "$jobs"
}

run_tests() {
  local preset=$1
  shift
  local reports=$PWD/build/$preset/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  # End-to-end tests wait on real time-outs of the program; on a machine busy with the
  # other builds a wait can run late, so a failed test gets one more run (a fault fails
  # both).
  ASAN_OPTIONS=${ASAN_OPTIONS:-log_path=$reports/asan} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-log_path=$reports/ubsan:print_stacktrace=1} \
    TSAN_OPTIONS=${TSAN_OPTIONS:-log_path=$reports/tsan:second_deadlock_stack=1} \
    ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 300 \
      --repeat until-pass:2 "$@" ||
    status=1
  sanitizer_reports "$reports" || status=1
  return $status
}

step layers scripts/check_layers.py || true
step format scripts/check_format.sh || true

for preset in default sanitize tsan; do
  if step "$preset build" build "$preset"; then
    if [ "$preset" = tsan ]; then
      # The fuzz replays run on one thread and are checked by the other builds already.
      step "$preset tests" run_tests "$preset" -LE fuzz-replay || true
    else
      step "$preset tests" run_tests "$preset" || true
    fi
  fi
done

step package env ZELK_JOBS="$jobs" scripts/check_deb.sh || true
step fuzz env ZELK_WERROR=ON scripts/fuzz.sh "${ZELK_FUZZ_SECONDS:-15}" || true
step windows scripts/windows_test.sh || true

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}"
  exit 1
fi
echo "test: every check and test passed"
