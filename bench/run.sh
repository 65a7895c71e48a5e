#!/usr/bin/env bash
# The benchmark, in one command: builds in build-bench (Release, -O2),
# generates enriched messages of about 4 KB, 1 MB and 64 MB beside it (on the
# repository's disk), times the whole converter against the copy floor on
# each (interleaved, after warm-up runs, medians), measures the converter's
# peak resident memory, runs the in-process benchmarks of the part writers,
# and prints one table.
#
# Environment: BENCH_BUILD_DIR (default build-bench in the repository),
# BENCH_REPS_SCALE (multiplies the number of timed runs; default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
scale=${BENCH_REPS_SCALE:-1}

if ! dpkg -s libbenchmark-dev >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq libbenchmark-dev >/dev/null
    else
        echo "bench: Google Benchmark is missing; install the package libbenchmark-dev" >&2
        exit 1
    fi
fi

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DTAVELMOR_BENCH=ON -DTAVELMOR_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavelmor tavelmor_bench_gen tavelmor_copy_floor \
    tavelmor_bench_time tavelmor_bench_renderers >/dev/null

bin=$build/bench
data=$build/bench-data
mkdir -p "$data"

# size in bytes, label, timed runs, warm-up runs
cases=(
    "4096 4KB 31 3"
    "1048576 1MB 21 2"
    "67108864 64MB 9 1"
)

declare -A line
for c in "${cases[@]}"; do
    read -r size label reps warmup <<<"$c"
    reps=$((reps * scale))
    message=$data/message-$label.eml
    "$bin/tavelmor_bench_gen" "$size" "$message"
    echo "timing $label ($reps runs each) ..." >&2
    line[$label]=$("$bin/tavelmor_bench_time" "$message" "$data/work-$label.eml" "$reps" "$warmup" \
        "$build/tavelmor" "$bin/tavelmor_copy_floor")
    rm -f "$data/work-$label.eml"
done

echo "in-process benchmarks of the part writers ..." >&2
json=$data/renderers.json
"$bin/tavelmor_bench_renderers" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_min_warmup_time=0.1 --benchmark_format=json >"$json" 2>/dev/null

# the median throughput of one writer on one size, in MB/s (10^6 bytes)
writer_mbs() {
    awk -v want="\"$1/$2_median\"," '
        $1 == "\"name\":" { name = $2 }
        $1 == "\"bytes_per_second\":" && name == want { sub(/,$/, "", $2); printf "%.0f", $2 / 1e6 }
    ' "$json"
}

printf '\n%-6s %11s %11s %11s %6s %9s %9s %9s %9s %9s %9s %9s\n' \
    size input converter "copy floor" ratio "MB/s" plain html original "peak RSS" input "RSS-input"
printf '%-6s %11s %11s %11s %6s %9s %9s %9s %9s %9s %9s %9s\n' \
    "" bytes "ms" "ms" "" process "MB/s" "MB/s" "MB/s" MiB MiB MiB
declare -A sizes=([4KB]=4096 [1MB]=1048576 [64MB]=67108864)
verdicts=""
for c in "${cases[@]}"; do
    read -r size label _ _ <<<"$c"
    read -r in_bytes out_bytes conv floor conv_rss _floor_rss <<<"${line[$label]}"
    awk -v label="$label" -v in_bytes="$in_bytes" -v conv="$conv" -v floor="$floor" -v rss="$conv_rss" \
        -v plain="$(writer_mbs plain "$size")" -v html="$(writer_mbs html "$size")" \
        -v original="$(writer_mbs original "$size")" 'BEGIN {
            in_mib = in_bytes / 1048576; rss_mib = rss / 1024
            printf "%-6s %11d %11.2f %11.2f %6.2f %9.1f %9s %9s %9s %9.1f %9.1f %9.1f\n",
                label, in_bytes, conv * 1e3, floor * 1e3, conv / floor, in_bytes / 1e6 / conv,
                plain, html, original, rss_mib, in_mib, rss_mib - in_mib
        }'
    verdicts+=$(awk -v label="$label" -v in_bytes="$in_bytes" -v conv="$conv" -v floor="$floor" -v rss="$conv_rss" 'BEGIN {
        ratio = conv / floor; extra = rss / 1024 - in_bytes / 1048576
        limit = label == "64MB" ? 1.5 : (label == "4KB" ? 1.3 : 0)
        if (limit > 0) printf "%s: converter/copy floor %.2f, target <= %.1f: %s\n", label, ratio, limit, ratio <= limit ? "met" : "NOT met"
        printf "%s: peak RSS input + %.1f MiB, target <= input + 8 MiB: %s\n", label, extra, extra <= 8 ? "met" : "NOT met"
    }')$'\n'
done
echo
printf '%s' "$verdicts"
