# Sourced by scripts that serve files they generate with nginx on loopback (the benchmarks).
#   scratch_begin   work := a new scratch folder with www/ (the served root) to fill; when the
#                   script exits, nginx is stopped and the folder removed
#   scratch_serve   starts nginx over $work/www; url := its base URL
# A script with an EXIT trap of its own calls scratch_end from it.
scratch_server_script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/nginx_serve.sh

scratch_end() {
  [ -n "${work:-}" ] || return 0
  bash "$scratch_server_script" stop --work "$work/nginx" >/dev/null 2>&1 || true
  rm -rf "$work"
}

scratch_begin() {
  work=$(mktemp -d)
  trap scratch_end EXIT
  mkdir -p "$work/www" "$work/nginx"
}

scratch_serve() {
  url=$(bash "$scratch_server_script" start --root "$work/www" --work "$work/nginx")
}
