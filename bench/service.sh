# Sourced by the benchmarks, after they set root and out: the sample service of
# build/release on a free port of 127.0.0.1 (its output in $out/service.out), and
# working folders that ask it.
service=
start_service() {  # switches...; sets service (its process) and port
    "$root/build/release/sample_service" "$@" > "$out/service.out" 2>&1 &
    service=$!
    for _ in $(seq 600); do
        grep -q '^port ' "$out/service.out" 2>/dev/null && break
        sleep 0.05
    done
    port=$(sed -n 's/^port //p' "$out/service.out")
}
stop_service() { kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; }
# folder keywords concurrency [line end]: a working folder that asks the service,
# with an empty filter list and keywords 关键词0000001 on.
make_working_folder() {
    mkdir -p "$1"
    printf "{'api': 'http://127.0.0.1:%s/article', 'timeout': 30, 'concurrency': %s}\n" "$port" "$3" > "$1/config.py"
    : > "$1/过滤词.txt"
    awk -v n="$2" -v end="${4:-\n}" 'BEGIN { for (i = 1; i <= n; i++) printf "关键词%07d%s", i, end }' > "$1/词库.txt"
}
