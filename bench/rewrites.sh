#!/usr/bin/env bash
# Counts the whole rewrites of a large keyword file while the tool runs against
# a steady service: 词库.txt is cut in place between rewrites, and each rewrite
# puts a new file in its place. KEYWORDS (default 1000000), DELAY_MS (100),
# CONCURRENCY (16) and SECONDS_RUN (60) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
keywords=${KEYWORDS:-1000000}
delay=${DELAY_MS:-100}
concurrency=${CONCURRENCY:-16}
seconds=${SECONDS_RUN:-60}

bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
out=$root/bench/out/rewrites
rm -rf "$out" && mkdir -p "$out/work"

# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
start_service --delay-ms "$delay"
trap 'kill $service ${tool:-} 2>/dev/null || true' EXIT

make_working_folder "$out/work" "$keywords" "$concurrency"
cd "$out/work"
size=$(stat -c %s 词库.txt)
"$root/build/release/article_batch" < /dev/null > "$out/tool.out" 2>&1 &
tool=$!
# A rewrite renames a new file over the old one: the file number changes.
last=$(stat -c %i 词库.txt) rewrites=0 polls=$((seconds * 50))
for _ in $(seq "$polls"); do
    sleep 0.02
    now=$(stat -c %i 词库.txt 2>/dev/null || echo "$last")
    [[ $now == "$last" ]] || rewrites=$((rewrites + 1)) last=$now
done
written=$(awk '/^write_bytes/ { print $2 }' "/proc/$tool/io")
done_count=$(find 输出文章 -name '*.html' | wc -l)
kill "$tool" 2>/dev/null || true
wait "$tool" 2>/dev/null || true
echo "| keywords | file MB | service | concurrency | seconds | keywords done | whole rewrites | MB written by the tool |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|"
awk -v k="$keywords" -v s="$size" -v d="$delay" -v c="$concurrency" -v t="$seconds" -v n="$done_count" \
    -v r="$rewrites" -v w="$written" \
    'BEGIN { printf "| %d | %.1f | %d ms | %d | %d | %d | %d | %.1f |\n", k, s / 1048576, d, c, t, n, r, w / 1048576 }'
