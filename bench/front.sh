# Sourced by the benchmarks, after they set out and started the sample service
# ($port): Debian's nginx as a child process in front of it, on a free port of
# 127.0.0.1 (front_port), with a request-rate limit on the service's path; the
# same configuration as src/testing/nginx_front.cpp writes; or, with a rate of
# 0, no rate limit, and with a fourth argument a limit on the connections being
# served at once (limit_conn), answered with the same status. Its prefix is
# $out/front; its access log, $front_log, has a line per request: the time the
# reply ended (Unix seconds with milliseconds), the status, the request's time.
front=
front_port=
front_generation=0
front_log=
front_rate=0 front_burst=0 front_status=503 front_conn=0

write_front_configuration() {
    local prefix=$out/front burst= zones= limits=
    if ((front_burst > 0)); then burst=" burst=$front_burst"; fi  # nginx refuses burst=0, its default
    # One key for every client: a limit stands for the service's own.
    if ((front_rate > 0)); then
        zones+="limit_req_zone \$server_port zone=service:1m rate=${front_rate}r/s;
    limit_req_status $front_status;
    limit_req_log_level info;"
        limits+="limit_req zone=service$burst nodelay;"
    fi
    if ((front_conn > 0)); then
        zones+="${zones:+
    }limit_conn_zone \$server_port zone=connections:1m;
    limit_conn_status $front_status;
    limit_conn_log_level info;"
        limits+="${limits:+
            }limit_conn connections $front_conn;"
    fi
    {
        echo "# Generation $front_generation, written by bench/front.sh."
        echo "worker_processes 1;"
        echo "pid nginx.pid;"
        echo "error_log logs/error.log notice;"
        # As root nginx would run its worker as nobody, who can't write into the prefix.
        [[ $(id -u) -ne 0 ]] || echo "user root;"
        cat <<CONF
events { worker_connections 1024; }
http {
    client_body_temp_path temp/body;
    proxy_temp_path temp/proxy;
    fastcgi_temp_path temp/fastcgi;
    uwsgi_temp_path temp/uwsgi;
    scgi_temp_path temp/scgi;
    log_format timing '\$msec \$status \$request_time';
    access_log logs/access.log timing;
    upstream service {
        server 127.0.0.1:$port;
        keepalive 16;
    }
    $zones
    server {
        listen 127.0.0.1:$front_port;
        location = /article {
            $limits
            proxy_pass http://service;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
        location = /.front/generation {
            access_log off;
            return 200 "$prefix $front_generation";
        }
        location / { return 404; }
    }
}
CONF
    } > "$prefix/nginx.conf"
}

# Whether the front answers the generation last written.
front_serves_generation() {
    # The prefix names this front: a port taken meanwhile by another one answers otherwise.
    [[ $(curl -s --max-time 5 "http://127.0.0.1:$front_port/.front/generation") == "$out/front $front_generation" ]]
}

start_front() {  # rate burst status [connections]; sets front, front_port, front_log
    front_rate=$1 front_burst=$2 front_status=$3 front_conn=${4:-0}
    local prefix=$out/front
    rm -rf "$prefix" && mkdir -p "$prefix/logs" "$prefix/temp"
    front_log=$prefix/logs/access.log
    # A port free when chosen may be taken before nginx binds it: then another.
    for _ in 1 2 3 4 5; do
        front_port=$((20000 + RANDOM % 30000))
        front_generation=$((front_generation + 1))
        write_front_configuration
        /usr/sbin/nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" -g 'daemon off;' \
            > "$prefix/nginx.out" 2>&1 &
        front=$!
        for _ in $(seq 1200); do
            kill -0 "$front" 2>/dev/null || break
            front_serves_generation && return 0
            sleep 0.05
        done
        stop_front
        grep -q 'Address already in use' "$prefix/logs/error.log" "$prefix/nginx.out" || break
    done
    echo "nginx did not start:" >&2
    cat "$prefix/logs/error.log" "$prefix/nginx.out" >&2
    exit 1
}

# Rewrites the configuration with another rate and reloads it; returns once only
# workers of the new one serve (an old worker ends after its last request).
set_front_rate() {  # rate
    front_rate=$1
    front_generation=$((front_generation + 1))
    local old_workers
    old_workers=$(ps --ppid "$front" -o pid= | tr -d ' ')
    write_front_configuration
    kill -HUP "$front"
    for _ in $(seq 1200); do
        if front_serves_generation; then
            local now left=
            now=$(ps --ppid "$front" -o pid= | tr -d ' ')
            for worker in $old_workers; do grep -qx "$worker" <<<"$now" && left=1; done
            [[ -n $left ]] || return 0
        fi
        sleep 0.05
    done
    echo "nginx did not reload:" >&2
    tail -20 "$out/front/logs/error.log" >&2
    exit 1
}

stop_front() {
    [[ -n $front ]] || return 0
    kill "$front" 2>/dev/null || true
    wait "$front" 2>/dev/null || true
    front=
}
