#!/usr/bin/env bash
# Installs the optional fuzzing tools on Debian: clang, and the libFuzzer runtime of the
# clang that is then installed (libclang-rt-<major>-dev, which Debian splits by clang's
# major version). Same rules as setup.sh: apt-get as root, otherwise the command to run.
# With --package it only prints the runtime package that the installed clang needs.
set -euo pipefail
cd "$(dirname "$0")/.."

runtime_package() {
  local version
  version=$(clang++ -dumpversion 2>/dev/null) || return 1
  [[ $version =~ ^([0-9]+) ]] || return 1
  echo "libclang-rt-${BASH_REMATCH[1]}-dev"
}

if [ "${1:-}" = --package ]; then
  runtime_package
  exit
fi

scripts/setup.sh clang
if ! package=$(runtime_package); then
  echo "setup_fuzz: cannot tell the version of clang++" >&2
  exit 1
fi
scripts/setup.sh "$package"
