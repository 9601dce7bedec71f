#!/bin/sh
# A setup in one file: this script, then a gzip-compressed tar of the setup folder. It unpacks
# the folder into a private temporary folder, runs the installer host there with this file's
# arguments as they are, removes the folder once the host has ended and ends with its status.
# pack_setup.py --single-file fills in the two values (the offset keeps its width).
archive_offset=@ARCHIVE_OFFSET@
host='@HOST@'

folder=$(mktemp -d "${TMPDIR:-/tmp}/setup.XXXXXXXXXX") || exit 1
trap 'rm -rf -- "$folder"' EXIT
# A signal for the setup goes to the host, which ends in its own way; the folder goes after it.
child=
forward() {
  if [ -n "$child" ]; then
    kill -"$1" "$child" 2>/dev/null
  else
    exit "$2"
  fi
}
trap 'forward HUP 129' HUP
trap 'forward INT 130' INT
trap 'forward TERM 143' TERM

if ! tail -c +"$((archive_offset + 1))" "$0" | tar -xzf - -C "$folder" || [ ! -f "$folder/$host" ]; then
  echo "${0##*/}: the setup is damaged or incomplete" >&2
  exit 1
fi
"$folder/$host" "$@" &
child=$!
# A forwarded signal ends the wait early: wait again until the host itself has ended.
while :; do
  wait "$child"
  status=$?
  [ "$status" -le 128 ] && break
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
