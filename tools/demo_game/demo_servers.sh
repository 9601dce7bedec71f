#!/usr/bin/env bash
# The demo's local servers on free loopback ports: a file host with two hosts over the demo
# game's files, the update server answering with one release, the content server with the
# operation panels' demo content, and the analytics server.
#   demo_servers.sh start   --bin DIR --game DIR --work DIR [--version 1|2] [--rate BYTES]
#   demo_servers.sh release --game DIR --work DIR --version 1|2
#   demo_servers.sh stop    --work DIR
# start writes WORK/demo.env (the variables that point a launcher at the servers: source it)
# and WORK/launcher_config.json; release switches the served release while everything runs;
# stop ends every server that start began. --rate caps each transfer of the file host in bytes
# per second (0: no cap), so a download takes long enough to watch and pause.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
die() { echo "demo_servers.sh: $*" >&2; exit 2; }
say() { echo "demo_servers.sh: $*"; }

command=${1:-}
[ -n "$command" ] || die "usage: demo_servers.sh start|release|stop --work DIR [...]"
shift
bin="" game="" work="" version=1 rate=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=${2:?}; shift 2 ;;
    --game) game=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --rate) rate=${2:?}; shift 2 ;;
    *) die "unknown option $1" ;;
  esac
done
[ -n "$work" ] || die "--work is required"
case "$version" in 1|2) ;; *) die "--version must be 1 or 2" ;; esac
[[ "$rate" =~ ^[0-9]+$ ]] || die "--rate must be a number of bytes per second"

wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    (( SECONDS < deadline )) || return 1
    sleep 0.05
  done
}
lines_at_least() { [ -f "$2" ] && [ "$(wc -l < "$2")" -ge "$1" ]; }

# Each started server is one line "pid program" of WORK/servers, so stop ends exactly those
# processes and never another that later took a recycled pid.
remember() { echo "$1 $2" >> "$work/servers"; }
is_ours() {  # pid program; false once it has ended, even while nobody has reaped it yet
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$2")" ]
}
gone() { ! is_ours "$1" "$2"; }

stop_all() {
  [ -f "$work/servers" ] || return 0
  local pid program
  while read -r pid program; do
    is_ours "$pid" "$program" && kill -TERM "$pid" 2>/dev/null || true
  done < "$work/servers"
  while read -r pid program; do
    wait_for 5 gone "$pid" "$program" || kill -KILL "$pid" 2>/dev/null || true
  done < "$work/servers"
  rm -f "$work/servers"
}

write_release() {
  python3 "$here/make_demo_game.py" manifests --game "$game" --release "$version" \
    --hosts $(cat "$work/filehost.urls") --out "$work/manifests"
}

case "$command" in
  start)
    [ -n "$bin" ] && [ -n "$game" ] || die "start needs --bin and --game"
    [ -f "$game/releases/$version.json" ] || die "no release $version in $game (generate the demo game first)"
    mkdir -p "$work"
    work=$(cd "$work" && pwd) bin=$(cd "$bin" && pwd) game=$(cd "$game" && pwd)
    stop_all
    rm -f "$work/filehost.urls" "$work/update.port" "$work/content.port" "$work/analytics.out" "$work/demo.env"
    # A server that fails to start takes the ones already started with it.
    started=0
    trap '[ "$started" = 1 ] || stop_all' EXIT

    rules=()
    [ "$rate" -gt 0 ] && rules=(--rule "rate=$rate")
    "$bin/zu_fault_server" --root "$game/host" --port 0 --port 0 "${rules[@]}" \
      --log "$work/filehost.log" > "$work/filehost.urls" 2> "$work/filehost.err" &
    remember $! "$bin/zu_fault_server"
    wait_for 10 lines_at_least 2 "$work/filehost.urls" || die "the file host did not start: $(cat "$work/filehost.err")"

    write_release
    "$bin/zu_update_server" --manifests "$work/manifests" --port 0 --port-file "$work/update.port" \
      --log "$work/update.log" > /dev/null 2> "$work/update.err" &
    remember $! "$bin/zu_update_server"
    wait_for 10 test -s "$work/update.port" || die "the update server did not start: $(cat "$work/update.err")"
    update_port=$(tr -d '[:space:]' < "$work/update.port")

    /usr/bin/python3 "$source_root/tools/content_server/make_demo_content.py" --out "$work/content"
    "$bin/zu_content_server" --content "$work/content" --port 0 --port-file "$work/content.port" \
      --log "$work/content.log" > /dev/null 2> "$work/content.err" &
    remember $! "$bin/zu_content_server"
    wait_for 10 test -s "$work/content.port" || die "the content server did not start: $(cat "$work/content.err")"
    content_port=$(tr -d '[:space:]' < "$work/content.port")

    "$bin/zu_analytics_server" --port 0 --log "$work/analytics.log" > "$work/analytics.out" 2> "$work/analytics.err" &
    remember $! "$bin/zu_analytics_server"
    wait_for 10 grep -q "port=" "$work/analytics.out" || die "the analytics server did not start: $(cat "$work/analytics.err")"
    analytics_port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' "$work/analytics.out")

    python3 "$here/make_demo_game.py" config --base "$source_root/launcher/qml/config.json" \
      --overlay "$here/demo_config.json" --update-port "$update_port" \
      --content-port "$content_port" --out "$work/launcher_config.json"
    cat > "$work/demo.env" <<ENV
export ZU_LAUNCHER_CONFIG='$work/launcher_config.json'
export ZU_ANALYTICS_URL_OVERRIDE='http://127.0.0.1:$analytics_port'
ZU_DEMO_UPDATE_URL='http://127.0.0.1:$update_port'
ZU_DEMO_FILE_HOSTS='$(tr '\n' ' ' < "$work/filehost.urls" | sed 's/ $//')'
ENV
    limit="no rate limit"
    [ "$rate" -gt 0 ] && limit="at most $rate bytes/s per transfer"
    say "file host:        $(tr '\n' ' ' < "$work/filehost.urls")(root $game/host, $limit)"
    say "update server:    http://127.0.0.1:$update_port (hosts .../u.update and .../u-bak.update)"
    say "content server:   http://127.0.0.1:$content_port (content $work/content)"
    say "analytics server: http://127.0.0.1:$analytics_port"
    started=1
    ;;
  release)
    [ -n "$game" ] || die "release needs --game"
    [ -s "$work/filehost.urls" ] || die "the servers of $work are not running"
    write_release
    ;;
  stop)
    stop_all
    ;;
  *) die "unknown command $command" ;;
esac
