#!/usr/bin/env bash
# Builds and runs every test: all of them under AddressSanitizer and UBSan, then
# all of them again under ThreadSanitizer, each fuzz target for 30 s, then the
# Windows build under Wine. Every run takes the test binaries whole, so a new
# suite is run everywhere without being named here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/check_format.sh
jobs=$(nproc)

cmake -S . -B build/asan -DSANITIZE=address -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j"$jobs"
(cd build/asan && ctest --output-on-failure -j2)

cmake -S . -B build/tsan -DSANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/tsan -j"$jobs"
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j2)

bash scripts/fuzz.sh 30

LINUX_BUILD=build/asan bash scripts/test_windows.sh
