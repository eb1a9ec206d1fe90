#!/usr/bin/env bash
# The tool at the disk's own speed, this build beside another (BASELINE_BUILD,
# a build folder holding its article_batch), each run of the one right after
# the same run of the other, against the sample service on 127.0.0.1:
#   redo     REDO_KEYWORDS keywords at each of REDO_CONCURRENCY workers, the fast
#            service, the working folder on ext4 (bench/out) and on tmpfs
#            (/dev/shm); one SIGKILL KILL_AFTER s after the start, then what a
#            restart would do again: the keywords still listed whose article is
#            written, and the temporaries never placed; as seconds of the run's
#            own rate (the requests the service answered a second). Then the
#            same against a service with 20 ms per reply, 16 workers, ext4.
#   durable  DURABLE_KEYWORDS keywords at 16 workers on ext4, to the end: keywords
#            a second and peak memory; beside it, in the same folder, the
#            durable-file limit (../shared/bench/files_durable.c, or
#            FILES_DURABLE naming it): as many files of the tool's first article
#            written, renamed and flushed every 0.5 s by one process.
#   cpu      10,000 keywords at 4 workers, the fast service: the tool's CPU
#            time (user and system) and futex calls a keyword (perf stat, the
#            kernel's own count), then under heaptrack the allocations a keyword.
#   BASELINE_BUILD=<folder> bash bench/disk.sh     (about 15 minutes)
# PARTS ("redo durable cpu"), REDO_KEYWORDS (400000), REDO_CONCURRENCY ("16 64"),
# KILL_AFTER (25), DURABLE_KEYWORDS (1000000) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
baseline_build=${BASELINE_BUILD:?name a build folder of the build to compare with}
parts=${PARTS:-"redo durable cpu"}
redo_keywords=${REDO_KEYWORDS:-400000}
redo_concurrency=${REDO_CONCURRENCY:-"16 64"}
kill_after=${KILL_AFTER:-25}
durable_keywords=${DURABLE_KEYWORDS:-1000000}
files_durable_source=${FILES_DURABLE:-$root/../shared/bench/files_durable.c}

bash scripts/install_deps.sh
dpkg -s time linux-perf heaptrack >/dev/null 2>&1 || apt-get install -y -q time linux-perf heaptrack >/dev/null
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j2 --target article_batch sample_service >/dev/null
out=$root/bench/out/disk
rm -rf "$out" && mkdir -p "$out"
declare -A tools=([new]=$root/build/release/article_batch [before]=$baseline_build/article_batch)
declare -A names=([new]="new ($(git log -1 --format=%h -- . ':!bench'))" [before]="before")
builds="new before"

# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
running=
stop_running() { [[ -z $running ]] || { kill -9 "$running" 2>/dev/null || true; wait "$running" 2>/dev/null || true; }; running=; }
trap 'stop_running; stop_service; rm -rf /dev/shm/article_batch_disk' EXIT

# A working folder at $work asking the service on $port.
folder() {  # keywords concurrency
    rm -rf "$work" && mkdir -p "$work"
    printf "{'api': 'http://127.0.0.1:%s/article', 'timeout': 30, 'concurrency': %s}\n" "$port" "$2" > "$work/config.py"
    : > "$work/过滤词.txt"
    awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "关键词%07d\n", i }' > "$work/词库.txt"
}

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg)"

# | requests/s | finished but listed | temporaries never placed | to redo | seconds of work |
redo_row() {  # build keywords concurrency
    folder "$2" "$3"
    : > "$out/requests"
    (cd "$work" && exec "${tools[$1]}" < /dev/null > /dev/null 2>&1) &
    running=$!
    local started=$EPOCHREALTIME
    sleep "$kill_after"
    kill -9 "$running" 2>/dev/null || true
    wait "$running" 2>/dev/null || true
    running=
    local seconds requests
    seconds=$(echo "$EPOCHREALTIME - $started" | bc)
    requests=$(grep -c '' "$out/requests" || true)
    find "$work/输出文章" -name '*.html' -printf '%f\n' | sed 's/\.html$//' | sort > "$out/written"
    sort "$work/词库.txt" > "$out/listed"
    local again temporaries
    again=$(comm -12 "$out/written" "$out/listed" | wc -l)
    temporaries=$(find "$work/输出文章" -name '*.tmp' | wc -l)
    awk -v r="$requests" -v s="$seconds" -v a="$again" -v t="$temporaries" 'BEGIN {
        rate = r / s
        printf "| %.0f | %d | %d | %d | %.2f |", rate, a, t, a + t, rate ? (a + t) / rate : 0 }'
}

if [[ " $parts " == *" redo "* ]]; then
    echo
    echo "One SIGKILL ${kill_after} s into a run of $redo_keywords keywords, the fast service: what a restart does again."
    echo
    echo "| build | folder on | workers | requests/s | finished but listed | temporaries never placed | to redo | seconds of work |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
    start_service --log "$out/requests"
    for fs in ext4 tmpfs; do
        if [[ $fs == ext4 ]]; then work=$out/work; else work=/dev/shm/article_batch_disk/work; fi
        for c in $redo_concurrency; do
            for build in $builds; do
                echo "| ${names[$build]} | $fs | $c $(redo_row "$build" "$redo_keywords" "$c")"
            done
        done
        rm -rf "$work"
    done
    stop_service
    echo
    echo "The same, the service taking 20 ms a reply, 16 workers, ext4:"
    echo
    echo "| build | folder on | workers | requests/s | finished but listed | temporaries never placed | to redo | seconds of work |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
    start_service --delay-ms 20 --log "$out/requests"
    work=$out/work
    for build in $builds; do
        echo "| ${names[$build]} | ext4 | 16 $(redo_row "$build" 100000 16)"
    done
    stop_service
    rm -rf "$work"
fi

if [[ " $parts " == *" durable "* ]]; then
    cc -O2 -o "$out/files_durable" "$files_durable_source"
    echo
    echo "$durable_keywords keywords, 16 workers, the fast service, ext4, each beside the durable-file limit just after it:"
    echo
    echo "| build | seconds | keywords/s | peak memory MiB | durable-file limit, files/s | share of the limit |"
    echo "|---|---:|---:|---:|---:|---:|"
    start_service
    work=$out/work
    for build in $builds; do
        folder "$durable_keywords" 16
        (cd "$work" && /usr/bin/time -f '%e %M' -o "$out/time" "${tools[$build]}" < /dev/null > /dev/null)
        read -r seconds peak_kib < "$out/time"
        article=$(find "$work/输出文章" -name '*.html' -print -quit)
        cp "$article" "$out/article"
        rm -rf "$work"
        mkdir -p "$work/limit"
        limit=$("$out/files_durable" "$work/limit" "$durable_keywords" "$out/article" 500 | sed -n 's/.*files_per_s=\([0-9.]*\).*/\1/p')
        rm -rf "$work"
        awk -v b="${names[$build]}" -v n="$durable_keywords" -v s="$seconds" -v kib="$peak_kib" -v l="$limit" 'BEGIN {
            printf "| %s | %.2f | %.0f | %.1f | %.0f | %.2f |\n", b, s, n / s, kib / 1024, l, n / s / l }'
    done
    stop_service
fi

if [[ " $parts " == *" cpu "* ]]; then
    echo
    echo "10,000 keywords, 4 workers, the fast service, ext4: what a keyword costs the tool."
    echo
    echo "| build | CPU µs a keyword (user + system) | system share | futex calls a keyword | allocations a keyword |"
    echo "|---|---:|---:|---:|---:|"
    start_service
    work=$out/work
    for build in $builds; do
        folder 10000 4
        (cd "$work" && perf stat -e task-clock,syscalls:sys_enter_futex -o "$out/perf" "${tools[$build]}" < /dev/null > /dev/null)
        user=$(awk '$2 == "seconds" && $3 == "user" { print $1 }' "$out/perf")
        system=$(awk '$2 == "seconds" && $3 == "sys" { print $1 }' "$out/perf")
        futexes=$(awk '$2 == "syscalls:sys_enter_futex" { gsub(",", "", $1); print $1 }' "$out/perf")
        folder 10000 4
        (cd "$work" && heaptrack -o "$out/heap" "${tools[$build]}" < /dev/null > /dev/null 2>&1)
        allocations=$(heaptrack_print "$out"/heap.* 2>/dev/null | sed -n 's/^calls to allocation functions: \([0-9]*\).*/\1/p')
        rm -f "$out"/heap.*
        awk -v b="${names[$build]}" -v u="$user" -v s="$system" -v f="${futexes:-0}" -v a="${allocations:-0}" 'BEGIN {
            printf "| %s | %.0f | %.2f | %.1f | %.1f |\n", b, (u + s) / 10000 * 1e6, s / (u + s), f / 10000, a / 10000 }'
    done
    stop_service
    rm -rf "$work"
fi
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
