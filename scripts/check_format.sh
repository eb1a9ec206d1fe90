#!/usr/bin/env bash
# Fails, naming each file, when a C++ source differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
drifted=()
while IFS= read -r file; do
    clang-format --style=file "$file" | cmp -s - "$file" || drifted+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if ((${#drifted[@]})); then
    printf 'not formatted (run clang-format -i on it): %s\n' "${drifted[@]}" >&2
    exit 1
fi
