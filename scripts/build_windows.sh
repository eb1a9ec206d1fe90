#!/usr/bin/env bash
# Cross-builds dist/article_batch.exe for 64-bit Windows on Debian 12 with
# mingw-w64 (posix threads), linked statically, with a static libcurl that
# uses schannel (Windows' own TLS) and decodes gzip and deflate with Debian's
# mingw-w64 zlib (libz-mingw-w64-dev), whose static library goes into the exe.
#
# libcurl is built from Debian's curl source package and installed into a
# cache outside the checkout,
#   ${XDG_CACHE_HOME:-$HOME/.cache}/article_batch/curl-<version>-zlib-<zlib version>-mingw64,
# once: later runs reuse it. The name changes with what goes into the build, so
# a cached libcurl without zlib (curl-<version>-mingw64) is never taken for it.
# The host's header-only nlohmann/json is copied, with its CMake package files,
# into the cache as well
# (nlohmann_json-<version>-headers), so that find_package(nlohmann_json)
# finds it without the host's /usr/include in the search path.
#
#   scripts/build_windows.sh [extra cmake configure arguments...]
#   BUILD_TESTS=ON scripts/build_windows.sh   # -DBUILD_TESTS=ON and all targets
#                                             # (else -DBUILD_TESTS=OFF, article_batch only)
#   JOBS=2 scripts/build_windows.sh           # parallel jobs of the builds (default: nproc)
#
# Runs as root (it installs missing packages with apt-get and, if no deb-src
# entry exists, adds one made from the machine's Debian deb entries).
# Logs go to the cache's logs/ folder; a failing step prints its log's tail.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/article_batch
logs=$cache/logs
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}  # JOBS=2 on a machine shared with others
export DEBIAN_FRONTEND=noninteractive
mkdir -p "$logs"

# run LOG COMMAND...: runs COMMAND with its output in LOG; on failure prints
# the log's tail and stops.
run() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        echo "FAILED: $* (log: $log)" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
}

apt_updated=0
apt_update() {
    ((apt_updated)) || run "$logs/apt-update.log" apt-get update
    apt_updated=1
}

# --- packages ---------------------------------------------------------------
bash "$repo/scripts/install_deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake make \
    dpkg-dev xz-utils nlohmann-json3-dev libz-mingw-w64-dev

# The static zlib, named outright: CMake would take the DLL's import library
# (libz.dll.a) beside it, and the exe would need zlib1.dll.
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
zlib=(-DZLIB_INCLUDE_DIR=/usr/$triplet/include -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a)
[[ -f /usr/$triplet/lib/libz.a ]] || { echo "libz-mingw-w64-dev installed no /usr/$triplet/lib/libz.a" >&2; exit 1; }

# --- curl's source package ----------------------------------------------------
# The newest version of the curl source package that apt knows (none when no
# deb-src entry has been fetched).
curl_source_version() {
    local best="" version
    for version in $(apt-cache showsrc curl 2>/dev/null |
                     awk '/^Package:/ { package = $2 } /^Version:/ && package == "curl" { print $2 }'); do
        if [[ -z $best ]] || dpkg --compare-versions "$version" gt "$best"; then
            best=$version
        fi
    done
    echo "$best"
}

has_deb_src() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$file" && return 0
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] && grep -Eiq '^types:.*(^|[[:space:]])deb-src([[:space:]]|$)' "$file" && return 0
    done
    return 1
}

# Adds deb-src entries: a copy of each enabled Debian deb entry (suite of this
# release, signed by no key or a Debian key) with the type deb-src.
add_deb_src() {
    local codename file
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $codename ]] || { echo "no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
    local sources=/etc/apt/sources.list.d/article-batch-deb-src.sources
    local list=/etc/apt/sources.list.d/article-batch-deb-src.list
    : >"$sources.new"
    : >"$list.new"
    local deb822=() one_line=()
    for file in /etc/apt/sources.list.d/*.sources; do
        if [[ -f $file && $file != "$sources" ]]; then deb822+=("$file"); fi
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [[ -f $file && $file != "$list" ]]; then one_line+=("$file"); fi
    done
    # deb822: stanzas split by blank lines; continuation lines start with
    # white space; lines starting with # are comments.
    if ((${#deb822[@]})); then awk -v codename="$codename" '
        function flush(   i, text, suite_ok, n_suites, suites_list) {
            n_suites = split(suites, suites_list, /[ \t]+/)
            suite_ok = 0
            for (i = 1; i <= n_suites; i++)
                if (suites_list[i] == codename || index(suites_list[i], codename "-") == 1) suite_ok = 1
            if (n && (" " types " ") ~ / deb / && tolower(enabled) != "no" && suite_ok &&
                (!signed || signed_by ~ /debian/)) {
                text = "Types: deb-src\n"
                for (i = 1; i <= n; i++) text = text lines[i] "\n"
                if (!(text in seen)) printf "%s\n", text
                seen[text] = 1
            }
            n = 0; types = ""; enabled = ""; suites = ""; signed = 0; signed_by = ""; keep = 0
        }
        FNR == 1 { flush() }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { if (keep) lines[++n] = $0; next }
        {
            colon = index($0, ":")
            field = tolower(substr($0, 1, colon - 1))
            value = substr($0, colon + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            keep = (field != "types" && field != "enabled" && field != "architectures")
            if (field == "types") types = value
            else if (field == "enabled") enabled = value
            else if (field == "suites") suites = value
            else if (field == "signed-by") { signed = 1; signed_by = value }
            if (keep) lines[++n] = $0
        }
        END { flush() }' "${deb822[@]}" >"$sources.new"
    fi
    # one-line form: deb [options] URI suite components...
    if ((${#one_line[@]})); then awk -v codename="$codename" '
        $1 != "deb" { next }
        {
            line = $0; options = ""
            if (match(line, /\[[^]]*\]/)) {
                options = substr(line, RSTART, RLENGTH)
                line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
            }
            split(line, word, /[ \t]+/)
            suite = word[3]
            if (suite != codename && index(suite, codename "-") != 1) next
            if (options ~ /signed-by=/ && options !~ /signed-by=[^] ]*debian/) next
            sub(/^[ \t]*deb[ \t]+/, "deb-src ")
            if (!($0 in seen)) print
            seen[$0] = 1
        }' "${one_line[@]}" >"$list.new"
    fi
    if [[ ! -s $sources.new && ! -s $list.new ]]; then
        rm -f "$sources.new" "$list.new"
        echo "no Debian deb entry found to derive a deb-src entry from" >&2
        exit 1
    fi
    local new
    for new in "$sources" "$list"; do
        if [[ -s $new.new ]]; then
            mv "$new.new" "$new"
            echo "added deb-src entries: $new"
        else
            rm -f "$new.new"
        fi
    done
}

version=$(curl_source_version)
if [[ -z $version ]]; then
    has_deb_src || add_deb_src
    apt_updated=0
    apt_update
    version=$(curl_source_version)
    [[ -n $version ]] || { echo "apt knows no curl source package" >&2; exit 1; }
fi
curl_name=curl-$version-zlib-$zlib_version-mingw64
curl_prefix=$cache/$curl_name

# --- static libcurl for Windows -------------------------------------------------
if [[ ! -f $curl_prefix/.installed ]]; then
    echo "building libcurl $version for Windows (schannel, zlib, static) into $curl_prefix"
    started=$SECONDS
    # Named like the prefix: a checkout building another libcurl at the same time has a folder of its own.
    work=$cache/build/$curl_name
    rm -rf "$work" "$curl_prefix"
    mkdir -p "$work/source"
    (cd "$work/source" && run "$logs/$curl_name-source.log" apt-get source -q "curl=$version")
    source_dir=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
    [[ -n $source_dir ]] || { echo "apt-get source curl gave no curl-* folder" >&2; exit 1; }
    run "$logs/$curl_name-configure.log" cmake -S "$source_dir" -B "$work/build" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_CROSSCOMPILING_EMULATOR= \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$curl_prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_CURL_EXE=OFF \
        -DBUILD_TESTING=OFF \
        -DENABLE_MANUAL=OFF \
        -DCURL_USE_SCHANNEL=ON \
        -DCURL_WINDOWS_SSPI=ON \
        -DCURL_USE_OPENSSL=OFF \
        -DCURL_USE_MBEDTLS=OFF \
        -DCURL_USE_BEARSSL=OFF \
        -DCURL_USE_WOLFSSL=OFF \
        -DCURL_USE_NSS=OFF \
        -DCURL_USE_GNUTLS=OFF \
        -DCURL_USE_LIBSSH2=OFF \
        -DCURL_USE_LIBSSH=OFF \
        -DCURL_USE_GSSAPI=OFF \
        -DCURL_ZLIB=ON \
        "${zlib[@]}" \
        -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF \
        -DUSE_NGTCP2=OFF \
        -DUSE_QUICHE=OFF \
        -DUSE_MSH3=OFF \
        -DUSE_LIBIDN2=OFF \
        -DUSE_WIN32_IDN=OFF \
        -DUSE_LIBRTMP=OFF \
        -DENABLE_ARES=OFF \
        -DCURL_DISABLE_LDAP=ON \
        -DCURL_DISABLE_LDAPS=ON \
        -DHTTP_ONLY=ON \
        -DCURL_CA_BUNDLE=none \
        -DCURL_CA_PATH=none
    grep -q 'Enabled features:.* libz' "$logs/$curl_name-configure.log" ||
        { echo "FAILED: libcurl's configure found no zlib (log: $logs/$curl_name-configure.log)" >&2; exit 1; }
    run "$logs/$curl_name-build.log" cmake --build "$work/build" -j"$jobs"
    run "$logs/$curl_name-install.log" cmake --install "$work/build"
    echo "$version" >"$curl_prefix/.installed"
    rm -rf "$work"
    rmdir "$cache/build" 2>/dev/null || true
    echo "libcurl built in $((SECONDS - started)) s"
fi

# --- nlohmann/json headers, apart from the host's /usr/include ----------------
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
json_prefix=$cache/nlohmann_json-$json_version-headers
if [[ ! -f $json_prefix/.installed ]]; then
    rm -rf "$json_prefix"
    mkdir -p "$json_prefix/include" "$json_prefix/share/cmake"
    cp -a /usr/include/nlohmann "$json_prefix/include/"
    cp -a /usr/share/cmake/nlohmann_json "$json_prefix/share/cmake/"
    echo "$json_version" >"$json_prefix/.installed"
fi

# --- the project ------------------------------------------------------------------
cd "$repo"
# libcurl's package finds zlib again for the exe: the same static one.
configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
           "-DCMAKE_PREFIX_PATH=$curl_prefix;$json_prefix" "${zlib[@]}")
# The project's BUILD_TESTS defaults to ON: it is passed either way.
if [[ ${BUILD_TESTS:-OFF} == ON ]]; then
    configure+=(-DBUILD_TESTS=ON)
    targets=()
else
    configure+=(-DBUILD_TESTS=OFF)
    targets=(--target article_batch)
fi
echo "building the project in build/windows"
run "$logs/project-configure.log" cmake -S . -B build/windows "${configure[@]}" "$@"
run "$logs/project-build.log" cmake --build build/windows -j"$jobs" "${targets[@]}"

exe=$(find build/windows -name article_batch.exe -type f | head -n 1)
[[ -n $exe ]] || { echo "the build made no article_batch.exe" >&2; exit 1; }
mkdir -p dist
cp "$exe" dist/article_batch.exe

# --- the exe must import only Windows' own DLLs ----------------------------------
system_dll='^(api-ms-win-.*|ext-ms-win-.*|kernel32|kernelbase|ntdll|advapi32|user32|gdi32|shell32|shlwapi|ole32|oleaut32|ws2_32|mswsock|crypt32|bcrypt|ncrypt|secur32|sspicli|iphlpapi|normaliz|wldap32|dnsapi|rpcrt4|userenv|version|winmm|dbghelp|psapi|winhttp|wininet|msvcrt|ucrtbase)\.dll$'
imports=$("$triplet-objdump" -p dist/article_batch.exe | awk '/DLL Name:/ { print $3 }')
grep -iqx kernel32.dll <<<"$imports" || { echo "FAILED: objdump shows no imports of dist/article_batch.exe" >&2; exit 1; }
foreign=$(grep -Eiv "$system_dll" <<<"$imports" || true)
if [[ -n $foreign ]]; then
    echo "FAILED: dist/article_batch.exe imports DLLs that Windows does not ship:" >&2
    while IFS= read -r dll; do echo "  $dll"; done <<<"$foreign" >&2
    exit 1
fi
echo "dist/article_batch.exe imports only: $(paste -sd, <<<"$imports")"
