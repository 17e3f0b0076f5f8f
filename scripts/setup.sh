#!/usr/bin/env bash
# Installs what building, testing and benchmarking Zelk needs on Debian, when it is
# missing, and the packages named as arguments. As root it runs apt-get itself; otherwise
# it prints the command to run and fails.
set -euo pipefail

# GoogleTest for the tests (gMock is not used), curl for the end-to-end tests, Google
# Benchmark for the micro-benchmarks in bench/, OpenSSL for looking into HTTPS.
packages=(cmake ninja-build g++ pkg-config zlib1g-dev libsodium-dev libgtest-dev curl
  libbenchmark-dev libssl-dev "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
