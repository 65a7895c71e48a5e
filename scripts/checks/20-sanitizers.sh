#!/usr/bin/env bash
# Builds everything a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole CTest suite
# there: unit and end-to-end tests, the fuzz corpus replay and the reader
# tests. Any sanitizer report aborts the program under test and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build-asan
jobs=$(nproc)

# the reader tests need python3; here they must run, not be skipped
missing=()
command -v python3 >/dev/null 2>&1 || missing+=(python3)
. scripts/lib/install_missing.sh
install_missing "20-sanitizers (the reader tests)" "${missing[@]}"

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELMOR_WERROR=ON -DTAVELMOR_READERS_REQUIRED=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$jobs"

# abort_on_error: a report ends the program with SIGABRT, so the test that
# ran it fails whatever its exit code would have been
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# a test that caps the address space skips itself under AddressSanitizer,
# which reserves terabytes of it at start-up
# only what did not pass, with all it printed, and the summary
ctest --test-dir "$build" --output-on-failure -j"$jobs" | grep -a -v -E '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed'
