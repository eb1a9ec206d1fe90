#!/usr/bin/env bash
# Shows the tool at work without any outside service: builds it, starts the
# sample article service on a free loopback port, prepares the folder demo/ with
# a sample config.py and a few dozen Chinese keywords, runs the tool there with
# its input closed (so every prompt takes its default), and stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null

rm -rf demo && mkdir -p demo
"$root/build/release/sample_service" > demo/.service.out 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^port ' demo/.service.out 2>/dev/null && break
    sleep 0.05
done
port=$(sed -n 's/^port //p' demo/.service.out)

cd demo
cat > config.py <<CONFIG
{
    'api': 'http://127.0.0.1:$port/article',  # the article service
    'timeout': 10,        # seconds per attempt
    'concurrency': 4,     # parallel workers
    'lang': 'zh',         # any further field goes to the service as it is
}
CONFIG
printf '违禁词\n广告\n' > 过滤词.txt
for season in 春天 夏天 秋天 冬天; do
    for thing in 的诗 的雨 的风 的花 的树 的河 的山 的夜 的梦; do
        echo "$season$thing"
    done
done > 词库.txt

status=0
"$root/build/release/article_batch" < /dev/null || status=$?
# The counts, read from the files the run left.
written=$(find 输出文章 -type f | wc -l)
failed=0
[[ -f 失败的关键字.txt ]] && failed=$(grep -c '' 失败的关键字.txt)
left=$(grep -c '' 词库.txt || true)
echo
echo
echo "示例运行结束（退出状态 $status）：写出 $written 篇文章，失败 $failed 个关键字，剩余 $left 个关键字。"
echo "文章在 $root/demo/输出文章 中；失败的关键字在 $root/demo/失败的关键字.txt 中（没有失败时不存在）。"
