#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for N seconds (default 15,
# first argument overrides) on its committed seed corpus. Fails on any crash, leak,
# time-out or memory blow-up; skips with exit 0 where clang or libFuzzer is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipping"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  package=$(scripts/setup_fuzz.sh --package || echo "the libclang-rt-<major>-dev of your clang")
  echo "fuzz: the libFuzzer runtime is missing (Debian: $package; scripts/setup_fuzz.sh" \
    "installs it), skipping"
  exit 0
fi

# The test command sets ZELK_WERROR=ON, as for its other builds.
cmake --preset fuzz -DZELK_WERROR="${ZELK_WERROR:-OFF}" >/dev/null
cmake --build build/fuzz -j "${ZELK_JOBS:-$(nproc)}"

failed=()
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  seeds=fuzz/corpus/${name%_fuzz}
  # New inputs go to a scratch corpus so that the committed seeds stay small.
  work=build/fuzz/corpus/${name%_fuzz}
  mkdir -p "$work" build/fuzz/artifacts
  echo "== $name for ${seconds}s"
  if ! "$target" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build/fuzz/artifacts/$name-" -print_final_stats=1 \
      >"build/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "build/fuzz/$name.log"
  else
    grep -E "stat::number_of_executed_runs|cov:" "build/fuzz/$name.log" | tail -n 2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in build/fuzz/artifacts/)"
  exit 1
fi
echo "fuzz: all targets ran ${seconds}s without findings"
