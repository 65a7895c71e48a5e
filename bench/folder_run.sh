#!/usr/bin/env bash
# The folder benchmark: builds tavelmor-folder and the folder copy floor in
# build-folder-bench (Release), generates a Maildir of 100,000 messages and a
# 1 GB mbox (10% text/enriched, the rest text/plain and multipart/mixed), and
# times side by side: tavelmor-folder, the README's old find line on a
# sample (scaled to the whole Maildir), and the copy floor that does the
# same durable I/O and nothing else, with the same number of threads; for
# the mbox also a plain copy of the same new bytes (a new file, synced and
# renamed over it), against which the journal and the reserve are weighed.
# Each run starts from a fresh copy of the folder (copied and synced
# untimed). A step that fails stops the script with what it said.
#
# Environment: FOLDER_BENCH_MESSAGES (default 100000), FOLDER_BENCH_MBOX_BYTES
# (default 1000000000), FOLDER_BENCH_FIND_SAMPLE (default 10000),
# FOLDER_BENCH_WORKERS (default: the number of processors),
# FOLDER_BENCH_REPS (timed runs of each, median; default 1),
# FOLDER_BENCH_DIR (default build-folder-bench in the repository).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FOLDER_BENCH_DIR:-$root/build-folder-bench}
messages=${FOLDER_BENCH_MESSAGES:-100000}
mbox_bytes=${FOLDER_BENCH_MBOX_BYTES:-1000000000}
sample=${FOLDER_BENCH_FIND_SAMPLE:-10000}
workers=${FOLDER_BENCH_WORKERS:-$(nproc)}
reps=${FOLDER_BENCH_REPS:-1}
[ "$sample" -le "$messages" ] || sample=$messages
command -v /usr/bin/time >/dev/null || { echo "bench: GNU time (/usr/bin/time) is needed" >&2; exit 1; }

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAVELMOR_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavelmor tavelmor-folder tavelmor_lib >/dev/null
floor=$build/folder_copy_floor
g++ -O2 -std=c++20 -Wall -Wextra -Werror -I"$root/src" "$root/bench/folder_copy_floor.cpp" \
    "$build/libtavelmor_lib.a" -lpthread -o "$floor"

data=$build/folder-data
mkdir -p "$data"
pristine=$data/Maildir-$messages
pristine_sample=$data/Maildir-sample-$sample
pristine_mbox=$data/mbox-$mbox_bytes
if [ ! -d "$pristine" ]; then
    echo "generating a Maildir of $messages messages ..." >&2
    python3 "$root/bench/folder_gen.py" maildir "$pristine.part" "$messages" && mv "$pristine.part" "$pristine"
fi
if [ ! -d "$pristine_sample" ]; then
    python3 "$root/bench/folder_gen.py" maildir "$pristine_sample.part" "$sample" && mv "$pristine_sample.part" "$pristine_sample"
fi
if [ ! -f "$pristine_mbox" ]; then
    echo "generating an mbox of $mbox_bytes bytes ..." >&2
    python3 "$root/bench/folder_gen.py" mbox "$pristine_mbox.part" "$mbox_bytes" && mv "$pristine_mbox.part" "$pristine_mbox"
fi
work=$data/work
rm -rf "$work"

# fresh SOURCE DEST: a copy of the folder, on disk, before a timed run
fresh() {
    rm -rf "$2"
    mkdir -p "$(dirname "$2")"
    cp -a "$1" "$2"
    sync
}
# timed COMMAND...: prints "seconds peak-RSS-KiB" of the command
timed() {
    /usr/bin/time -f "%e %M" -o "$data/time.txt" "$@" >/dev/null 2>"$data/stderr.txt" || {
        cat "$data/stderr.txt" >&2
        return 1
    }
    cat "$data/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# converted FILE: the count the summary line in FILE gives
converted_in() {
    local count
    count=$(grep -o '[0-9]* converted' "$1" | tail -1 | cut -d' ' -f1) || true
    if [ -z "$count" ]; then
        echo "bench: no summary from tavelmor-folder:" >&2
        cat "$1" >&2
        return 1
    fi
    echo "$count"
}

declare -a tool_s tool_rss floor_s find_s mtool_s mtool_rss mfloor_s mcopy_s
find_line="find $work/sample -type f \\( -path '*/cur/*' -o -path '*/new/*' \\) -exec sh -c 'sed \"/^\\r*\$/q\" \"\$1\" | grep -qi \"^content-type: *text/enriched\"' sh {} \\; -exec tavelmor {} \\;"
for ((r = 0; r < reps; r++)); do
    echo "Maildir run $((r + 1)) of $reps ..." >&2
    fresh "$pristine" "$work/Maildir"
    # -v: the summary line, which is said only at a terminal otherwise
    read -r s rss < <(timed "$build/tavelmor-folder" -v -j "$workers" "$work/Maildir")
    tool_s+=("$s")
    tool_rss+=("$rss")
    converted=$(converted_in "$data/stderr.txt")
    fresh "$pristine" "$work/Maildir"
    "$floor" plan "$work/Maildir" >"$data/plan.txt"
    read -r s _ < <(timed "$floor" run "$workers" "$work/Maildir" "$data/plan.txt")
    floor_s+=("$s")
    fresh "$pristine_sample" "$work/sample"
    read -r s _ < <(PATH="$build:$PATH" timed sh -c "$find_line")
    find_s+=("$s")

    echo "mbox run $((r + 1)) of $reps ..." >&2
    mkdir -p "$work/mbox-dir"
    fresh "$pristine_mbox" "$work/mbox-dir/mbox"
    read -r s rss < <(timed "$build/tavelmor-folder" -v -j "$workers" "$work/mbox-dir/mbox")
    mtool_s+=("$s")
    mtool_rss+=("$rss")
    mconverted=$(converted_in "$data/stderr.txt")
    new_size=$(stat -c %s "$work/mbox-dir/mbox")
    fresh "$pristine_mbox" "$work/mbox-dir/mbox"
    read -r s _ < <(timed "$floor" run "$workers" "$work/mbox-dir/mbox" "$new_size")
    mfloor_s+=("$s")
    fresh "$pristine_mbox" "$work/mbox-dir/mbox"
    read -r s _ < <(timed "$floor" copy "$work/mbox-dir/mbox" "$new_size")
    mcopy_s+=("$s")
done

largest=$(python3 - "$pristine_mbox" <<'PY'
import sys
largest = size = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        if line.startswith(b"From ") and size:
            largest = max(largest, size)
            size = 0
        size += len(line)
print(max(largest, size))
PY
)
t=$(printf '%s\n' "${tool_s[@]}" | median)
f=$(printf '%s\n' "${floor_s[@]}" | median)
k=$(printf '%s\n' "${find_s[@]}" | median)
mt=$(printf '%s\n' "${mtool_s[@]}" | median)
mf=$(printf '%s\n' "${mfloor_s[@]}" | median)
mc=$(printf '%s\n' "${mcopy_s[@]}" | median)
rss=$(printf '%s\n' "${tool_rss[@]}" | sort -n | tail -1)
mrss=$(printf '%s\n' "${mtool_rss[@]}" | sort -n | tail -1)
maildir_mb=$(du -sm --apparent-size "$pristine" | cut -f1)
mbox_mb=$((mbox_bytes / 1000000))

printf '\n%d messages in the Maildir (%s MB, %s converted), %s MB mbox (%s converted), %d threads, median of %d\n\n' \
    "$messages" "$maildir_mb" "$converted" "$mbox_mb" "$mconverted" "$workers" "$reps"
printf '| folder | tavelmor-folder s | copy floor s | ratio | find line s | find / tool | peak RSS MiB |\n'
printf '|---|---|---|---|---|---|---|\n'
awk -v t="$t" -v f="$f" -v k="$k" -v n="$messages" -v s="$sample" -v rss="$rss" 'BEGIN {
    scaled = k * n / s
    printf "| Maildir | %.2f | %.2f | %.2f | %.1f (%d-message sample: %.2f) | %.1f | %.1f |\n", t, f, t / f, scaled, s, k, scaled / t, rss / 1024 }'
awk -v t="$mt" -v f="$mf" -v rss="$mrss" 'BEGIN {
    printf "| mbox | %.2f | %.2f | %.2f | - | - | %.1f |\n", t, f, t / f, rss / 1024 }'
printf '\n| mbox, %s MB | tavelmor-folder s | journal floor s | copy of the same bytes s | tool / copy | journal floor / copy |\n' "$mbox_mb"
printf '|---|---|---|---|---|---|\n'
awk -v t="$mt" -v f="$mf" -v c="$mc" 'BEGIN {
    printf "| in place, journal and reserve | %.2f | %.2f | %.2f | %.2f | %.2f |\n", t, f, c, t / c, f / c }'
printf '\nlargest mbox message: %d KiB\n' $((largest / 1024))
awk -v t="$t" -v f="$f" -v k="$k" -v n="$messages" -v s="$sample" -v mt="$mt" -v mf="$mf" 'BEGIN {
    printf "targets: Maildir >= 30x the find line: %s (%.1fx); Maildir <= 1.3x the floor: %s (%.2f); mbox <= 1.3x the floor: %s (%.2f)\n",
        (k * n / s >= 30 * t ? "met" : "NOT met"), k * n / s / t, (t <= 1.3 * f ? "met" : "NOT met"), t / f,
        (mt <= 1.3 * mf ? "met" : "NOT met"), mt / mf }'
rm -rf "$work"
