#!/usr/bin/env bash
# The benchmark, in one command: builds in build-bench (Release, -O2),
# generates enriched messages, times the whole converter against a copy
# floor written in C on each (interleaved, after warm-up runs, medians) on
# the repository's disk and on /dev/shm, times tavelmor-filter against the
# two RFC 1896 sample programs from standard input to /dev/null, all three
# pinned to the same single core (BENCH_CORE, default the last), measures
# peak resident memory, counts instructions per input byte with callgrind
# (2 MB of each kind), runs the in-process benchmarks of the part writers,
# and prints the tables with each target beside its figure.
#
# Rows: 4 KB of the realistic text on disk and on /dev/shm, 1 MB of it on
# disk; a 4 KB enriched part beside a 20 MB attachment on disk and on
# /dev/shm; 64 MB of each body
# kind (text, prose, tags, lines, long-lines; see bench/message_gen.h) on
# disk and on /dev/shm; the same 64 MB of each kind on standard input; 64 MB
# of realistic richtext mail beside the realistic enriched text, on disk and
# on /dev/shm, timed right after it (and their instructions per byte).
#
# Environment: BENCH_BUILD_DIR (default build-bench in the repository),
# BENCH_REPS_SCALE (multiplies the number of timed runs; default 1),
# BENCH_QUICK=1 (16 MB instead of 64 MB, few runs, no 1 MB row, no
# instruction counts and no in-process benchmarks: about a minute, for a
# first look),
# BENCH_PEERS_DIR (the sample programs' sources with their build.sh; default
# ../shared/peers beside the repository; rows skipped when it is missing),
# BENCH_SHM_DIR (default /dev/shm; rows skipped when it is missing or full),
# BENCH_INSTRUCTIONS=0 (no instruction counts; =1 counts them in a quick
# run too),
# BENCH_CORE (the processor that the filter and the sample programs share).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
scale=${BENCH_REPS_SCALE:-1}
quick=${BENCH_QUICK:-0}
peers_dir=${BENCH_PEERS_DIR:-$root/../shared/peers}
shm_root=${BENCH_SHM_DIR:-/dev/shm}
kinds=(text prose tags lines long-lines)
core=${BENCH_CORE:-$(($(nproc) - 1))}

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
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DTAVELMOR_BENCH=ON -DTAVELMOR_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavelmor tavelmor-filter tavelmor_bench_gen tavelmor_copy_floor \
    tavelmor_bench_time tavelmor_bench_renderers >/dev/null

bin=$build/bench
data=$build/bench-data
mkdir -p "$data"
notes=()

# the sample programs, built from their sources when these are there
peers=()
if [ ! -x "$peers_dir/build.sh" ]; then
    notes+=("the RFC 1896 sample programs are not at $peers_dir (BENCH_PEERS_DIR): their rows are skipped")
elif "$peers_dir/build.sh" "$build/peers" >/dev/null 2>&1; then
    peers=("$build/peers/rfc1896-a" "$build/peers/rfc1896-b")
else
    notes+=("the RFC 1896 sample programs in $peers_dir did not build: their rows are skipped")
fi

if [ "$quick" = 1 ]; then
    large=16777216 large_label=16MB
    # label size timed-runs warm-up-runs
    small_cases=("4KB 4096 11 2")
    large_reps=3 stdin_reps=3
else
    large=67108864 large_label=64MB
    small_cases=("4KB 4096 51 5" "1MB 1048576 21 2")
    large_reps=9 stdin_reps=5
fi

# room on /dev/shm for a message, its converted copy and the copy floor's
shm=""
if [ -d "$shm_root" ] && [ -w "$shm_root" ] &&
    [ "$(df -k --output=avail "$shm_root" | tail -1)" -gt $((large * 8 / 1024)) ]; then
    shm=$(mktemp -d -p "$shm_root" tavelmor-bench.XXXXXX)
else
    notes+=("$shm_root is missing or too full: the rows on memory are skipped")
fi
trap '[ -z "$shm" ] || rm -rf "$shm"' EXIT

# A multipart/mixed of a 4 KB enriched part (the text kind) and a base64
# attachment of SIZE bytes, stored with CR LF: the enriched part is
# converted, the attachment only copied.
#   mixed_message SIZE FILE
mixed_message() {
    local size=$1 out=$2
    "$bin/tavelmor_bench_gen" 4096 "$out.part" --lf --kind=text
    {
        printf 'Subject: an enriched part and an attachment\nMIME-Version: 1.0\n'
        printf 'Content-Type: multipart/mixed; boundary="=_bench"\n\n--=_bench\n'
        cat "$out.part"
        printf '\n--=_bench\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n'
        printf 'Content-Disposition: attachment; filename=data.bin\n\n'
        head -c $((size * 3 / 4)) /dev/urandom | base64 -w 76
        printf -- '--=_bench--\n'
    } | sed 's/$/\r/' >"$out"
    rm -f "$out.part"
}

# tavelmor FILE against the copy floor on one generated message:
#   in_place LABEL SIZE KIND WHERE DIRECTORY REPS WARMUP
# adds "label kind where in out converter floor converter-rss" to in_place_rows
in_place_rows=()
in_place() {
    local label=$1 size=$2 kind=$3 where=$4 dir=$5 reps=$(($6 * scale)) warmup=$7
    local message=$dir/message-$label-$kind.eml work=$dir/work-$label-$kind.eml
    if [ "$kind" = mixed ]; then
        mixed_message "$size" "$message"
    else
        "$bin/tavelmor_bench_gen" "$size" "$message" --kind="$kind"
    fi
    echo "timing $label $kind on $where ($reps runs each) ..." >&2
    local line in out conv floor rss _
    line=$("$bin/tavelmor_bench_time" file "$message" "$work" "$reps" "$warmup" \
        "$build/tavelmor" "$bin/tavelmor_copy_floor")
    read -r in out conv floor rss _ <<<"$line"
    rm -f "$message" "$work"
    in_place_rows+=("$label $kind $where $in $out $conv $floor $rss")
}

# tavelmor-filter and the sample programs, standard input to /dev/null:
# adds "kind in filter-seconds filter-rss a-seconds a-rss b-seconds b-rss"
stdin_rows=()
on_stdin() {
    local kind=$1 dir=$2 reps=$((stdin_reps * scale))
    local message=$dir/stdin-$kind.eml
    # line feeds alone, as a delivery agent hands a message over
    "$bin/tavelmor_bench_gen" "$large" "$message" --lf --kind="$kind"
    echo "timing $large_label $kind on standard input ($reps runs each) ..." >&2
    local line
    # one core for all three: throughput per core, whatever else runs
    line=$(taskset -c "$core" "$bin/tavelmor_bench_time" stdin "$message" "$reps" 1 "$build/tavelmor-filter" \
        "${peers[@]}")
    stdin_rows+=("$kind $line")
    rm -f "$message"
}

for c in "${small_cases[@]}"; do
    read -r label size reps warmup <<<"$c"
    in_place "$label" "$size" text disk "$data" "$reps" "$warmup"
    # on memory the fsyncs cost nothing: what is left is starting the process
    [ -z "$shm" ] || [ "$label" != 4KB ] || in_place "$label" "$size" text shm "$shm" "$reps" "$warmup"
done
# an enriched part beside a 20 MB attachment: the walk and the copy of the
# parts left stay at the copy floor's speed
in_place 20MB 20971520 mixed disk "$data" "$large_reps" 1
[ -z "$shm" ] || in_place 20MB 20971520 mixed shm "$shm" "$large_reps" 1
# Richtext mail beside the enriched text of the same size, right after it:
# the whole conversion, the translation included. Moves the row that
# in_place adds to richtext_rows.
richtext_rows=()
richtext_beside() {
    in_place "$large_label" "$large" richtext "$1" "$2" "$large_reps" 1
    richtext_rows+=("${in_place_rows[-1]}")
    unset 'in_place_rows[-1]'
}

for kind in "${kinds[@]}"; do
    in_place "$large_label" "$large" "$kind" disk "$data" "$large_reps" 1
    [ "$kind" != text ] || richtext_beside disk "$data"
    if [ -n "$shm" ]; then
        in_place "$large_label" "$large" "$kind" shm "$shm" "$large_reps" 1
        [ "$kind" != text ] || richtext_beside shm "$shm"
    fi
    [ ${#peers[@]} -eq 0 ] || on_stdin "$kind" "${shm:-$data}"
done

# Instructions per input byte (callgrind, user space): unlike times, they
# hold still on a busy machine. The converter on the stored form, its main
# thread (the critical path) apart; the filter and the sample programs on
# the line-feed form.
instruction_rows=()
count_instructions=${BENCH_INSTRUCTIONS:-$([ "$quick" = 1 ] && echo 0 || echo 1)}
if [ "$count_instructions" = 1 ]; then
    if command -v valgrind >/dev/null 2>&1; then
        # the sum of the totals in callgrind's files (one per thread)
        counted() { awk '$1 == "totals:" { sum += $2 } END { print sum + 0 }' "$@"; }
        size=$((2 << 20))
        for kind in "${kinds[@]}"; do
            echo "counting instructions on 2 MB $kind ..." >&2
            dir=$data/callgrind-$kind
            rm -rf "$dir" && mkdir -p "$dir"
            "$bin/tavelmor_bench_gen" "$size" "$dir/stored.eml" --kind="$kind"
            "$bin/tavelmor_bench_gen" "$size" "$dir/piped.eml" --lf --kind="$kind"
            cp "$dir/stored.eml" "$dir/work.eml"
            valgrind -q --tool=callgrind --separate-threads=yes --callgrind-out-file="$dir/converter.out" \
                "$build/tavelmor" "$dir/work.eml" 2>/dev/null
            row="$kind $(stat -c %s "$dir/stored.eml") $(stat -c %s "$dir/piped.eml")"
            row+=" $(counted "$dir"/converter.out-*) $(counted "$dir/converter.out-01")"
            for program in "$build/tavelmor-filter" "${peers[@]}"; do
                valgrind -q --tool=callgrind --callgrind-out-file="$dir/program.out" "$program" \
                    <"$dir/piped.eml" >/dev/null 2>&1
                row+=" $(counted "$dir/program.out")"
            done
            instruction_rows+=("$row")
            rm -rf "$dir"
        done
        # the converter alone on richtext, for the richtext table
        echo "counting instructions on 2 MB richtext ..." >&2
        dir=$data/callgrind-richtext
        rm -rf "$dir" && mkdir -p "$dir"
        "$bin/tavelmor_bench_gen" "$size" "$dir/work.eml" --kind=richtext
        richtext_bytes=$(stat -c %s "$dir/work.eml")
        valgrind -q --tool=callgrind --separate-threads=yes --callgrind-out-file="$dir/converter.out" \
            "$build/tavelmor" "$dir/work.eml" 2>/dev/null
        richtext_instructions=$(counted "$dir"/converter.out-*)
        rm -rf "$dir"
    else
        notes+=("valgrind is missing: no instruction counts (Debian: apt-get install valgrind)")
    fi
fi

json=$data/renderers.json
if [ "$quick" != 1 ]; then
    echo "in-process benchmarks of the part writers ..." >&2
    "$bin/tavelmor_bench_renderers" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.2 --benchmark_min_warmup_time=0.1 --benchmark_format=json >"$json" 2>/dev/null
fi

# verdict OK: sets `said` to "met" or "NOT met" and counts it
met=0 missed=0 said=""
verdict() {
    if [ "$1" = 1 ]; then
        met=$((met + 1)) said=met
    else
        missed=$((missed + 1)) said="NOT met"
    fi
}

echo
echo "tavelmor FILE against the copy floor in C (same reads, writes, fsyncs and rename), medians"
printf '%-5s %-10s %-4s %10s %9s %9s %6s %6s %-7s %8s %8s %6s %-7s\n' \
    size kind on "input B" "conv ms" "floor ms" ratio target "" "MB/s" "RSS-in" target ""
for row in "${in_place_rows[@]}"; do
    read -r label kind where in _out conv floor rss <<<"$row"
    case $label in
        4KB) limit=1.0 ;;
        1MB) limit="" ;;
        20MB) limit=1.1 ;;
        *) limit=1.2 ;;
    esac
    read -r ratio mbs extra ok_ratio ok_rss < <(awk -v in_b="$in" -v conv="$conv" -v floor="$floor" -v rss="$rss" \
        -v limit="$limit" 'BEGIN {
            ratio = conv / floor; extra = rss / 1024 - in_b / 1048576
            printf "%.2f %.1f %.1f %d %d\n", ratio, in_b / 1e6 / conv, extra, (limit == "" || ratio <= limit), (extra <= 8)
        }')
    ratio_verdict="-"
    if [ -n "$limit" ]; then
        verdict "$ok_ratio"
        ratio_verdict=$said
    fi
    verdict "$ok_rss"
    rss_verdict=$said
    printf '%-5s %-10s %-4s %10d %9.2f %9.2f %6s %6s %-7s %8s %8s %6s %-7s\n' "$label" "$kind" "$where" "$in" \
        "$(awk -v s="$conv" 'BEGIN { print s * 1e3 }')" "$(awk -v s="$floor" 'BEGIN { print s * 1e3 }')" \
        "$ratio" "${limit:+<=$limit}" "$ratio_verdict" "$mbs" "$extra" "<=8" "$rss_verdict"
done
echo "  ratio: converter / copy floor; MB/s: input bytes (10^6) per second of the whole converter;"
echo "  RSS-in: the converter's peak resident memory less the input, MiB"

if [ ${#stdin_rows[@]} -gt 0 ]; then
    echo
    echo "$large_label on standard input to /dev/null, each on core $core alone: tavelmor-filter against the RFC 1896 sample programs (A: to text, B: to HTML-like text)"
    printf '%-10s %10s %9s %9s %9s %7s %7s %6s %-7s %8s %6s %-7s\n' \
        kind "input B" "filter" "A" "B" "x A" "x B" target "" "RSS-in" target ""
    printf '%-10s %10s %9s %9s %9s %7s %7s %6s %-7s %8s %6s %-7s\n' "" "" "MB/s" "MB/s" "MB/s" "" "" "" "" "MiB" "" ""
    for row in "${stdin_rows[@]}"; do
        read -r kind in t_f rss_f t_a _ t_b _ <<<"$row"
        read -r mf ma mb xa xb extra ok_a ok_b ok_rss < <(awk -v in_b="$in" -v f="$t_f" -v a="$t_a" -v b="$t_b" \
            -v rss="$rss_f" 'BEGIN {
                extra = rss / 1024 - in_b / 1048576
                printf "%.0f %.0f %.0f %.2f %.2f %.1f %d %d %d\n", in_b / 1e6 / f, in_b / 1e6 / a, in_b / 1e6 / b,
                    a / f, b / f, extra, (a / f >= 3), (b / f >= 3), (extra <= 8)
            }')
        both=0
        [ "$ok_a" = 1 ] && [ "$ok_b" = 1 ] && both=1
        verdict "$both"
        peer_verdict=$said
        verdict "$ok_rss"
        printf '%-10s %10d %9s %9s %9s %7s %7s %6s %-7s %8s %6s %-7s\n' "$kind" "$in" "$mf" "$ma" "$mb" "$xa" "$xb" \
            ">=3" "$peer_verdict" "$extra" "<=8" "$said"
    done
    echo "  x A, x B: tavelmor-filter's throughput per input byte over the sample program's"
fi

if [ ${#instruction_rows[@]} -gt 0 ]; then
    echo
    echo "instructions per input byte on 2 MB (callgrind; the same on a busy machine)"
    printf '%-10s %9s %9s %9s %6s %-7s %9s %9s %7s %7s\n' kind converter "main" filter target "" A B "A/filt" "B/filt"
    for row in "${instruction_rows[@]}"; do
        read -r kind stored piped conv main filt a b <<<"$row"
        verdict "$(awk -v f="$filt" -v p="$piped" 'BEGIN { print (f / p <= 12) ? 1 : 0 }')"
        awk -v kind="$kind" -v s="$stored" -v p="$piped" -v conv="$conv" -v main="$main" -v f="$filt" \
            -v a="${a:-0}" -v b="${b:-0}" -v said="$said" 'BEGIN {
                if (a == 0) printf "%-10s %9.1f %9.1f %9.1f %6s %-7s %9s %9s %7s %7s\n", kind, conv / s, main / s, f / p,
                    "<=12", said, "-", "-", "-", "-"
                else printf "%-10s %9.1f %9.1f %9.1f %6s %-7s %9.1f %9.1f %7.2f %7.2f\n", kind, conv / s, main / s,
                    f / p, "<=12", said, a / p, b / p, a / f, b / f
            }'
    done
    echo "  converter: tavelmor FILE, all threads; main: its main thread alone; filter: tavelmor-filter, the"
    echo "  whole conversion (target); A/filt, B/filt: a sample program's instructions over the filter's"
fi

if [ ${#richtext_rows[@]} -gt 0 ]; then
    echo
    echo "$large_label of richtext mail against the enriched text of the same size: tavelmor FILE, medians"
    printf '%-4s %10s %9s %10s %9s %6s %6s %-7s %8s %6s %-7s\n' \
        on "richtext B" "conv ms" "enriched B" "conv ms" ratio target "" "RSS-in" target ""
    for row in "${richtext_rows[@]}"; do
        read -r label _kind where in _out conv _floor rss <<<"$row"
        text_in="" text_conv=""
        for text_row in "${in_place_rows[@]}"; do
            read -r t_label t_kind t_where t_in _ t_conv _ _ <<<"$text_row"
            if [ "$t_label" = "$label" ] && [ "$t_kind" = text ] && [ "$t_where" = "$where" ]; then
                text_in=$t_in text_conv=$t_conv
            fi
        done
        read -r ratio extra ok_ratio ok_rss < <(awk -v in_b="$in" -v conv="$conv" -v text="$text_conv" \
            -v rss="$rss" 'BEGIN {
                ratio = conv / text; extra = rss / 1024 - in_b / 1048576
                printf "%.2f %.1f %d %d\n", ratio, extra, (ratio <= 1.5), (extra <= 2 * in_b / 1048576 + 8)
            }')
        verdict "$ok_ratio"
        ratio_verdict=$said
        verdict "$ok_rss"
        printf '%-4s %10d %9.2f %10d %9.2f %6s %6s %-7s %8s %6s %-7s\n' "$where" "$in" \
            "$(awk -v s="$conv" 'BEGIN { print s * 1e3 }')" "$text_in" \
            "$(awk -v s="$text_conv" 'BEGIN { print s * 1e3 }')" "$ratio" "<=1.5" "$ratio_verdict" "$extra" \
            "<=2x+8" "$said"
    done
    if [ -n "${richtext_instructions:-}" ]; then
        for row in "${instruction_rows[@]}"; do
            read -r kind stored _ conv _ <<<"$row"
            [ "$kind" = text ] || continue
            awk -v r="$richtext_instructions" -v rb="$richtext_bytes" -v t="$conv" -v tb="$stored" 'BEGIN {
                printf "  instructions per input byte on 2 MB: richtext %.1f, enriched text %.1f (%.2f times)\n",
                    r / rb, t / tb, (r / rb) / (t / tb)
            }'
        done
    fi
    echo "  ratio: richtext conversion / enriched conversion of the same size; RSS-in: the converter's peak"
    echo "  resident memory less the input, MiB (the translation holds up to twice the body)"
fi

if [ -s "$json" ] && [ "$quick" != 1 ]; then
    # the median throughput of one writer on one size, in MB/s (10^6 bytes)
    writer_mbs() {
        awk -v want="\"$1/$2_median\"," '
            $1 == "\"name\":" { name = $2 }
            $1 == "\"bytes_per_second\":" && name == want { sub(/,$/, "", $2); printf "%.0f", $2 / 1e6 }
        ' "$json"
    }
    echo
    echo "in-process part writers on the text kind (into a CR LF file stream on /dev/null), MB/s of input"
    printf '%-6s %9s %9s %9s\n' size plain html original
    for c in "4KB 4096" "1MB 1048576" "64MB 67108864"; do
        read -r label size <<<"$c"
        printf '%-6s %9s %9s %9s\n' "$label" "$(writer_mbs plain "$size")" "$(writer_mbs html "$size")" \
            "$(writer_mbs original "$size")"
    done
fi

echo
for n in "${notes[@]}"; do echo "note: $n"; done
echo "targets: $met met, $missed not met"
