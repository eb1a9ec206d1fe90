#!/usr/bin/env bash
# What flushing each article and failure line costs the Windows build, under
# Wine (which turns FlushFileBuffers into fsync): the exe with its flushes and
# the exe built without them (-DFLUSH_RESULTS=OFF), on the same list, turn
# about. KEYWORDS (default 10000), CONCURRENCY (4) and ROUNDS (3) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
keywords=${KEYWORDS:-10000}
concurrency=${CONCURRENCY:-4}
rounds=${ROUNDS:-3}

bash scripts/install_deps.sh
bash scripts/install_deps.sh wine wine64
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target sample_service >/dev/null
out=$root/bench/out/windows_flush
rm -rf "$out" && mkdir -p "$out"
bash scripts/build_windows.sh -DFLUSH_RESULTS=OFF >/dev/null
cp dist/article_batch.exe "$out/without.exe"
bash scripts/build_windows.sh -DFLUSH_RESULTS=ON >/dev/null
cp dist/article_batch.exe "$out/with.exe"

export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/article_batch/wine}
wineserver --persistent=60 || true
wineboot --init >/dev/null 2>&1 || true
# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
start_service
trap 'stop_service; wineserver --kill || true' EXIT

run() {  # exe; prints the seconds
    local work=$out/work
    rm -rf "$work"
    make_working_folder "$work" "$keywords" "$concurrency" '\r\n'
    local start end
    start=$(date +%s.%N)
    (cd "$work" && wine "$1" < /dev/null > "$out/tool.out" 2>&1)
    end=$(date +%s.%N)
    local articles left
    articles=$(find "$work/输出文章" -name '*.html' | wc -l)
    left=$(stat -c %s "$work/词库.txt")
    [[ $articles -eq $keywords && $left -eq 0 ]] || { echo "broken run: $articles articles, $left bytes left" >&2; exit 1; }
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

echo "| round | keywords | concurrency | seconds with flushes | without | ratio |"
echo "|---:|---:|---:|---:|---:|---:|"
for round in $(seq "$rounds"); do
    with=$(run "$out/with.exe")
    without=$(run "$out/without.exe")
    awk -v r="$round" -v k="$keywords" -v c="$concurrency" -v w="$with" -v o="$without" \
        'BEGIN { printf "| %d | %d | %d | %.2f | %.2f | %.3f |\n", r, k, c, w, o, w / o }'
done
