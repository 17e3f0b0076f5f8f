#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the same tests under the
# address and undefined-behaviour sanitizers, then every fuzz target briefly when clang
# and libFuzzer are present. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The fuzz tools are optional: without them the fuzz step says so and is skipped.
scripts/setup.sh clang libclang-rt-14-dev >/dev/null 2>&1 || echo "test: fuzz tools not installed"
# So is the browser for the test of the administration pages in a browser, which is
# skipped without it.
scripts/setup.sh chromium >/dev/null 2>&1 || echo "test: chromium not installed"
jobs=$(nproc)

echo "== layers"
scripts/check_layers.py

for preset in default sanitize; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 300
done

echo "== package"
ZELK_JOBS=$jobs scripts/check_deb.sh

echo "== fuzz"
scripts/fuzz.sh "${ZELK_FUZZ_SECONDS:-15}"
