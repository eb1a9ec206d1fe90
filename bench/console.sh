#!/usr/bin/env bash
# The run's rate with its console written by the main thread against BASELINE (a
# git revision, e.g. the commit before that change): 10,000 keywords at
# concurrency 4 against the fast sample service, with the output on a terminal
# (a pseudo-terminal that `script` reads) and into /dev/null, the two builds turn
# about. KEYWORDS (10000), CONCURRENCY (4) and ROUNDS (3) may be set.
#   BASELINE=<revision> bash bench/console.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
baseline=${BASELINE:?name the revision to compare with in BASELINE}
keywords=${KEYWORDS:-10000}
concurrency=${CONCURRENCY:-4}
rounds=${ROUNDS:-3}

bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target article_batch sample_service >/dev/null
out=$root/bench/out/console
rm -rf "$out" && mkdir -p "$out"
git worktree add --detach "$out/baseline" "$baseline" >/dev/null 2>&1
trap 'git worktree remove --force "$out/baseline" 2>/dev/null || true' EXIT
cmake -S "$out/baseline" -B "$out/baseline/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build "$out/baseline/build" -j"$(nproc)" --target article_batch >/dev/null

# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
start_service
trap 'stop_service; git worktree remove --force "$out/baseline" 2>/dev/null || true' EXIT

run() {  # tool terminal|file; prints the seconds
    local work=$out/work
    rm -rf "$work"
    make_working_folder "$work" "$keywords" "$concurrency"
    local started=$EPOCHREALTIME
    if [[ $2 == terminal ]]; then
        (cd "$work" && script -qec "$1" /dev/null < /dev/null > /dev/null)
    else
        (cd "$work" && "$1" < /dev/null > /dev/null)
    fi
    local articles
    articles=$(find "$work/输出文章" -type f | wc -l)
    [[ $articles -eq $keywords && ! -s $work/词库.txt ]] || { echo "broken run: $articles articles" >&2; exit 1; }
    echo "$EPOCHREALTIME - $started" | bc
}

echo "$keywords keywords, concurrency $concurrency, fast service; seconds, this build / $baseline:"
echo
echo "| output | round | this build | $baseline | ratio |"
echo "|---|---:|---:|---:|---:|"
for output in terminal file; do
    for round in $(seq "$rounds"); do
        new=$(run "$root/build/release/article_batch" "$output")
        old=$(run "$out/baseline/build/article_batch" "$output")
        printf '| %s | %d | %.2f | %.2f | %.2f |\n' "$output" "$round" "$new" "$old" "$(echo "$new / $old" | bc -l)"
    done
done
