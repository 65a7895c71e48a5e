#!/usr/bin/env bash
# Fuzzes the conversion for a bounded time: a clang libFuzzer build with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, seeded from
# fuzz/corpus/. Every input is converted with and without -nohtml and
# checked; a crash, a sanitizer report or a failed check fails the run. The
# sanitized tavelmor and tavelmor-filter must start and convert a fixture.
# FUZZ_SECONDS (default 60) sets the time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build-fuzz
seconds=${FUZZ_SECONDS:-60}

# clang with its fuzzer runtime: a probe that links an empty fuzz target
probe_fuzzer() {
  local dir
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$dir/probe.cpp"
  local ok=1
  clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 || ok=0
  rm -rf "$dir"
  [ "$ok" = 1 ]
}
if ! command -v clang++ >/dev/null 2>&1 || ! probe_fuzzer; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing clang and its fuzzer runtime" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null
    if ! probe_fuzzer; then
      major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1)
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "libclang-rt-${major}-dev" >/dev/null || true
    fi
  fi
  if ! command -v clang++ >/dev/null 2>&1 || ! probe_fuzzer; then
    echo "30-fuzz: clang++ with libFuzzer is needed (Debian: apt-get install clang libclang-rt-<version>-dev)" >&2
    exit 1
  fi
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_TESTING=OFF \
  -DTAVELMOR_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_convert tavelmor tavelmor-filter -j"$(nproc)"

# the programs of a sanitized build must start: a sanitizer's run-time in a
# program linked static crashes before main
for program in tavelmor tavelmor-filter; do
  status=0
  "$build/$program" --version >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "30-fuzz: $build/$program --version exits $status in the sanitized build" >&2
    exit 1
  fi
done
status=0
"$build/tavelmor-filter" <tests/fixtures/meeting.eml >/dev/null 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "30-fuzz: the sanitized tavelmor-filter exits $status on tests/fixtures/meeting.eml" >&2
  exit 1
fi

# new inputs go to a scratch corpus; the seeds in fuzz/corpus stay as they are
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"

# the names that the renderers know, so that mutations hit them
{
  for name in bold italic underline fixed bigger smaller color param nofill excerpt center \
      flushleft flushright flushboth; do
    printf '"<%s>"\n"</%s>"\n' "$name" "$name"
  done
  printf '"<<"\n">"\n"\\x0a\\x0a"\n"\\x0a\\x0a\\x0a"\n"Content-Type:"\n"Subject:"\n"<param>"\n"</param>"\n'
  printf '"red"\n"ffff,8000,0080"\n","\n'
  # charset labels of both lists and of neither, so that mutations reach the decoding
  for label in utf-7 iso-2022-jp hz-gb-2312 shift_jis big5 gbk gb18030 iso-8859-1 utf-8 cp037; do
    printf '"; charset=%s"\n' "$label"
  done
  printf '"+ADw-"\n"\\x1b$B"\n"\\x1b(B"\n"~{"\n"~}"\n'
} >"$work/enriched.dict"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log="$work/fuzz.log"
status=0
"$build/fuzz/fuzz_convert" "$work/corpus" fuzz/corpus \
  -dict="$work/enriched.dict" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$log" 2>&1 || status=$?

grep -E '^(INFO: seed corpus|stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "30-fuzz: the fuzzer failed (status $status); reproducer(s) in $work/artifacts:" >&2
  ls -l "$work/artifacts" >&2
  exit 1
fi
echo "30-fuzz: no crash in ${seconds}s; $(ls "$work/corpus" | wc -l) new corpus inputs"
