#!/usr/bin/env bash
# Sets up, builds and runs the proxy in the console (-d). Extra arguments go to zelk.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build/default --target zelk
exec build/default/bin/zelk -d "$@"
