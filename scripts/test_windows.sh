#!/usr/bin/env bash
# Tests the Windows build under Wine: builds it with its tests (scripts/build_windows.sh),
# checks the exe as shipped (scripts/check_exe.sh: stripped, version information,
# manifest) and that Wine has every function it imports, runs the in-process tests
# built for Windows (unit_tests.exe, whole), then the end-to-end tests of a Linux test
# build (end_to_end_tests, whole) driving dist/article_batch.exe, then the exe in a
# real console (scripts/test_console_wine.sh). No suite is named: a test that can't
# run against the exe skips itself where ARTICLE_BATCH_EXE is set.
# LINUX_BUILD names that Linux build (default build/asan, which scripts/test.sh makes
# first); its sample service serves them all.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${LINUX_BUILD:-build/asan}
[[ -x $linux_build/end_to_end_tests ]] || { echo "no Linux test build in $linux_build (run scripts/test.sh)" >&2; exit 1; }

bash scripts/install_deps.sh wine wine64

BUILD_TESTS=ON bash scripts/build_windows.sh -DGTEST_SOURCE_DIR=/usr/src/googletest \
    "-DSAMPLE_SERVICE_BINARY=$PWD/$linux_build/sample_service"
bash scripts/check_exe.sh dist/article_batch.exe

# An import Wine's DLLs lack ends the program at its first call, so each must be one
# they export. Wine's stubs are exported too: the console test below makes the calls.
echo "== every function dist/article_batch.exe imports, in Wine's DLLs"
wine_dlls=$(find /usr/lib -path '*/wine/x86_64-windows/kernel32.dll' -printf '%h\n' -quit)
[[ -n $wine_dlls ]] || { echo "FAILED: Wine's 64-bit DLLs are not under /usr/lib" >&2; exit 1; }
imports=$(x86_64-w64-mingw32-objdump -p dist/article_batch.exe |
          awk '/DLL Name:/ { dll = tolower($3); next } /^$/ { dll = "" }
               dll && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll, $3 }')
lacking=()
for dll in $(cut -d' ' -f1 <<<"$imports" | sort -u); do
    exported=$(x86_64-w64-mingw32-objdump -p "$wine_dlls/$dll" 2>/dev/null |
               sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^.*\] //p')
    while read -r function; do
        grep -qx -- "$function" <<<"$exported" || lacking+=("$dll $function")
    done < <(awk -v dll="$dll" '$1 == dll { print $2 }' <<<"$imports")
done
((${#lacking[@]} == 0)) || { printf 'FAILED: Wine lacks the import %s\n' "${lacking[@]}" >&2; exit 1; }
echo "$(wc -l <<<"$imports") imports, all in Wine's DLLs"

# Wine maps Unix file names through the locale: it must be UTF-8 for Chinese names.
export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/article_batch/wine}
wineserver --persistent=60 || true  # one server for all the runs below, not one per run
trap 'wineserver --kill || true' EXIT
wineboot --init >/dev/null 2>&1 || true

echo "== in-process tests, built for Windows, under Wine"
wine build/windows/unit_tests.exe
echo "== end-to-end tests of dist/article_batch.exe under Wine"
ARTICLE_BATCH_EXE=$PWD/dist/article_batch.exe HOLD_FILE_EXE=$PWD/build/windows/hold_file.exe "$linux_build/end_to_end_tests"
echo "== dist/article_batch.exe in Wine's console, in tmux"
LINUX_BUILD=$linux_build bash scripts/test_console_wine.sh
