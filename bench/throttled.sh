#!/usr/bin/env bash
# The whole tool against a service behind a rate limit: the sample service in
# its fast mode behind a real nginx on 127.0.0.1 that lets RATE requests a
# second through (burst BURST) and turns the rest away with 429, then with 503.
# For each concurrency it runs the tool, as bench/run.sh does, on KEYWORDS
# keywords, then what an operator would script instead (xargs -P N curl
# --retry 10, one form per request), and reads nginx's access log: the accepted
# requests a second as a share of the limit, the share of requests turned away,
# and the keywords failed. Last, a grow-back run: the limit at 50/s, raised to
# 200/s ten seconds in, the tool stopped after GROW_SECONDS; the accepted rate a
# second around the change and how long until it reached 150/s.
#   bash bench/throttled.sh      (about 4 minutes)
# KEYWORDS (3000), CONCURRENCY ("8 64"), STATUSES ("429 503"), RATE (100),
# BURST (10), GROW_KEYWORDS (300000), GROW_CONCURRENCY (64), GROW_SECONDS (30),
# DELAY_MS (a slow service instead: so long for each reply), TOOL (another
# build's article_batch), SKIP_CURL=1 and SKIP_GROW=1 may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
keywords=${KEYWORDS:-3000}
concurrency=${CONCURRENCY:-"8 64"}
statuses=${STATUSES:-"429 503"}
rate=${RATE:-100}
burst=${BURST:-10}
grow_keywords=${GROW_KEYWORDS:-300000}
grow_concurrency=${GROW_CONCURRENCY:-64}
grow_seconds=${GROW_SECONDS:-30}

bash scripts/install_deps.sh
bash scripts/install_deps.sh curl  # the operator's client
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j2 --target article_batch sample_service >/dev/null
tool=${TOOL:-$root/build/release/article_batch}
out=$root/bench/out/throttled
rm -rf "$out" && mkdir -p "$out"

# shellcheck source=bench/service.sh
source "$root/bench/service.sh"
# shellcheck source=bench/front.sh
source "$root/bench/front.sh"
running=  # the tool of the grow-back run, while it runs
stop_running() { [[ -z $running ]] || { kill "$running" 2>/dev/null || true; wait "$running" 2>/dev/null || true; }; }
trap 'stop_running; stop_front; stop_service' EXIT

# A working folder as bench/run.sh makes it, asking the front.
work=$out/work

# shellcheck source=bench/keywords.sh
source "$root/bench/keywords.sh"
forms=$out/forms

# The measures of one run from the access log: | seconds | accepted/s | of
# the limit | turned away |; the keywords failed come after.
measures() {  # seconds
    awk -v s="$1" -v limit="$front_rate" -v refusal="$front_status" '
        { all++; if ($2 == 200) ok++; else if ($2 == refusal) away++ }
        END { printf "| %.2f | %.1f | %.2f | %.3f |", s, ok / s, ok / s / limit, all ? away / all : 0 }' "$front_log"
}

run_tool() {  # keywords concurrency; prints the row's measures
    make_folder "$1" "$2"
    : > "$front_log"  # nginx appends: its next line lands at the new end
    local started=$EPOCHREALTIME status=0
    (cd "$work" && "$tool" < /dev/null > "$out/tool.out") || status=$?
    local seconds failed=0
    seconds=$(echo "$EPOCHREALTIME - $started" | bc)
    [[ ! -f $work/失败的关键字.txt ]] || failed=$(grep -c '' "$work/失败的关键字.txt")
    ((status == 0)) || echo "the tool ended with status $status: $(tail -1 "$out/tool.out")" >&2
    echo "$(measures "$seconds") $failed |"
}

# What an operator would script: one curl per keyword, N at a time, each
# retrying what curl takes for transient (429, 503, 502, 504, timeouts) up to
# 10 times with its own doubling delay from 1 s. -f: an error's body is not
# written, which a retry would first have to cut off again; curl can't truncate
# /dev/null and then gives the keyword up.
run_curl() {  # keywords concurrency; prints the row's measures
    forms_for "$1"
    : > "$front_log"
    local started=$EPOCHREALTIME
    xargs -P "$2" -d '\n' -I{} curl -fs -o /dev/null -w '%{http_code}\n' --retry 10 -d {} \
        "http://127.0.0.1:$front_port/article" < "$forms" > "$out/codes" || true
    local seconds failed
    seconds=$(echo "$EPOCHREALTIME - $started" | bc)
    failed=$(($1 - $(grep -cx 200 "$out/codes" || true)))
    echo "$(measures "$seconds") $failed |"
}

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr)"
echo
if [[ -n ${DELAY_MS:-} ]]; then
    start_service --delay-ms "$DELAY_MS"
    kind="the sample service with $DELAY_MS ms per reply"
else
    start_service
    kind="fast sample service"
fi
echo "$keywords keywords, $kind behind nginx: limit_req $rate/s, burst $burst, nodelay:"
echo
echo "| client | limit answers | workers | seconds | accepted/s | of the limit | turned away | keywords failed |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for status in $statuses; do
    start_front "$rate" "$burst" "$status"
    for c in $concurrency; do
        echo "| tool | $status | $c $(run_tool "$keywords" "$c")"
    done
    if [[ -z ${SKIP_CURL:-} ]]; then
        for c in $concurrency; do
            echo "| xargs curl --retry 10 | $status | $c $(run_curl "$keywords" "$c")"
        done
    fi
    stop_front
done

[[ -z ${SKIP_GROW:-} ]] || exit 0

# The grow-back: the limit raised from 50/s to 200/s ten seconds into a run
# longer than the list takes at either rate; the tool is stopped after
# grow_seconds (it keeps what is left in its keyword file).
echo
echo "Grow-back: the tool, $grow_concurrency workers, $grow_keywords keywords, limit 50/s (burst $burst, 429) raised to 200/s 10 s in, stopped after $grow_seconds s:"
echo
start_front 50 "$burst" 429
make_folder "$grow_keywords" "$grow_concurrency"
: > "$front_log"
started=$EPOCHREALTIME
(cd "$work" && exec "$tool" < /dev/null > "$out/tool.out") &
running=$!
sleep 10
changed=$EPOCHREALTIME
set_front_rate 200
in_force=$EPOCHREALTIME
ending="ended by itself"
for _ in $(seq $(((grow_seconds - 10) * 10))); do
    kill -0 "$running" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$running" 2>/dev/null || ending="stopped after $grow_seconds s"
stop_running
running=
stop_front
stop_service
failed=0
[[ ! -f $work/失败的关键字.txt ]] || failed=$(grep -c '' "$work/失败的关键字.txt")
awk -v changed="$changed" -v started="$started" -v ending="$ending" -v in_force="$in_force" -v failed="$failed" '
    { all++; last = $1 }
    $2 != 200 { away++; next }
    {
        ok++
        second = int($1 - changed + 1000) - 1000  # floor, for times before the change too
        per[second]++
        # The accepted requests within the last second, at each one after the change.
        times[ok] = $1
        while (times[first + 1] <= $1 - 1) first++
        if (!reached && $1 >= changed && ok - first >= 150) reached = $1 - changed
    }
    END {
        header = "| second from the change |"; line = "|---|"; row = "| accepted |"
        for (s = -5; s < 15; s++) { header = header sprintf(" %d |", s); line = line "---:|"; row = row sprintf(" %d |", per[s]) }
        print header; print line; print row
        print ""
        printf "The reload was in force %.2f s after the signal. ", in_force - changed
        if (reached) printf "150 accepted within one second %.2f s after the change.\n", reached
        else printf "150 accepted within one second: never (the last request ended %.1f s from the change).\n", last - changed
        printf "Requests %d, turned away %.3f, keywords failed %d; the last request ended %.1f s into the run, the tool %s.\n",
               all, all ? away / all : 0, failed, last - started, ending
    }' "$front_log"
rm -rf "$work"
