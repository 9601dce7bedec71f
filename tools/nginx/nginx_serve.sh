#!/usr/bin/env bash
# Serves a folder with nginx on a loopback port, for benchmarks and large end-to-end runs.
#   nginx_serve.sh start --root DIR --work DIR [--port N] [--access-log]   prints the base URL
#   nginx_serve.sh url   --work DIR                                       prints the base URL again
#   nginx_serve.sh stop  --work DIR                                       stops it and waits
# Everything nginx writes (config, pid, logs, temp folders) stays below the work folder; the
# system's own configuration is never read. Port 0 (the default) picks a free port.
set -euo pipefail

die() { echo "nginx_serve.sh: $*" >&2; exit 2; }

command=${1:-}
[ -n "$command" ] || die "usage: nginx_serve.sh start|url|stop --work DIR [--root DIR] [--port N] [--access-log]"
shift
root="" work="" port=0 access_log=off
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    --access-log) access_log=on; shift ;;
    *) die "unknown option $1" ;;
  esac
done
[ -n "$work" ] || die "--work is required"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || die "nginx is not installed"

pid_of() { [ -s "$work/nginx.pid" ] && cat "$work/nginx.pid"; }
running() { local pid; pid=$(pid_of) && kill -0 "$pid" 2>/dev/null; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

write_config() {  # $1 = port
  local user_line=""
  # A master running as root would hand the work to "nobody", who may not read the folder.
  [ "$(id -u)" = 0 ] && user_line="user root root;"
  local log_line="access_log off;"
  [ "$access_log" = on ] && log_line="log_format ranges '\$msec \$request_method \$uri \"\$http_range\" \$status \$body_bytes_sent'; access_log $work/access.log ranges;"
  cat > "$work/nginx.conf" <<CONF
$user_line
daemon on;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 1024; }
http {
    default_type application/octet-stream;
    types { }
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 15;
    server_tokens off;
    $log_line
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server {
        listen 127.0.0.1:$1;
        root $root;
        location / { }
    }
}
CONF
  echo "$1" > "$work/port"
}

case "$command" in
  start)
    [ -n "$root" ] || die "--root is required"
    [ -d "$root" ] || die "no folder $root"
    root=$(cd "$root" && pwd)
    mkdir -p "$work/tmp" "$work/logs"
    work=$(cd "$work" && pwd)
    running && die "already running with pid $(pid_of) (stop it first)"
    rm -f "$work/nginx.pid"
    # A free port can be taken between the probe and nginx's bind: try a few.
    for attempt in 1 2 3 4 5; do
      p=$port
      [ "$p" = 0 ] && p=$(free_port)
      write_config "$p"
      if "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" 2>>"$work/error.log"; then
        for _ in $(seq 100); do running && break; sleep 0.05; done
        running || die "nginx did not start; see $work/error.log"
        echo "http://127.0.0.1:$p"
        exit 0
      fi
      [ "$port" = 0 ] || break
    done
    die "nginx failed to start; see $work/error.log"
    ;;
  url)
    running || die "not running"
    echo "http://127.0.0.1:$(cat "$work/port")"
    ;;
  stop)
    pid=$(pid_of) || exit 0
    if kill -0 "$pid" 2>/dev/null; then
      kill -QUIT "$pid"  # graceful: finish the replies in flight
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
      if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
      fi
    fi
    kill -0 "$pid" 2>/dev/null && die "nginx (pid $pid) did not stop"
    rm -f "$work/nginx.pid"
    ;;
  *) die "unknown command $command" ;;
esac
