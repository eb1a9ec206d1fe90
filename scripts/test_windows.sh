#!/usr/bin/env bash
# Tests the Windows build under Wine: builds it with its tests (scripts/build_windows.sh),
# checks the exe as shipped (scripts/check_exe.sh: stripped, version information,
# manifest), runs the in-process tests built for Windows, then the end-to-end tests of a
# Linux test build driving dist/article_batch.exe. LINUX_BUILD names that Linux
# build (default build/asan, which scripts/test.sh makes first); its sample
# service serves both.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${LINUX_BUILD:-build/asan}
[[ -x $linux_build/unit_tests ]] || { echo "no Linux test build in $linux_build (run scripts/test.sh)" >&2; exit 1; }

bash scripts/install_deps.sh wine wine64

BUILD_TESTS=ON bash scripts/build_windows.sh -DGTEST_SOURCE_DIR=/usr/src/googletest \
    "-DSAMPLE_SERVICE_BINARY=$PWD/$linux_build/sample_service"
bash scripts/check_exe.sh dist/article_batch.exe

# Wine maps Unix file names through the locale: it must be UTF-8 for Chinese names.
export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/article_batch/wine}
wineserver --persistent=60 || true  # one server for all the runs below, not one per run
trap 'wineserver --kill || true' EXIT
wineboot --init >/dev/null 2>&1 || true

echo "== in-process tests, built for Windows, under Wine"
wine build/windows/unit_tests.exe
echo "== end-to-end tests of dist/article_batch.exe under Wine"
ARTICLE_BATCH_EXE=$PWD/dist/article_batch.exe HOLD_FILE_EXE=$PWD/build/windows/hold_file.exe "$linux_build/unit_tests" --gtest_filter='StartUp.*:SharedFolder.*:RunAList.*:FindTheArticles.*:EditTheListDuringARun.*:StopAndRestart.*:RunWhereTheDiskRefuses.*:GetBadReplies.*:PipeTheOutput.*:OnATerminal.*:BusyOrBrokenService.*'
