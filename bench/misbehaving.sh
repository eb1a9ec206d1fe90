#!/usr/bin/env bash
# The whole tool, this build beside BASELINE (a git revision, built in a
# checkout of its own), against a service that misbehaves behind a real nginx on
# 127.0.0.1 (bench/front.sh):
#   conn    the sample service with 100 ms per reply behind limit_conn 4 (503):
#           a capacity of 40 replies a second. CONN_KEYWORDS keywords at each of
#           CONN_CONCURRENCY; the accepted requests a second as a share of 40,
#           the requests refused, the keywords failed, and the outage line the
#           tool printed, if any; then xargs -P 8 curl --retry 10 beside it.
#   flap    the fast sample service killed and started again on its port, down
#           FLAP_DOWN s and up FLAP_UP s, for FLAP_SECONDS, nginx answering 502
#           while it is down; the tool at FLAP_CONCURRENCY on FLAP_KEYWORDS, killed
#           after FLAP_SECONDS. The articles written a second of the service's up
#           time, as a share of the same tool's against the service always up
#           over the same span.
#   resume  the fast sample service down for RESUME_DOWN s from 5 s into a run,
#           then back: the seconds from its return to the first reply accepted
#           and to the first article written after it, ROUNDS rounds.
#   wine    (only when PARTS names it) the Windows exe of each build under Wine
#           against the fast service behind limit_req at each of WINE_RATES
#           (burst 10, nodelay, 429), WINE_KEYWORDS at each of WINE_CONCURRENCY:
#           the accepted requests a second as a share of the limit. It builds
#           the exes with scripts/build_windows.sh (minutes the first time).
#   BASELINE=<revision> bash bench/misbehaving.sh      (about 15 minutes)
# PARTS ("conn flap resume"), BASELINE_BUILD (a build folder of BASELINE
# already made: no checkout then), EXE and BASELINE_EXE (the exes already
# built), SKIP_CURL=1 and the variables above may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
baseline=${BASELINE:?name the revision to compare with in BASELINE}
parts=${PARTS:-"conn flap resume"}
conn_keywords=${CONN_KEYWORDS:-1000}
conn_concurrency=${CONN_CONCURRENCY:-"8 64"}
conn_limit=${CONN_LIMIT:-4}
curl_concurrency=${CURL_CONCURRENCY:-8}
flap_keywords=${FLAP_KEYWORDS:-1000000}
flap_concurrency=${FLAP_CONCURRENCY:-16}
flap_seconds=${FLAP_SECONDS:-60}
flap_down=${FLAP_DOWN:-3}
flap_up=${FLAP_UP:-3}
resume_down=${RESUME_DOWN:-20}
rounds=${ROUNDS:-2}
wine_keywords=${WINE_KEYWORDS:-3000}
wine_rates=${WINE_RATES:-"100 200"}
wine_concurrency=${WINE_CONCURRENCY:-"8 64"}
burst=10

bash scripts/install_deps.sh
bash scripts/install_deps.sh curl  # the operator's client
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j2 --target article_batch sample_service >/dev/null
out=$root/bench/out/misbehaving
rm -rf "$out" && mkdir -p "$out"
checkout=
if [[ -n ${BASELINE_BUILD:-} ]]; then
    baseline_tool=$BASELINE_BUILD/article_batch
else
    checkout=$(mktemp -d)/baseline
    git worktree add --detach "$checkout" "$baseline" >/dev/null 2>&1
    cmake -S "$checkout" -B "$checkout/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
    cmake --build "$checkout/build" -j2 --target article_batch >/dev/null
    baseline_tool=$checkout/build/article_batch
fi
declare -A tools=([new]=$root/build/release/article_batch [landed]=$baseline_tool)
builds="new landed"
# Each row names its build: this one by the last commit that changed the tool
# (not the benchmark), the other by BASELINE.
declare -A names=([new]="new ($(git log -1 --format=%h -- . ':!bench'))" [landed]="landed ($baseline)")

# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
# shellcheck source=bench/front.sh
source "$root/bench/front.sh"
running=  # the tool, while it runs in the background
stop_running() { [[ -z $running ]] || { kill -INT "$running" 2>/dev/null || true; wait "$running" 2>/dev/null || true; }; running=; }
wine_prefix=  # set once the wine part has started its wineserver
stop_wine() { [[ -z $wine_prefix ]] || WINEPREFIX=$wine_prefix wineserver --kill 2>/dev/null || true; }
remove_checkout() { [[ -z $checkout ]] || git worktree remove --force "$checkout" 2>/dev/null || true; }
trap 'stop_running; stop_front; stop_service; stop_wine; remove_checkout' EXIT

# The sample service started again on the port it had, once the old socket lets it bind.
restart_service() {  # switches...
    local wanted=$port
    for _ in $(seq 100); do
        start_service --port "$wanted" "$@"
        [[ $port == "$wanted" ]] && return 0
        stop_service
        sleep 0.05
    done
    echo "the sample service did not start again on port $wanted:" >&2
    cat "$out/service.out" >&2
    exit 1
}

# A working folder as bench/throttled.sh makes it, asking the front; the tool's
# two questions (go on, the suffix) are answered with Enter.
work=$out/work
enter=$out/enter
printf '\n\n' > "$enter"
start_tool() {  # build; sets running and started
    : > "$front_log"  # nginx appends: its next line lands at the new end
    started=$EPOCHREALTIME
    (cd "$work" && exec "${tools[$1]}" < "$enter" > "$out/tool.out" 2>&1) &
    running=$!
}
# Waits for the tool to end, at most seconds from its start; sets ending.
await_tool() {  # seconds
    ending="ended by itself"
    while kill -0 "$running" 2>/dev/null; do
        if (($(echo "$EPOCHREALTIME - $started >= $1" | bc))); then
            ending="stopped after $1 s"
            break
        fi
        sleep 0.1
    done
    stopped=$EPOCHREALTIME
    stop_running
}
failed_keywords() { [[ ! -f $work/失败的关键字.txt ]] && echo 0 || grep -c '' "$work/失败的关键字.txt"; }
articles() { find "$work/输出文章" -name '*.html' 2>/dev/null | wc -l; }
outage_line() {
    local line
    line=$(grep -o '无法连接服务\|服务暂时不可用' "$out/tool.out" | sort | uniq -c | awk '{ printf "%s%s ×%d", (NR > 1 ? ", " : ""), $2, $1 }') || true
    echo "${line:-none}"
}

# The forms the tool sends, for the operator's script.
# shellcheck source=bench/keywords.sh
source "$root/bench/keywords.sh"
forms=$out/forms

# | seconds | accepted/s | of the capacity | requests refused (share) | from the access log.
conn_measures() {  # seconds capacity
    awk -v s="$1" -v capacity="$2" '
        { all++; if ($2 == 200) ok++; else if ($2 == 503) away++ }
        END { printf "| %.2f | %.1f | %.2f | %d (%.3f) |", s, ok / s, ok / s / capacity, away, all ? away / all : 0 }' "$front_log"
}

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ " $parts " == *" conn "* ]]; then
    capacity=$((conn_limit * 10))
    echo
    echo "$conn_keywords keywords, the sample service with 100 ms per reply behind nginx: limit_conn $conn_limit (503), a capacity of $capacity/s:"
    echo
    echo "| client | workers | seconds | accepted/s | of $capacity/s | refused (share) | keywords failed | outage line |"
    echo "|---|---:|---:|---:|---:|---:|---:|---|"
    start_service --delay-ms 100
    start_front 0 0 503 "$conn_limit"
    for c in $conn_concurrency; do
        for build in $builds; do
            make_folder "$conn_keywords" "$c"
            start_tool "$build"
            await_tool 600
            seconds=$(echo "$stopped - $started" | bc)
            echo "| ${names[$build]} | $c $(conn_measures "$seconds" "$capacity") $(failed_keywords) | $(outage_line)$([[ $ending == "ended by itself" ]] || echo ", $ending") |"
        done
    done
    if [[ -z ${SKIP_CURL:-} ]]; then
        forms_for "$conn_keywords"
        for c in $curl_concurrency; do
            : > "$front_log"
            started=$EPOCHREALTIME
            xargs -P "$c" -d '\n' -I{} curl -fs -o /dev/null -w '%{http_code}\n' --retry 10 -d {} \
                "http://127.0.0.1:$front_port/article" < "$forms" > "$out/codes" || true
            seconds=$(echo "$EPOCHREALTIME - $started" | bc)
            echo "| xargs curl --retry 10 | $c $(conn_measures "$seconds" "$capacity") $((conn_keywords - $(grep -cx 200 "$out/codes" || true))) | |"
        done
    fi
    stop_front
    stop_service
    rm -rf "$work"
fi

if [[ " $parts " == *" flap "* ]]; then
    echo
    echo "$flap_keywords keywords, $flap_concurrency workers, the fast sample service behind nginx (no limit), the tool stopped after $flap_seconds s;"
    echo "flapping: the service down $flap_down s and up $flap_up s from the start (killed and started again on its port):"
    echo
    echo "| build | service | seconds | up seconds | articles | articles/s of up time | share of always up |"
    echo "|---|---|---:|---:|---:|---:|---:|"
    start_service
    start_front 0 0 503
    for build in $builds; do
        steady_rate=
        for mode in "always up" flapping; do
            make_folder "$flap_keywords" "$flap_concurrency"
            start_tool "$build"
            down=0
            if [[ $mode == flapping ]]; then
                while (($(echo "$EPOCHREALTIME - $started + $flap_up < $flap_seconds" | bc))); do
                    sleep "$flap_up"
                    went=$EPOCHREALTIME
                    stop_service
                    sleep "$flap_down"
                    restart_service
                    down=$(echo "$down + $EPOCHREALTIME - $went" | bc)
                done
            fi
            await_tool "$flap_seconds"
            seconds=$(echo "$stopped - $started" | bc)
            count=$(articles)
            awk -v b="${names[$build]}" -v m="$mode" -v s="$seconds" -v d="$down" -v n="$count" -v steady="$steady_rate" 'BEGIN {
                up = s - d; rate = n / up
                printf "| %s | %s | %.2f | %.2f | %d | %.0f | %s |\n", b, m, s, up, n, rate, steady ? sprintf("%.2f", rate / steady) : "1" }'
            [[ -n $steady_rate ]] || steady_rate=$(echo "$count / $seconds" | bc -l)
            rm -rf "$work"
        done
    done
    stop_front
    stop_service
fi

if [[ " $parts " == *" resume "* ]]; then
    echo
    echo "$flap_keywords keywords, $flap_concurrency workers, the fast sample service behind nginx (no limit), down for $resume_down s from 5 s into the run;"
    echo "seconds from its return (listening again) to the first reply accepted and the first article written after it:"
    echo
    echo "| build | round | first reply accepted | first article written | outage line |"
    echo "|---|---:|---:|---:|---|"
    start_service
    start_front 0 0 503
    for round in $(seq "$rounds"); do
        for build in $builds; do
            make_folder "$flap_keywords" "$flap_concurrency"
            start_tool "$build"
            sleep 5
            stop_service
            sleep "$resume_down"
            restart_service
            back=$EPOCHREALTIME
            # Until an article after the return, or 30 s.
            for _ in $(seq 300); do
                [[ -z $(find "$work/输出文章" -name '*.html' -newermt "@$back" -print -quit 2>/dev/null) ]] || break
                sleep 0.1
            done
            sleep 1
            await_tool 0
            reply=$(awk -v back="$back" '$2 == 200 && $1 > back { print $1 - back; exit }' "$front_log")
            article=$(find "$work/输出文章" -name '*.html' -newermt "@$back" -printf '%T@\n' |
                awk 'NR == 1 || $1 < first { first = $1 } END { if (NR) print first }')
            printf '| %s | %d | %s | %s | %s |\n' "${names[$build]}" "$round" \
                "$([[ -n $reply ]] && printf '%.2f s' "$reply" || echo "none in 30 s")" \
                "$([[ -n $article ]] && printf '%.2f s' "$(echo "$article - $back" | bc)" || echo "none in 30 s")" \
                "$(outage_line)"
            rm -rf "$work"
        done
    done
    stop_front
    stop_service
fi
if [[ " $parts " == *" wine "* ]]; then
    bash scripts/install_deps.sh wine wine64
    # The exes: this build's from scripts/build_windows.sh, BASELINE's from its
    # own checkout's; EXE and BASELINE_EXE name ones already built instead.
    declare -A exes=([new]=${EXE:-} [landed]=${BASELINE_EXE:-})
    if [[ -z ${exes[new]} ]]; then
        JOBS=2 bash scripts/build_windows.sh >/dev/null
        cp dist/article_batch.exe "$out/new.exe"
        exes[new]=$out/new.exe
    fi
    if [[ -z ${exes[landed]} && -n $checkout ]]; then
        (cd "$checkout" && JOBS=2 bash scripts/build_windows.sh >/dev/null)
        exes[landed]=$checkout/dist/article_batch.exe
    fi
    export LC_ALL=C.UTF-8 WINEDEBUG=-all
    # A prefix of this script's own: its wineserver is the only one it ends.
    export WINEPREFIX=$root/bench/out/wine
    wine_prefix=$WINEPREFIX
    wineboot --init >/dev/null 2>&1 || true  # makes the prefix, which wineserver needs first
    wineserver --persistent=60 || true
    echo
    echo "$wine_keywords keywords, the Windows exe under Wine, the fast sample service behind nginx: limit_req (burst $burst, nodelay, 429):"
    echo
    echo "| build | limit/s | workers | seconds | accepted/s | of the limit | turned away | keywords failed |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    start_service
    for rate in $wine_rates; do
        start_front "$rate" "$burst" 429
        for c in $wine_concurrency; do
            for build in $builds; do
                [[ -n ${exes[$build]} ]] || continue
                make_folder "$wine_keywords" "$c"
                : > "$front_log"
                started=$EPOCHREALTIME
                (cd "$work" && wine "${exes[$build]}" < "$enter" > "$out/tool.out" 2>&1) || true
                seconds=$(echo "$EPOCHREALTIME - $started" | bc)
                awk -v b="${names[$build]}" -v r="$rate" -v c="$c" -v s="$seconds" -v f="$(failed_keywords)" '
                    { all++; if ($2 == 200) ok++; else if ($2 == 429) away++ }
                    END { printf "| %s | %d | %d | %.2f | %.1f | %.2f | %.3f | %d |\n", b, r, c, s, ok / s, ok / s / r, all ? away / all : 0, f }' "$front_log"
            done
        done
        stop_front
    done
    stop_service
    rm -rf "$work"
fi

echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
