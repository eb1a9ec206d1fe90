# Sourced by the benchmarks, after they set root and out: the sample service of
# build/release on a free port of 127.0.0.1, its output in $out/service.out.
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
