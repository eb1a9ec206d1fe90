#!/usr/bin/env bash
# Measures the whole tool, as a process, against the sample service on 127.0.0.1
# and prints a Markdown table. SIZES, CONCURRENCY and SLOW_CONCURRENCY may be set
# to shorten it, e.g. SIZES="10000" bash bench/run.sh; SKIP_LEDGER_ROWS=1 leaves out
# the rows of the group flushes and the hung request.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
sizes=${SIZES:-"10000 100000 1000000"}
concurrency=${CONCURRENCY:-"1 4 16"}
slow_concurrency=${SLOW_CONCURRENCY:-"1 4 16 64"}
raw_requests=${RAW_REQUESTS:-100000}

bash scripts/install_deps.sh
dpkg -s time >/dev/null 2>&1 || apt-get install -y -q time
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
# The same tool without its group flushes, to measure what they cost.
cmake -S . -B build/release-noflush -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DFLUSH_RESULTS=OFF >/dev/null
cmake --build build/release-noflush -j"$(nproc)" --target article_batch >/dev/null
flushing_tool=$root/build/release/article_batch
tool=$flushing_tool
out=$root/bench/out
rm -rf "$out" && mkdir -p "$out"

# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
trap stop_service EXIT

# Runs the tool on count keywords at the given concurrency; sets seconds, peak_kib,
# file_bytes. With a third argument the output folder is kept for the next run,
# and the keywords bear that prefix.
work=$out/work
run_tool() {  # count concurrency [prefix]
    local prefix=${3:-关键词} before=0
    mkdir -p "$work/输出文章"
    before=$(find "$work/输出文章" -type f | wc -l)
    printf "{'api': 'http://127.0.0.1:%s/article', 'timeout': %s, 'concurrency': %s, 'lang': 'zh'}\n" \
        "$port" "${TIMEOUT:-30}" "$2" > "$work/config.py"
    printf '违禁词\n广告\n' > "$work/过滤词.txt"
    awk -v n="$1" -v p="$prefix" 'BEGIN { for (i = 1; i <= n; i++) printf "%s%07d\n", p, i }' > "$work/词库.txt"
    file_bytes=$(stat -c %s "$work/词库.txt")
    (cd "$work" && /usr/bin/time -f '%e %M' -o "$out/time" "$tool" < /dev/null > /dev/null)
    read -r seconds peak_kib < "$out/time"
    local articles left
    articles=$(find "$work/输出文章" -type f | wc -l)
    left=$(stat -c %s "$work/词库.txt")
    if [[ $((articles - before)) -ne $1 || $left -ne 0 ]]; then
        echo "broken run: $((articles - before)) new articles of $1, keyword file $left bytes" >&2
        exit 1
    fi
    [[ -n ${3:-} ]] || rm -rf "$work"
}

# The plain client's rate at a concurrency, measured just before the tool's run
# beside it, since this machine's speed drifts from minute to minute.
raw_rate() {  # concurrency requests
    local rate
    read -r _ _ rate _ < <("$root/build/release/raw_client" "http://127.0.0.1:$port/article" "$1" "$2")
    echo "$rate"
}

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr)"
echo
start_service
echo "Fast service (no delay):"
echo
echo "| keywords | concurrency | seconds | keywords/s | plain client/s | ratio | peak memory MiB | limit MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
    for c in $concurrency; do
        raw=$(raw_rate "$c" "$((n < raw_requests ? n : raw_requests))")
        run_tool "$n" "$c"
        awk -v n="$n" -v c="$c" -v s="$seconds" -v raw="$raw" -v kib="$peak_kib" -v bytes="$file_bytes" 'BEGIN {
            rate = n / s
            printf "| %d | %d | %.2f | %.0f | %.0f | %.2f | %.1f | %.1f |\n", n, c, s, rate, raw, rate / raw,
                   kib / 1024, 3 * bytes / 1048576 + 32 }'
    done
done

# Where a long run loses speed: 10,000 keywords at concurrency 1 into an empty
# output folder, then into one that already holds 1,000,000 articles.
if [[ " $sizes " == *" 1000000 "* ]]; then
    echo
    echo "10,000 keywords at concurrency 1, by what the output folder already holds:"
    echo
    echo "| files already in 输出文章 | seconds | keywords/s |"
    echo "|---:|---:|---:|"
    rm -rf "$work"
    run_tool 10000 1 甲
    awk -v s="$seconds" 'BEGIN { printf "| 0 | %.2f | %.0f |\n", s, 10000 / s }'
    rm -rf "$work"
    run_tool 1000000 16 乙
    run_tool 10000 1 丙
    awk -v s="$seconds" 'BEGIN { printf "| 1000000 | %.2f | %.0f |\n", s, 10000 / s }'
    rm -rf "$work"

    # The same runs with the working folder in memory (tmpfs): no writeback of
    # the article files to the disk while the tool runs.
    echo
    echo "Concurrency 1 with the working folder on tmpfs (/dev/shm):"
    echo
    echo "| keywords | seconds | keywords/s | peak memory MiB |"
    echo "|---:|---:|---:|---:|"
    disk_work=$work
    work=/dev/shm/article_batch_bench/work
    for n in 10000 1000000; do
        run_tool "$n" 1
        awk -v n="$n" -v s="$seconds" -v kib="$peak_kib" 'BEGIN { printf "| %d | %.2f | %.0f | %.1f |\n", n, s, n / s, kib / 1024 }'
    done
    rm -rf /dev/shm/article_batch_bench
    work=$disk_work
fi
stop_service

echo
echo "Slow service (100 ms per reply), 10 s of work at the ideal rate:"
echo
echo "| concurrency | keywords | seconds | keywords/s | ideal/s | ratio |"
echo "|---:|---:|---:|---:|---:|---:|"
start_service --delay-ms 100
for c in $slow_concurrency; do
    n=$((c * 100))
    run_tool "$n" "$c"
    awk -v n="$n" -v c="$c" -v s="$seconds" 'BEGIN {
        printf "| %d | %d | %.2f | %.1f | %d | %.3f |\n", c, n, s, n / s, c * 10, n / s / (c * 10) }'
done
stop_service

# What keeping the keyword file safe costs: the group flushes (every 0.5 s the
# articles written are brought onto the disk before their keywords leave the
# list), and one request that hangs while the rest of the list is done.
ledger_size=${LEDGER_SIZE:-1000000}
if [[ -z ${SKIP_LEDGER_ROWS:-} ]]; then
echo
echo "Group flushes, concurrency 4, against the same tool without them:"
echo
echo "| service | keywords | seconds with flushes | without | ratio |"
echo "|---|---:|---:|---:|---:|"
for row in "fast 10000" "fast $ledger_size" "100ms 1600"; do
    read -r kind n <<<"$row"
    if [[ $kind == fast ]]; then start_service; c=4; else start_service --delay-ms 100; c=16; fi
    tool=$flushing_tool; run_tool "$n" "$c"; with=$seconds
    tool=$root/build/release-noflush/article_batch; run_tool "$n" "$c"; without=$seconds
    tool=$flushing_tool
    stop_service
    awk -v k="$kind" -v c="$c" -v n="$n" -v a="$with" -v b="$without" 'BEGIN {
        printf "| %s, concurrency %d | %d | %.2f | %.2f | %.3f |\n", k, c, n, a, b, a / b }'
done

echo
echo "One request hung for $(( ${HANG_MS:-60000} / 1000 )) s (the first keyword taken), concurrency 4, fast service:"
echo
echo "| keywords | concurrency | hung | seconds | against none hung |"
echo "|---:|---:|---|---:|---:|"
start_service
run_tool "$ledger_size" 4; plain=$seconds
stop_service
awk -v n="$ledger_size" -v a="$plain" 'BEGIN { printf "| %d | 4 | none | %.2f | 1.000 |\n", n, a }'
# The hung request holds a worker: with one more, as many work as in the run without it.
for c in 4 5; do
    start_service --slow "$(printf '关键词%07d' "$ledger_size"):${HANG_MS:-60000}"
    TIMEOUT=120 run_tool "$ledger_size" "$c"; hung=$seconds
    stop_service
    awk -v n="$ledger_size" -v c="$c" -v a="$plain" -v b="$hung" 'BEGIN {
        printf "| %d | %d | one, 60 s | %.2f | %.3f |\n", n, c, b, b / a }'
done
stop_service
fi

# This build against a build of BASELINE (a git revision) when it is set: the
# same 1,000,000-keyword run, back to back.
if [[ -n ${BASELINE:-} ]]; then
    rm -rf "$out/baseline"
    git worktree add --detach "$out/baseline" "$BASELINE" >/dev/null 2>&1
    cmake -S "$out/baseline" -B "$out/baseline/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
    cmake --build "$out/baseline/build" -j"$(nproc)" --target article_batch >/dev/null
    echo
    echo "This build against $BASELINE, concurrency 4, fast service:"
    echo
    echo "| keywords | seconds | $BASELINE | ratio |"
    echo "|---:|---:|---:|---:|"
    start_service
    tool=$flushing_tool; run_tool "$ledger_size" 4; with=$seconds
    tool=$out/baseline/build/article_batch; run_tool "$ledger_size" 4; without=$seconds
    tool=$flushing_tool
    stop_service
    git worktree remove --force "$out/baseline"
    awk -v n="$ledger_size" -v a="$with" -v b="$without" 'BEGIN { printf "| %d | %.2f | %.2f | %.3f |\n", n, a, b, a / b }'
fi

# A save from an old copy: the keyword file is read 5 s into the run, and 10 s
# later written back with two new lines, as an editor left open would. Keywords
# done twice: the requests beyond the list and the two new lines.
echo
echo "A save from a copy read 10 s earlier, concurrency 4, service with 5 ms per reply:"
echo
echo "| keywords | finished meanwhile | done twice |"
echo "|---:|---:|---:|"
start_service --delay-ms 5
stale_n=${STALE_SIZE:-100000}
make_working_folder "$work" "$stale_n" 4
(cd "$work" && "$tool" < /dev/null > "$out/stale.out") &
tool_pid=$!
sleep 5
cp "$work/词库.txt" "$out/stale.txt"
before=$(grep -c ' 200$' "$out/stale.out" || true)
sleep 10
after=$(grep -c ' 200$' "$out/stale.out" || true)
{ cat "$out/stale.txt"; printf '\n旧稿新词1\n旧稿新词2\n'; } > "$work/词库.txt"
wait "$tool_pid"
stop_service
handled=$(grep -c ' 200$' "$out/stale.out")
rm -rf "$work"
echo "| $stale_n | $((after - before)) | $((handled - stale_n - 2)) |"

# Replies that could cost memory: peak memory at concurrency 4, four keywords
# each getting the same body. The bound is 3 x the body + 16 MiB per worker.
echo
echo "Large and hostile replies, concurrency 4 (four at once):"
echo
echo "| reply | body MiB | peak memory MiB | bound MiB |"
echo "|---|---:|---:|---:|"
bodies=$out/bodies
mkdir -p "$bodies"
head='{"data":{"title":"d","content":"c","a":'
{ printf '%s' "$head"; head -c $((63 << 20)) /dev/zero | tr '\0' '['; } > "$bodies/deep63"
{ printf '%s' "$head"; head -c $((16 << 20)) /dev/zero | tr '\0' '['; } > "$bodies/deep16"
{ printf '{"data":{"title":"big","content":"'; head -c $((60 << 20)) /dev/zero | tr '\0' 'x'; printf '"}}'; } > "$bodies/valid60"
for body in deep63 deep16 valid60; do
    start_service --body-file "$bodies/$body"
    mkdir -p "$work"
    printf "{'api': 'http://127.0.0.1:%s/article', 'timeout': 60, 'concurrency': 4}\n" "$port" > "$work/config.py"
    : > "$work/过滤词.txt"
    printf 'a\nb\nc\nd' > "$work/词库.txt"
    (cd "$work" && /usr/bin/time -f '%e %M' -o "$out/time" "$tool" < /dev/null > /dev/null)
    read -r seconds peak_kib < "$out/time"
    stop_service
    rm -rf "$work"
    awk -v b="$body" -v size="$(stat -c %s "$bodies/$body")" -v kib="$peak_kib" 'BEGIN {
        mib = size / 1048576
        printf "| %s | %.0f | %.0f | %.0f |\n", b, mib, kib / 1024, 4 * (3 * mib + 16) }'
done
rm -rf "$bodies"
