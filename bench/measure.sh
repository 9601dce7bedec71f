# Sourced by the benchmark scripts; $work is their scratch folder.
# measure NAME COMMAND...: runs it once and records "wall cpu peak_kib" in $work/NAME.time
# (cpu = user + system), its output in NAME.out and NAME.err.
measure() {
  local name=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/$name.raw" "$@" > "$work/$name.out" 2> "$work/$name.err" ||
    { echo "$name failed:" >&2; tail -5 "$work/$name.err" "$work/$name.out" >&2; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/$name.raw" > "$work/$name.time"
}
