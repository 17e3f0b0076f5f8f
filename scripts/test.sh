#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the same tests under the
# address and undefined-behaviour sanitizers. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

for preset in default sanitize; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 300
done
