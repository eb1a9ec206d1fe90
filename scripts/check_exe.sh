#!/usr/bin/env bash
# Checks the Windows exe as operators receive it: stripped (no debug sections,
# no symbol table), the version information with the project's version, and
# one application manifest with long paths, UTF-8 as the code page, the
# supported systems and asInvoker. Reads the resources back with mingw's
# windres; each missing piece is named, and any one fails the check.
#
#   scripts/check_exe.sh [exe]   # default dist/article_batch.exe
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:-dist/article_batch.exe}
triplet=x86_64-w64-mingw32
[[ -f $exe ]] || { echo "FAILED: no $exe" >&2; exit 1; }

version=$(sed -n 's/^project(article_batch VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "FAILED: CMakeLists.txt's project() names no version" >&2; exit 1; }
IFS=. read -r major minor patch <<<"$version"

missing=()
# expect WHAT TEXT PATTERN: PATTERN (a fixed string) must be a line, or part of one, of TEXT.
expect() {
    grep -Fq -- "$3" <<<"$2" || missing+=("$1")
}

# --- stripped -----------------------------------------------------------------------
debug_sections=$("$triplet-objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
[[ -z $debug_sections ]] || missing+=("stripped: debug sections $(paste -sd' ' <<<"$debug_sections")")
"$triplet-objdump" -t "$exe" | grep -qx 'no symbols' || missing+=("stripped: the exe has a symbol table")

# --- resources ------------------------------------------------------------------------
resources=$("$triplet-windres" -i "$exe" -O rc 2>/dev/null) || missing+=("resources: windres reads none")

expect "version: FILEVERSION $major, $minor, $patch, 0" "$resources" "FILEVERSION $major, $minor, $patch, 0"
expect "version: PRODUCTVERSION $major, $minor, $patch, 0" "$resources" "PRODUCTVERSION $major, $minor, $patch, 0"
for value in "ProductName=article_batch" "FileVersion=$version" "ProductVersion=$version" \
             "OriginalFilename=article_batch.exe"; do
    expect "version: ${value%%=*} ${value#*=}" "$resources" "VALUE \"${value%%=*}\", \"${value#*=}\""
done
expect "version: FileDescription" "$resources" 'VALUE "FileDescription", '

manifests=$(grep -c '^[0-9A-Za-z_]* 24 /\* RT_MANIFEST \*/$' <<<"$resources" || true)
if ((manifests != 1)); then
    missing+=("manifest: $manifests RT_MANIFEST resources, not one")
else
    # The manifest's text, from windres' quoted strings ("" for ", \n for a line end).
    manifest=$(awk '/ 24 \/\* RT_MANIFEST \*\/$/ { inside = 1; next }
                    inside && /^END$/ { exit }
                    inside && /^ *"/ { sub(/^ *"/, ""); sub(/"$/, ""); gsub(/""/, "\""); printf "%s", $0 }' \
                   <<<"$resources" | sed 's/\\n/\n/g')
    expect "manifest: longPathAware true" "$manifest" \
        '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'
    expect "manifest: activeCodePage UTF-8" "$manifest" \
        '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'
    expect "manifest: requestedExecutionLevel asInvoker" "$manifest" '<requestedExecutionLevel level="asInvoker"'
    for os in "Windows 10 and 11:8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a" "Windows 8.1:1f676c76-80e1-4239-95bb-83d0f6d0da78" \
              "Windows 8:4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" "Windows 7:35138b9a-5d96-4fbd-8e2d-a2440225f93a"; do
        expect "manifest: supportedOS ${os%%:*}" "$manifest" "<supportedOS Id=\"{${os#*:}}\"/>"
    done
    if command -v xmllint >/dev/null; then
        xmllint --noout - <<<"$manifest" 2>/dev/null || missing+=("manifest: not well-formed XML")
    fi
fi

if ((${#missing[@]})); then
    echo "FAILED: $exe lacks:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "$exe: stripped, version $version, manifest with long paths and UTF-8"
