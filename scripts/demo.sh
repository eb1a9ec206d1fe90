#!/usr/bin/env bash
# Builds the tool and runs its start-up in a sample working folder, input closed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
rm -rf demo && mkdir -p demo
cd demo
printf "{'api': 'http://127.0.0.1:8080/article', 'timeout': 10, 'concurrency': 4}\n" > config.py
printf '违禁词\n' > 过滤词.txt
printf '春天的诗\n夏天的雨\n' > 词库.txt
../build/release/article_batch </dev/null
