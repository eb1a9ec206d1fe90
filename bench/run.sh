#!/usr/bin/env bash
# Measures the whole tool, as a process, against the sample service on 127.0.0.1
# and prints a Markdown table. SIZES, CONCURRENCY and SLOW_CONCURRENCY may be set
# to shorten it, e.g. SIZES="10000" bash bench/run.sh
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
tool=$root/build/release/article_batch
out=$root/bench/out
rm -rf "$out" && mkdir -p "$out"

service_pid=
start_service() {  # switches...; sets port
    "$root/build/release/sample_service" "$@" > "$out/service.out" 2>&1 &
    service_pid=$!
    for _ in $(seq 100); do
        grep -q '^port ' "$out/service.out" 2>/dev/null && break
        sleep 0.05
    done
    port=$(sed -n 's/^port //p' "$out/service.out")
}
stop_service() { kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; }
trap stop_service EXIT

# Runs the tool on count keywords at the given concurrency; sets seconds, peak_kib, file_bytes.
run_tool() {  # count concurrency
    local work=$out/work
    rm -rf "$work" && mkdir -p "$work"
    printf "{'api': 'http://127.0.0.1:%s/article', 'timeout': 30, 'concurrency': %s, 'lang': 'zh'}\n" \
        "$port" "$2" > "$work/config.py"
    printf '违禁词\n广告\n' > "$work/过滤词.txt"
    awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "关键词%07d\n", i }' > "$work/词库.txt"
    file_bytes=$(stat -c %s "$work/词库.txt")
    (cd "$work" && /usr/bin/time -f '%e %M' -o "$out/time" "$tool" < /dev/null > /dev/null)
    read -r seconds peak_kib < "$out/time"
    local articles left
    articles=$(find "$work/输出文章" -type f | wc -l)
    left=$(stat -c %s "$work/词库.txt")
    if [[ $articles -ne $1 || $left -ne 0 ]]; then
        echo "broken run: $articles articles of $1, keyword file $left bytes" >&2
        exit 1
    fi
    rm -rf "$work"
}

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr)"
echo
start_service
declare -A raw
for c in $concurrency; do
    read -r _ _ raw[$c] _ < <("$root/build/release/raw_client" "http://127.0.0.1:$port/article" "$c" "$raw_requests")
done
echo "Fast service (no delay):"
echo
echo "| keywords | concurrency | seconds | keywords/s | plain client/s | ratio | peak memory MiB | limit MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
    for c in $concurrency; do
        run_tool "$n" "$c"
        awk -v n="$n" -v c="$c" -v s="$seconds" -v raw="${raw[$c]}" -v kib="$peak_kib" -v bytes="$file_bytes" 'BEGIN {
            rate = n / s
            printf "| %d | %d | %.2f | %.0f | %.0f | %.2f | %.1f | %.1f |\n", n, c, s, rate, raw, rate / raw,
                   kib / 1024, 3 * bytes / 1048576 + 32 }'
    done
done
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
