# shellcheck shell=bash
# How the demo runs the wizard, the launcher and the uninstaller; sourced by scripts/demo.sh.
#   demo_environment STATE             exports where the programs keep everything (registry,
#                                      settings, caches, the shell's special folders, the user's
#                                      profile): below STATE, none of it in the home folder
#   demo_wizard LOG FOLDER SETUP_HOST LAUNCHER
#                                      runs the install wizard, then waits until the launcher it
#                                      started (detached) has ended
#   demo_program LOG FOLDER PROGRAM [ARGS...]
#                                      runs an installed program (launcher, uninstaller)
#   program_pids PROGRAM               pids of the processes running PROGRAM
#   wait_until_ended PROGRAM           returns once no process runs PROGRAM
# The programs run on the display, or under Xvfb when there is none, with their console output
# (their log lines, analytics traces) in LOG: the terminal keeps the demo's steps. They start in
# FOLDER from a subshell, so the demo's shell never stands in a folder that the uninstaller
# removes.

demo_programs_file=$(realpath "${BASH_SOURCE[0]}")

demo_environment() {
  local state=$1
  export ZU_REGISTRY_ROOT=$state/registry XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data
  export XDG_CACHE_HOME=$state/cache USERPROFILE=$state/profile
  export ZU_DESKTOP_DIR=$state/Desktop ZU_PROGRAMS_DIR=$state/Programs
  export ZU_PROGRAM_FILES_DIR="$state/Program Files" ZU_PROGRAM_FILES_X86_DIR="$state/Program Files (x86)"
  export ZU_LOCAL_APPDATA_DIR=$state/AppData/Local  # the temporary folder and the plug-in's logs
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p -m 700 "$state/runtime"
    export XDG_RUNTIME_DIR=$state/runtime
  fi
}

program_pids() {
  # One find over the process table: a readlink per process takes seconds on a busy machine.
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][*?\\]/\\&/g')
  # Processes that end meanwhile make find fail: they are not running.
  { find /proc/[0-9]*/exe -maxdepth 0 -lname "$pattern" -printf '%h\n' 2> /dev/null || true; } |
    sed 's|^/proc/||'
}

wait_until_ended() {
  local pids pid
  pids=$(program_pids "$1")
  while [ -n "$pids" ]; do
    for pid in $pids; do
      # A test builtin, no process per check; false once the process has ended, even unreaped.
      while [ "/proc/$pid/exe" -ef "$1" ]; do sleep 0.1; done
    done
    # One started meanwhile (the launcher restarting itself) is waited for as well.
    pids=$(program_pids "$1")
  done
}

on_display() {  # LOG FOLDER COMMAND...
  local log=$1 folder=$2
  shift 2
  mkdir -p "$(dirname "$log")"
  if [ -z "${DISPLAY:-}" ]; then
    echo "no DISPLAY: running under Xvfb, where the window is not visible"
    set -- xvfb-run -a -s "-screen 0 1600x900x24" "$@"
  fi
  (cd "$folder" && exec "$@") > "$log" 2>&1
}

demo_program() {  # LOG FOLDER PROGRAM [ARGS...]
  echo "its output: $1"
  on_display "$@"
}

demo_wizard() {  # LOG FOLDER SETUP_HOST LAUNCHER
  echo "its output and the launcher's: $1"
  # One X server for the wizard and the launcher it starts, which outlives the wizard.
  on_display "$1" "$2" bash -c 'source "$0" && { "$1" || exit; } && wait_until_ended "$2"' \
    "$demo_programs_file" "$3" "$4"
}
