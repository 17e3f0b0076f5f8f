#!/usr/bin/env bash
# Builds the Windows package: build/windows/zelk-windows.zip with zelk.exe, zelk.cfg,
# httproot/ and templates/, ready to unpack into a folder of its own on Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev zip
cmake --preset windows >/dev/null
cmake --build build/windows -j "$(nproc)" --target zelk
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/zelk"
cp build/windows/bin/zelk.exe "$stage/zelk/"
# The shipped configuration, not the one a local run may have edited.
cp zelk.cfg "$stage/zelk/"
cp -r httproot templates "$stage/zelk/"
rm -f build/windows/zelk-windows.zip
(cd "$stage" && zip -q -r - zelk) >build/windows/zelk-windows.zip
echo "windows: build/windows/zelk-windows.zip"
