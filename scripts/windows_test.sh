#!/usr/bin/env bash
# Cross-builds Zelk for Windows with mingw-w64 (preset "windows") and runs it under wine:
# every folder's unit tests, then scripts/windows_e2e.sh. Exits 0 without testing, saying
# so, when the toolchain or wine cannot be installed. Set ZELK_WINDOWS=0 to skip it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZELK_WINDOWS:-1}" = 0 ]; then
  echo "windows: skipped (ZELK_WINDOWS=0)"
  exit 0
fi
if ! scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 >/dev/null 2>&1; then
  echo "windows: skipped, the mingw-w64 toolchain and wine are not installed"
  exit 0
fi
jobs=$(nproc)
started=$SECONDS

cmake --preset windows >/dev/null
cmake --build build/windows -j "$jobs"

# A prefix of our own, made once per build folder and fully booted before use (wineserver
# -w waits for the boot's processes). The wine server is then started and kept for the
# run: a server that the first test program started would hold the test's output open
# and make ctest wait for it.
export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first program of a session also starts wine's own services; when a dozen test
# programs are that first program at once, one of them now and then waits forever.
# A program of wine's own brings them up before the tests start.
wine cmd /c exit >/dev/null 2>&1 || true

# Cases that cannot run under wine, with the reason:
#  - CompressFile...GzipAccepts: runs the gzip program, which a Windows process cannot start.
#  - LocalFilePath.ServesOnlyRegularFiles...: makes symbolic links, which the C++ library of
#    mingw-w64 does not implement.
#  - ServerConfig.ReloadStartsAgainFromTheDefaults: never ends under wine, inside the C++
#    library's directory listing (_wreaddir), not in Zelk's code.
export GTEST_FILTER="-CompressFile.WritesAGzipFileThatGzipAcceptsAndThatDecompressesToTheSource:\
LocalFilePath.ServesOnlyRegularFilesInsideTheRoot:ServerConfig.ReloadStartsAgainFromTheDefaults"
# A test program now and then stops making progress under wine when many run at once
# (seen with runtime_tests, which passes on its own in under a minute): such a program
# is ended after 150 s and run again, at most twice. A program that fails is run again
# too, as the Linux builds' tests are: under wine a loopback connection to a server that
# has just started listening was once refused (AdminSaving.AForgedChangeSavesNothing,
# while two earlier runs of the same code passed).
ctest --test-dir build/windows -j "$jobs" --output-on-failure --timeout 150 \
  --repeat until-pass:3

scripts/windows_e2e.sh build/windows
echo "windows: build and tests took $((SECONDS - started)) s"
