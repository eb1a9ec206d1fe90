#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UBSan,
# and runs each for SECONDS (default 30) from its seed corpus in fuzz/corpus.
# What a run finds is kept in build/fuzz/corpus; a crash leaves its input there
# as crash-* and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
bash scripts/install_deps.sh
bash scripts/install_deps.sh clang libclang-rt-14-dev
cmake -S . -B build/fuzz -DSANITIZE=fuzz -DBUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target config_fuzz lines_fuzz reply_fuzz form_fuzz visible_fuzz >/dev/null
for target in config lines reply form visible; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    echo "== $target: $seconds s"
    (cd build/fuzz && "./${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -artifact_prefix="corpus/$target/" "corpus/$target" "../../fuzz/corpus/$target" 2>&1 | tail -n 3) || true
    if compgen -G "$corpus/crash-*" >/dev/null || compgen -G "$corpus/leak-*" >/dev/null ||
       compgen -G "$corpus/timeout-*" >/dev/null; then
        echo "the $target target failed; its input is in $corpus" >&2
        exit 1
    fi
done
