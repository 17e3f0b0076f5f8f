#!/usr/bin/env bash
# Fails when a C++ file under src/, tests/, fuzz/ or bench/ differs from what clang-format
# makes of it (.clang-format at the root), and names each such file. Fix them with
# `clang-format -i FILE...`. Skips with exit 0 where clang-format is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "format: $format not found, skipping"
  exit 0
fi

mapfile -t files < <(find src tests fuzz bench -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# One run over every file; each difference is reported as "FILE:LINE:COL: error: ...".
if output=$("$format" --dry-run --Werror "${files[@]}" 2>&1); then
  echo "format: ${#files[@]} files as clang-format writes them"
  exit 0
fi
mapfile -t differ < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$output" | sort -u)
if [ ${#differ[@]} -eq 0 ]; then
  # clang-format itself failed (an unreadable .clang-format, say): show why.
  echo "$output" >&2
  echo "format: clang-format failed" >&2
  exit 1
fi
printf '%s\n' "${differ[@]}"
echo "format: ${#differ[@]} of ${#files[@]} files differ from clang-format" \
  "(clang-format -i FILE... fixes them)"
exit 1
