#!/usr/bin/env bash
# Peak memory against gzip bombs, this build beside BASELINE (a git revision,
# built in a checkout of its own): every reply 2 GiB of zeros packed into a
# 2 MB gzip body, served as raw bytes by the sample service (--raw-file), first
# behind status 200 (read up to the 64 MiB cap, failing its keyword), then
# behind 429 (a "not now" reply, read only for its message). KEYWORDS keywords
# at each of CONCURRENCY. For 200 the tool halts once the first keywords have
# failed alike and its peak resident set is read by /usr/bin/time; a run of
# 429s would refuse for half an hour, so its peak (VmHWM) is read after
# SECONDS_429 s and the tool stopped.
#   BASELINE=<revision> bash bench/bombs.sh     (a few minutes)
# BASELINE_BUILD (a release build folder of BASELINE: no checkout then),
# KEYWORDS (300), CONCURRENCY ("8 32 64") and SECONDS_429 (40) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
baseline=${BASELINE:?name the revision to compare with in BASELINE}
keywords=${KEYWORDS:-300}
concurrency=${CONCURRENCY:-"8 32 64"}
seconds_429=${SECONDS_429:-40}

bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j2 --target article_batch sample_service >/dev/null
out=$root/bench/out/bombs
rm -rf "$out" && mkdir -p "$out"
checkout=
remove_checkout() { [[ -z $checkout ]] || git worktree remove --force "$checkout" 2>/dev/null || true; }
if [[ -n ${BASELINE_BUILD:-} ]]; then
    baseline_tool=$BASELINE_BUILD/article_batch
else
    checkout=$out/baseline
    git worktree add --detach "$checkout" "$baseline" >/dev/null 2>&1
    cmake -S "$checkout" -B "$checkout/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
    cmake --build "$checkout/build" -j2 --target article_batch >/dev/null
    baseline_tool=$checkout/build/article_batch
fi
declare -A tools=([new]=$root/build/release/article_batch [landed]=$baseline_tool)
# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
trap 'stop_service; remove_checkout' EXIT

python3 - "$out" <<'PY'
import gzip, io, sys
packed = io.BytesIO()
with gzip.GzipFile(fileobj=packed, mode="wb", compresslevel=9) as g:
    zeros = b"\0" * (1 << 24)
    for _ in range(128):  # 2 GiB
        g.write(zeros)
body = packed.getvalue()
for status in (200, 429):
    head = (f"HTTP/1.1 {status} X\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    open(f"{sys.argv[1]}/bomb{status}", "wb").write(head + body)
PY

echo "Machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "$keywords keywords, every reply a gzip bomb (2 GiB of zeros, $(($(stat -c %s "$out/bomb200") / 1000)) KB sent):"
echo
echo "| build | status | workers | peak KiB | exit | failed | left |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for status in 200 429; do
    start_service --raw-file "$out/bomb$status"
    for c in $concurrency; do
        for build in new landed; do
            work=$out/work
            rm -rf "$work"
            make_working_folder "$work" "$keywords" "$c"
            if [[ $status == 200 ]]; then
                (cd "$work" && printf '\n\n' | /usr/bin/time -f %M -o "$out/peak" "${tools[$build]}" >"$out/tool.out" 2>&1) && code=0 || code=$?
                peak=$(tail -n 1 "$out/peak")
            else
                (cd "$work" && exec "${tools[$build]}" < <(printf '\n\n'; sleep $((seconds_429 + 5))) >"$out/tool.out" 2>&1) &
                tool=$!
                sleep "$seconds_429"
                peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$tool/status" 2>/dev/null || echo "?")
                kill "$tool" 2>/dev/null || true
                wait "$tool" 2>/dev/null && code=0 || code=$?
            fi
            failed=$( [[ -f $work/失败的关键字.txt ]] && wc -l < "$work/失败的关键字.txt" || echo 0)
            echo "| $build | $status | $c | $peak | $code | $failed | $(wc -l < "$work/词库.txt") |"
        done
    done
    stop_service
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
