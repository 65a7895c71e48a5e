#!/usr/bin/env bash
# Builds the unit tests and the converter with ThreadSanitizer in build-tsan/
# and runs what uses threads: the output stream's writing and flushing
# behind the converter, in the unit tests and in a real conversion large
# enough to start them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build-tsan

flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELMOR_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j"$(nproc)" --target unit_tests tavelmor

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1}
"$build/tests/unit_tests" --gtest_filter='SyncBehind.*:*/WriteBehindSized.*:OutStream.*'

# a message whose conversion is well past the first flush behind; it must come out as the regular build converts it
work=$(mktemp -d "$root/$build/convert.XXXXXX")
trap 'rm -rf "$work"' EXIT
{
  printf 'Subject: large\nContent-Type: text/enriched\n\n'
  for _ in $(seq 1 120000); do
    printf '<bold>Lorem</bold> ipsum <italic>dolor</italic> sit amet, <color><param>red</param>adipiscing</color> elit.\n'
  done
} >"$work/message.eml"
cp "$work/message.eml" "$work/expected.eml"
"$build/tavelmor" "$work/message.eml"
build/tavelmor "$work/expected.eml"
size=$(stat -c %s "$work/message.eml")
[ "$size" -gt 24000000 ] || { echo "25-threads: the converted message is only $size bytes" >&2; exit 1; }
cmp "$work/message.eml" "$work/expected.eml"
echo "25-threads: writing and flushing behind are clean under ThreadSanitizer"
