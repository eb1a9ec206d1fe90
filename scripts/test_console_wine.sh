#!/usr/bin/env bash
# Runs dist/article_batch.exe as an operator does, in a real console: Wine's
# console on a terminal of its own (a tmux pane, 200 x 50), keys typed with
# send-keys, the screen read with capture-pane and the window title as the
# pane's title. Checks the dialogue in Chinese, that every keyword's status line
# and its 写出到 line arrive whole and together, the title during and after the
# run, that Ctrl+C mid-run loses no keyword and a restart finishes the list, and
# that only an Enter after the closing prompt ends the program.
#
# Needs no input of its own. Starts the sample service of LINUX_BUILD (default
# build/asan) on 127.0.0.1 with a delay per reply, so that a run lasts long
# enough to type into. ARTICLE_BATCH_EXE names the exe (default
# dist/article_batch.exe); WINEPREFIX is shared with scripts/test_windows.sh.
# Every wait is a poll for what the screen shows, bounded by LIMIT seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux_build=${LINUX_BUILD:-build/asan}
exe=${ARTICLE_BATCH_EXE:-$root/dist/article_batch.exe}
limit=${LIMIT:-600}
keywords=3000
[[ -x $linux_build/sample_service ]] || { echo "FAILED: no $linux_build/sample_service" >&2; exit 1; }
[[ -f $exe ]] || { echo "FAILED: no $exe" >&2; exit 1; }

bash scripts/install_deps.sh tmux wine wine64

# Wine maps Unix file names through the locale, and its console reads the terminal in it.
export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/article_batch/wine}
tmp=$(mktemp -d)
service=
cleanup() {
    tmux -S "$tmp/tmux.socket" kill-server 2>/dev/null || true
    [[ -z $service ]] || { kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; }
    rm -rf "$tmp"
}
trap cleanup EXIT
# The Wine server outside the panes: what it prints must not land on the screen read.
wineserver --persistent=60 >"$tmp/wineserver.out" 2>&1 || true
wineboot --init >/dev/null 2>&1 || true

# A pane that has ended keeps its screen; its history holds a whole run.
printf 'set -g remain-on-exit on\nset -g history-limit 50000\n' >"$tmp/tmux.conf"
console() { tmux -S "$tmp/tmux.socket" -f "$tmp/tmux.conf" "$@"; }
screen() { console capture-pane -p -J -S - -t "$1"; }  # the whole history, wrapped lines joined
title() { console display-message -p -t "$1" '#{pane_title}'; }
pane_end() { console display-message -p -t "$1" '#{pane_dead}:#{pane_dead_status}#{pane_dead_signal}'; }
ended() { [[ -f $tmp/$1.status || $(pane_end "$1") == 1:?* ]]; }
exit_status() {
    cat "$tmp/$1.status" 2>/dev/null ||
        console display-message -p -t "$1" 'the shell: #{pane_dead_status}#{?pane_dead_signal,signal ,}#{pane_dead_signal}'
}
type_text() { console send-keys -t "$1" -l "$2"; }
press() { console send-keys -t "$1" "$2"; }

fail() {  # run message: the message, then the pane as the operator sees it
    local history
    history=$(screen "$1" 2>/dev/null || true)
    {
        echo "FAILED: $2"
        echo "-- title: $(title "$1" 2>/dev/null || true)"
        echo "-- the pane's first lines:"
        head -n 12 <<<"$history"
        echo "-- the pane's last lines:"
        grep -v '^$' <<<"$history" | tail -n 40
    } >&2
    exit 1
}
# until run what condition...: polls the condition until it holds; fails after $limit s.
until_true() {
    local run=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < deadline)) || fail "$run" "waited $limit s for $what"
        sleep 0.1
    done
}
shows() { [[ $(screen "$1") == *"$2"* ]]; }  # the text, which may span lines
shows_or_ended() { shows "$1" "$2" || ended "$1"; }
wait_for() {  # run text [why]: the screen shows the text; the program must not end meanwhile
    until_true "$1" "“$2” on the screen" shows_or_ended "$1" "$2"
    shows "$1" "$2" || fail "$1" "${3:-the program ended} (status $(exit_status "$1")) before “$2” showed"
}
title_is() { [[ $(title "$1") =~ $2 ]]; }
title_is_or_ended() { title_is "$1" "$2" || ended "$1"; }
wait_for_title() {  # run pattern: the title matches the extended regular expression
    until_true "$1" "the title to match $2" title_is_or_ended "$1" "$2"
    title_is "$1" "$2" || fail "$1" "the program ended (status $(exit_status "$1")) before the title matched $2"
}
count_lines() { screen "$1" | grep -c -- "$2" || true; }
at_least() { (($(count_lines "$1" "$2") >= $3)) || ended "$1"; }
wait_until_ended() {
    until_true "$1" "the program to end" ended "$1"
    [[ $(exit_status "$1") == "$2" ]] || fail "$1" "the exit status is $(exit_status "$1"), not $2"
}

# The lines after the suffix's dialogue: each worker's start, then for each
# keyword its status line and, right below it, its 写出到 line, every one whole.
check_run_lines() {
    local bad
    bad=$(screen "$1" | awk '
        started && /^Pane is dead/ { exit }
        started && $0 != "" {
            if (pending != "") {
                if ($0 != "写出到： 输出文章/" pending ".网页") { print NR ": " $0 " (after the status of " pending ")"; exit }
                pending = ""
            } else if (match($0, /^关键词[0-9]+ 200$/)) {
                pending = substr($0, 1, length($0) - 4)
            } else if ($0 !~ /^并发 [0-9]+$/ && $0 != "程序运行完毕。回车结束！x") {
                print NR ": " $0; exit
            }
        }
        $0 == "所有的结果存放到输出文章中。" { started = 1 }')
    [[ -z $bad ]] || fail "$1" "a line that is not whole or out of place: $bad"
}

# Every keyword has its article, whole, or is still in the keyword file; none failed.
check_nothing_lost() {
    local lost
    lost=$(cd "$work" && {
        find 输出文章 -name '*.网页' -size +0 -printf 'article %f\n'
        tr -d '\r' <词库.txt | sed 's/^/listed /'
    } | awk -v n="$keywords" '
        $1 == "article" { sub(/\.网页$/, "", $2); kept[$2] = 1 }
        $1 == "listed" { kept[$2] = 1 }
        END { for (i = 1; i <= n; i++) if (!kept["关键词" i]) print "关键词" i }' | head -n 5)
    [[ -z $lost ]] || fail "$1" "keywords neither written nor listed: $lost"
    [[ ! -s $work/失败的关键字.txt ]] || fail "$1" "失败的关键字.txt holds $(wc -l <"$work/失败的关键字.txt") lines"
}

# --- the sample service and the working folder -----------------------------------------
"$linux_build/sample_service" --delay-ms 40 >"$tmp/service.out" 2>&1 &
service=$!
deadline=$((SECONDS + limit))
until grep -q '^port ' "$tmp/service.out"; do
    ((SECONDS < deadline)) || { echo "FAILED: the sample service did not start" >&2; cat "$tmp/service.out" >&2; exit 1; }
    kill -0 "$service" 2>/dev/null || { echo "FAILED: the sample service ended" >&2; cat "$tmp/service.out" >&2; exit 1; }
    sleep 0.1
done
port=$(sed -n 's/^port //p' "$tmp/service.out")

work=$tmp/工作文件夹
mkdir -p "$work"
config="{'api': 'http://127.0.0.1:$port/article', 'timeout': 30, 'concurrency': 4}"
echo "$config" >"$work/config.py"
printf '广告\n违禁词\n' >"$work/过滤词.txt"
seq -f '关键词%g' 1 "$keywords" >"$work/词库.txt"
# run: the exe in a pane of its own. A shell in the pane waits for it and keeps its
# exit status in $tmp/run.status: tmux, which learns of an end from SIGCHLD, was
# seen to leave an ended Wine process unreaped, its pane dead without a status.
# bash, not sh: Ctrl+C on the terminal signals the shell too, and only bash goes
# on when its child handled the signal.
start_run() {
    console new-session -d -x 200 -y 50 -s "$1" -c "$work" -- \
        bash -c 'wine "$1"; echo $? >"$2.part"; mv "$2.part" "$2"' bash "$exe" "$tmp/$1.status"
}

# --- the first run: the dialogue, then Ctrl+C mid-run ----------------------------------
echo "== the exe in Wine's console, in tmux: the dialogue, the title, Ctrl+C mid-run"
start_run first
wait_for first "目标文件不存在则直接退出程序。"
dialogue="当前目录 Z:${work//\//\\}
已读取config.py $config
需要过滤的词汇请存放在当前目录下的 过滤词.txt 文件中，按行分割。
需要生成文章的关键字文件是 词库.txt 文件中，按行分割。
请确保以上两个文件存在，按回车继续。目标文件不存在则直接退出程序。"
[[ $(screen first | head -n 5) == "$dialogue" ]] || fail first "the dialogue's first lines differ from:
$dialogue"
press first Enter
wait_for first "默认的html格式"
screen first | grep -qx '当前过滤词： 广告,违禁词' || fail first "no line 当前过滤词： 广告,违禁词"
# A suffix typed in Chinese, first with a character no file name takes: asked again.
type_text first "网页/"
press first Enter
wait_for first "请重新输入。"
asked="请输入要导出的文件后缀格式(例：txt)，直接回车则为默认的html格式"
shows first "${asked}网页/
后缀中不能有字符 “/”，请重新输入。
$asked" || fail first "the refused suffix is not echoed and refused as typed"
type_text first "网页"
press first Enter
wait_for first "所有的结果存放到输出文章中。"
wait_for_title first "^article_batch：已完成 [0-9]+/${keywords}，"
until_true first "50 articles written" at_least first '^写出到：' 50
! ended first || fail first "the program ended (status $(exit_status first)) before Ctrl+C"
press first C-c
wait_until_ended first 58  # STATUS_CONTROL_C_EXIT, as Wine gives it to Linux
check_run_lines first
[[ -s $work/词库.txt ]] || fail first "the keyword file is empty: Ctrl+C did not come mid-run"
check_nothing_lost first
left=$(grep -c '' "$work/词库.txt")
echo "Ctrl+C after $(count_lines first '^写出到：') articles shown: nothing lost, $left keywords listed"

# --- the restart: an Enter during the run, then the closing prompt -------------------------
echo "== the restart: it finishes the list; an Enter typed during the run ends nothing"
start_run restart
wait_for restart "目标文件不存在则直接退出程序。"
press restart Enter
wait_for restart "默认的html格式"
type_text restart "网页"
press restart Enter
wait_for restart "写出到："
press restart Enter  # typed during the run: dropped before the closing prompt
wait_for restart "程序运行完毕。回车结束！"
wait_for_title restart "^article_batch：完成 — 写出 ${left}，失败 0，剩余 0，"
# Typed at the closing prompt, a character is echoed only while the prompt still
# reads: had the Enter from the run been taken, the program would have ended.
type_text restart "x"
wait_for restart "程序运行完毕。回车结束！x" "the Enter typed during the run ended the program"
press restart Enter
wait_until_ended restart 0
check_run_lines restart
check_nothing_lost restart
[[ ! -s $work/词库.txt ]] || fail restart "the keyword file still holds $(grep -c '' "$work/词库.txt") lines"
articles=$(find "$work/输出文章" -name '*.网页' -size +0 | wc -l)
((articles == keywords)) || fail restart "$articles articles, not $keywords"
others=$(find "$work/输出文章" -type f ! -name '*.网页' | head -n 3)
[[ -z $others ]] || fail restart "left in 输出文章: $others"
echo "the restart wrote $left articles; $keywords articles in all, the keyword file is empty"
