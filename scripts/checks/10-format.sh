#!/usr/bin/env bash
# The sources in src/ are laid out as the repository's .clang-format says,
# by clang-format 14 (what Debian 12 ships, installed from its packages when
# missing and this runs as root). Other versions lay out some constructs
# differently, so with another version the check says so and passes
# without judging. Prints the files that differ and how.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

wanted=14
missing=()
command -v clang-format >/dev/null 2>&1 || command -v clang-format-$wanted >/dev/null 2>&1 ||
  missing+=(clang-format)
. scripts/lib/install_missing.sh
install_missing "the layout check" "${missing[@]}"

tool=
for candidate in clang-format-$wanted clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 &&
    "$candidate" --version | grep -q "version $wanted\."; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  echo "skipped: clang-format $wanted not found; the layout is checked only with that version"
  exit 0
fi

mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h')
status=0
for file in "${sources[@]}"; do
  if ! "$tool" --style=file "$file" | cmp -s - "$file"; then
    echo "not formatted: $file"
    "$tool" --style=file "$file" | diff -u "$file" - | head -20 || true
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "run: $tool -i --style=file <file>"
fi
exit "$status"
