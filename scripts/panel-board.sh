#!/usr/bin/env bash
# The panel on a simulated board, from a build folder that holds the programs
# (scripts/run-panel.sh builds it and calls this):
#
#   bash scripts/panel-board.sh <build folder> [--root <folder>] [--table <file>] [--refuse N] [--file-server]
#
# Makes a board root (a fresh temporary one unless --root names a folder)
# with the keyed configuration database, the kernel command line with the
# board's serial number, a production file, an installed manifest, the zone
# file and the built programs at their table paths (with every tool and
# library the board runs: links to the build, so that the build's folders
# need not let the board's user in); checks that the board's
# user can run what the board starts; starts a Mosquitto broker on a
# loopback port that it takes by its own bind and the board's supervisor
# with sim/panel_table.json under a unique IPC prefix, both in an IPC
# namespace of their own; prints the supervisor's journal, every record on
# the broker and a line of the board's state whenever it changes. Ctrl-C,
# SIGTERM, SIGHUP or a closed terminal ends it all within a bound (SIGKILL
# for what does not end), removes what the board left in /dev/shm and a
# temporary root, and exits 0; so does the board's broker's end, with exit
# code 1. What a run killed with SIGKILL left, the next start removes.
# --root keeps the board in a folder of your choice, reached only through
# folders of root's (or of the user who ran it with sudo) that no one else
# may write into (a sticky one such as /tmp too): a folder that does not exist
# yet (made here), an empty one of root's that no one else may write into
# (taken as one made here), or a board root this script made before (its
# sim/made-by-panel-board is root's own file), refused while a user of an
# earlier board that owns part of it runs a process; never "/", a home
# folder, the checkout or its build folder. The board's user gets what the
# script creates there (and what an earlier board left), never what was
# there before.
# --table runs another supervisor table than sim/panel_table.json (tests that
# boot several boards at once and must stay within the machine's queue bytes).
# --refuse N makes the dial manager refuse the first N station frames (the
# road of a refused delivery).
# --file-server starts the tests' HTTPS server on the loopback with
# authorities made here, gives the board the matching TLS files and points
# panel_peer's transfers at it ("<root>/sim/file-server.conf"), so
# filestored's transfers reach it; without it the board names no server and
# nothing leaves the machine.
set -euo pipefail
# Whatever umask it is started with, what the board runs and keeps (made here
# or by the board's programs, which inherit it) is writable by its owner only:
# folders 0755, files 0644 or 0755. Another local user must not swap a
# program or script the board runs, and the database refuses a folder others
# may write.
umask 022
repo="$(cd "$(dirname "$0")/.." && pwd)"

# Functions of both this script (root) and the board's shell (the board's
# user), which gets them in front of its own text.
common='
# ends_within SECONDS PID...: true once none of the processes runs, false
# when one still runs after SECONDS.
ends_within() {
  local deadline=$((SECONDS + $1)) pid
  shift
  for pid in "$@"; do
    while kill -0 "$pid" 2>/dev/null; do
      [ "$SECONDS" -lt "$deadline" ] || return 1
      sleep 0.05
    done
  done
}
# put_new PATH [MODE]: standard input as the file at PATH (mode 0644 unless
# given), made anew: a file of its own in the same folder, made exclusively
# and renamed over the name. What stood there (a file of an earlier
# board'"'"'s user, which another user may hold open or, by its mode, still
# write) is never written through, nor kept with its mode.
put_new() {
  local new
  new="$(mktemp -- "$(dirname -- "$1")/.new.XXXXXX")" || return 1
  if cat >"$new" && chmod "${2:-0644}" -- "$new" && mv -fT -- "$new" "$1"; then
    return 0
  fi
  rm -f -- "$new"
  return 1
}
'
eval "$common"

usage() {
  echo "usage: bash scripts/panel-board.sh <build folder> [--root <folder>] [--table <file>] [--refuse N] [--file-server]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
build="$(cd "$1" && pwd)"
shift
root=""
table="$repo/sim/panel_table.json"
temporary=0
refuse=""
file_server=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) [ $# -ge 2 ] || usage; root="$2"; shift 2 ;;
    --table) [ $# -ge 2 ] || usage; table="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --refuse) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || usage; refuse="$2"; shift 2 ;;
    --file-server) file_server=1; shift ;;
    *) usage ;;
  esac
done
# The table's programs and the tools the board runs (both placed in the
# board root below), seriald's plug-ins and what this script runs as root.
programs=(upkeepd/upkeepd filexferd/filexferd supplyd/supplyd security/security radiod/radiod periphd/periphd
  messenger/messenger frontd/frontd cloudlinkd/cloudlinkd seriald/seriald cellnetd/cellnetd filestored/filestored)
tools=(sim/pcd_supervisor sim/panel_peer sim/radio_chip_sim sim/service_port_sim sim/modem_sim db/panel_json2db
  db/panel_apply_sqlite)
for tool in "${programs[@]}" "${tools[@]}" libbenchcmd/libbenchcmd.so sim/maint_plugins/libmaint_cp.so \
  sim/panel_demo_board sim/panel_shm_name sim/panel_board_root db/panel_mkdb tests/support/ipcns_run; do
  [ -e "$build/$tool" ] || { echo "panel-board: $build/$tool is missing; build it first (scripts/run-panel.sh)" >&2; exit 1; }
done
for tool in mosquitto mosquitto_sub; do
  command -v "$tool" >/dev/null || { echo "panel-board: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

# The board runs as a user of its own, without capabilities: the
# kernel charges queue memory per user, and root's budget is the machine's.
# Earlier boards' users are in the same range.
board_uid=$((1600000000 + $$))
board_users_low=1600000000
board_users_high=1700000000
marker="sim/made-by-panel-board"

refuse_root() {
  echo "panel-board: --root $1 is refused: $2." >&2
  echo "  Give a folder that does not exist yet, in folders of root's that no one else may write (for example" >&2
  echo "  /srv/myboard), an empty folder of root's that no one else may write, or a board root this command made." >&2
  exit 1
}

# What a --root folder may be, and what is done to one that stood there,
# is panel_board_root's (root's file work in folders another user may
# hold, through descriptors): the way to it only root's (or the invoking
# user's) folders that no one else may write into (or sticky ones), nor
# into what is made in them (a default access list), a folder missing made
# by it, exclusively; one that stood there empty and root's (taken as one
# it made), or a board root of this command's (its mark root's own file),
# refused while a board's user that owns part of it runs a process, then
# taken back to root's from the top down and cleaned before anything is
# written. What it keeps of that folder (paths that keep their owner; the
# build's copies are its owner's files) is handed over as it was.
board_root="$build/sim/panel_board_root"
trusted=(--trust "$(id -u)")
[[ "${SUDO_UID:-}" =~ ^[0-9]+$ ]] && trusted+=(--trust "$SUDO_UID")
kept_paths=()
if [ -n "$root" ]; then
  given="$root"
  case "$given" in /*) ;; *) given="$PWD/$given" ;; esac
  root="$(realpath -m -- "$given")"
  [ "$root" != / ] || refuse_root "$given" "it is the machine's root folder"
  while IFS=: read -r _ _ _ _ _ home _; do
    if [ -n "$home" ] && [ "$home" != / ] && [ "$root" = "$(realpath -m -- "$home")" ]; then
      refuse_root "$given" "it is a home folder"
    fi
  done < <(getent passwd; echo "x:x:0:0::${HOME:-}:")
  for tree in "$repo" "$build"; do
    tree="$(realpath -m -- "$tree")"
    [ "$root" != "$tree" ] || refuse_root "$given" "it is the checkout or its build folder"
    case "$root/" in "$tree"/*) refuse_root "$given" "it is inside the checkout or its build folder ($tree)" ;; esac
    case "$tree/" in "$root"/*) refuse_root "$given" "it holds the checkout or its build folder ($tree)" ;; esac
  done
  fields=()
  mapfile -d '' -t fields < <("$board_root" open "$given" "${trusted[@]}" \
    --files-of "$(stat -c %u -- "$build/sim/pcd_supervisor")" --board-users "$board_users_low" "$board_users_high" \
    --board-user "$board_uid" --marker "$marker" || true)
  case "${fields[0]:-}" in
    ok) ;;
    refused) refuse_root "$given" "${fields[1]:-}" ;;
    *) echo "panel-board: --root $given could not be checked (the reason above)" >&2; exit 1 ;;
  esac
  [ "${fields[1]}" = "$root" ] || refuse_root "$given" "it leads to ${fields[1]}, not to $root"
  kept_paths=("${fields[@]:3}")
fi

# ---- What a run leaves, and what a killed run left ---------------------------
# A run records itself before it makes anything in /dev/shm or /tmp:
# "/dev/shm/<prefix>run", this user's, holds the start time of the run
# command (its pid is in the prefix), the device and inode of the /tmp it
# sees and the temporary board root's name. The run's end removes the
# record last. A run killed with SIGKILL cannot clean up: its record stays,
# and the next start, seeing that the recorded process no longer runs,
# removes what it left. Only what this user or that run's board user owns
# is removed, never through a link; what another user made at such a name
# is theirs and stays. A start that shares /dev/shm with another /tmp (a
# chroot's, a mount namespace's) cannot see a board root made there:
# missing from its own /tmp tells nothing, so the record and its objects
# are left for a start that sees that /tmp. A record is made, read and
# written only by panel_shm_name: never through a link, never a pipe, only
# this user's regular file with one link.
me="$(id -u)"
tmp_id="$(stat -Lc %d:%i /tmp)"
shm_prefix_form='^pb([0-9]+)x[0-9]+_$'
shm_name="$build/sim/panel_shm_name"

# start_time PID: the start time of process PID (field 22 of its stat, after
# the name in parentheses, which may hold spaces), or nothing when none runs.
start_time() {
  local stat fields
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[19]:-}"
}

# board_user_runs UID: whether any process of that user still runs (as the
# real, effective, saved or file-system user of one of its threads; a zombie,
# which holds nothing, waiting for its parent, does not count). When that
# cannot be told (the tool says why), it is taken as running: what that
# user may still hold is kept.
board_user_runs() {
  local status=0
  "$board_root" runs "$1" >/dev/null || status=$?
  [ "$status" != 1 ]
}

# remove_board_objects PREFIX BOARD_UID: removes the /dev/shm objects of a
# board prefix (a folder with what is in it; a link itself) that this user
# or that board's user owns, but not the run's record; their count into
# $removed_count.
remove_board_objects() {
  local object
  removed_count=0
  [[ "$1" =~ $shm_prefix_form ]] || return 0
  while IFS= read -r -d '' object; do
    [ "$object" != "/dev/shm/${1}run" ] || continue
    if rm -rf --one-file-system -- "$object" 2>/dev/null; then
      removed_count=$((removed_count + 1))
    fi
  done < <(find /dev/shm -mindepth 1 -maxdepth 1 \( -name "$1*" -o -name "sem.$1*" \) \
    \( -user "$me" -o -user "$2" \) -print0 2>/dev/null)
}

# Runs of this user whose run command no longer runs (a pid that runs again
# with another start time is another process).
removed_runs=()
kept_runs=()
while IFS= read -r -d '' record; do
  old_prefix="${record#/dev/shm/}"
  old_prefix="${old_prefix%run}"
  [[ "$old_prefix" =~ $shm_prefix_form ]] || continue
  old_pid="${BASH_REMATCH[1]}"
  old_start=""
  old_tmp=""
  old_root=""
  # Another run of this user that ends meanwhile takes its record with it
  # (and someone else may put anything at the name then).
  content="$("$shm_name" read "$record" 2>/dev/null)" || continue
  while IFS='=' read -r key value; do
    case "$key" in
      start) old_start="$value" ;;
      tmp) old_tmp="$value" ;;
      root) old_root="$value" ;;
    esac
  done <<<"$content"
  now_start="$(start_time "$old_pid")"
  if [ -n "$now_start" ] && { [ -z "$old_start" ] || [ "$now_start" = "$old_start" ]; }; then
    continue # it runs (or is writing its record)
  fi
  old_board_uid=$((board_users_low + old_pid))
  if board_user_runs "$old_board_uid"; then
    kept_runs+=("$old_prefix (processes of its board's user $old_board_uid still run: end them (pkill -U $old_board_uid), then start again)")
    continue
  fi
  # (a record of an earlier version names no /tmp: taken as this one)
  if [ -n "$old_root" ] && [ -n "$old_tmp" ] && [ "$old_tmp" != "$tmp_id" ]; then
    kept_runs+=("$old_prefix (its board root $old_root is in another /tmp than this start sees: a start that sees it removes it)")
    continue
  fi
  remove_board_objects "$old_prefix" "$old_board_uid"
  [ "$removed_count" = 1 ] && left="1 object" || left="$removed_count objects"
  root_left=""
  if [[ "$old_root" =~ ^/tmp/panel-board-${old_prefix}[A-Za-z0-9]+$ ]] && [ -d "$old_root" ] && [ ! -L "$old_root" ]; then
    case "$(stat -c %u -- "$old_root" 2>/dev/null)" in
      "$me" | "$old_board_uid")
        rm -rf --one-file-system -- "$old_root" 2>/dev/null && root_left=", its board root $old_root" ;;
    esac
  fi
  # The record goes last: named in the line with what else went.
  rm -f -- "$record" 2>/dev/null && left="its record and $left"
  removed_runs+=("$old_prefix ($left in /dev/shm$root_left)")
done < <(find /dev/shm -mindepth 1 -maxdepth 1 -type f -user "$me" -links 1 -name 'pb*_run' -print0 2>/dev/null)
if [ ${#removed_runs[@]} -gt 0 ]; then
  echo "panel-board: removed what ${#removed_runs[@]} killed run(s) of this command left: $(printf '%s; ' "${removed_runs[@]}" | sed 's/; $//')"
fi
if [ ${#kept_runs[@]} -gt 0 ]; then
  echo "panel-board: kept what ${#kept_runs[@]} killed run(s) left: $(printf '%s; ' "${kept_runs[@]}" | sed 's/; $//')" >&2
fi

# The board's POSIX names: letters and digits, then one '_' (no board's
# prefix begins another's). Its number is 64 random bits: no one can know
# the prefix before its record shows it, nor put something at every name a
# run of a known pid may take. The record is made first and anew (a name
# that exists already, whoever made it, gives another prefix).
run_start="$(start_time $$)"
record=""
record_error=""
for _ in $(seq 1 20); do
  prefix="pb$$x$(od -An -N8 -tu8 /dev/urandom | tr -d ' \n')_"
  status=0
  record_error="$(printf 'start=%s\ntmp=%s\nroot=\n' "$run_start" "$tmp_id" | "$shm_name" create "/dev/shm/${prefix}run" 2>&1)" || status=$?
  if [ "$status" = 0 ]; then
    record="/dev/shm/${prefix}run"
    break
  fi
  [ "$status" = 3 ] || break
  record_error="every name tried was taken"
done
if [ -z "$record" ]; then
  echo "panel-board: no record of the run could be made in /dev/shm${record_error:+: $record_error}." >&2
  echo "  The command needs /dev/shm as Linux has it: a tmpfs (mode 1777) where root may make files." >&2
  exit 1
fi
# write_record [ROOT]: the record, naming the temporary root before it is made.
write_record() {
  printf 'start=%s\ntmp=%s\nroot=%s\n' "$run_start" "$tmp_id" "${1:-}" | "$shm_name" write "$record"
}
# end_board_user: SIGKILL for every process the board's user still runs
# (what a program or a simulator left behind, a shell of the board that did
# not end), sent as that user (kill -1 reaches that user's processes alone),
# again until none runs (zombies, which hold nothing, aside); false when
# some still run after a generous bound, or when that cannot be told.
end_board_user() {
  local deadline=$((SECONDS + 30))
  while board_user_runs "$board_uid"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    setpriv --reuid "$board_uid" --regid "$board_uid" --clear-groups --inh-caps=-all --bounding-set=-all \
      --no-new-privs -- bash -c 'kill -KILL -1' 2>/dev/null
    sleep 0.05
  done
}
board=""
cleanup() {
  trap '' INT TERM HUP PIPE
  trap - ERR
  # The terminal may be gone (a closed window): nothing here may fail on it.
  set +e
  local status="${1:-0}"
  # The board's shell ends its processes within its own bounds (25 s at
  # the most); a signal more (a second Ctrl-C) changes nothing here, and
  # the command never returns while a process of the board runs.
  if [ -n "$board" ]; then
    kill -TERM "$board" 2>/dev/null
    ends_within 40 "$board" || kill -KILL "$board" 2>/dev/null
  fi
  if ! end_board_user; then
    echo "panel-board: processes of the board's user $board_uid still run after SIGKILL, or /proc cannot tell (ps -u $board_uid)" >&2 2>/dev/null
    status=1
  fi
  # Shared memory and semaphores live in /dev/shm, outside the IPC namespace;
  # so does the broker's store.
  remove_board_objects "$prefix" "$board_uid"
  if [ "$temporary" = 1 ]; then
    rm -rf --one-file-system -- "$root"
  fi
  rm -f -- "$record"
  if [ -n "$board" ]; then
    { echo; echo "panel-board: stopped"; } 2>/dev/null
  fi
  exit "$status"
}
trap cleanup INT TERM HUP
# A step that fails (set -e) ends the run the same way: no temporary root left.
trap 'cleanup 1' ERR

# The record shows the prefix to anyone who lists /dev/shm, and anyone may
# add a name there: another user who watches it could put a folder, a link
# or a pipe at the board's other names at once, which the board's programs
# (without capabilities) could neither use nor remove. So every name the
# board has there is made now, by root, before anything else of the run:
# in a folder of this run's own first, then put at its name in one step
# (an exchange), whatever stands there; what stood there is removed with
# that folder. The broker's store is the board's user's from the start; the
# shared area, empty, stays root's until the board starts (panel_demo_board,
# run as root, fills it in place for a new database; else upkeepd does).
staging="$(mktemp -d "/dev/shm/${prefix}newXXXXXX")"
mkdir -m 0700 -- "$staging/broker"
chown -h "$board_uid:$board_uid" -- "$staging/broker"
: >"$staging/panelSharedMemory"
chmod 0660 -- "$staging/panelSharedMemory"
for name in broker panelSharedMemory; do
  if ! "$shm_name" place "$staging/$name" "/dev/shm/$prefix$name"; then
    echo "panel-board: the board's $name could not be put in /dev/shm (the reason above)." >&2
    echo "  The command needs /dev/shm as Linux has it: a tmpfs (mode 1777) where root may make and rename names." >&2
    cleanup 1
  fi
done
rm -rf --one-file-system -- "$staging" 2>/dev/null || true

# A temporary board root, named in the record before it is made (mkdir makes
# it anew or fails: nothing that stands at the name is taken). Its name holds
# the prefix: a record names no folder of another run (nor a test's board
# root, "/tmp/panel-board-XXXXXX").
if [ -z "$root" ]; then
  for _ in $(seq 1 20); do
    candidate="$(mktemp -u "/tmp/panel-board-${prefix}XXXXXX")"
    write_record "$candidate"
    if mkdir -m 0700 -- "$candidate" 2>/dev/null; then
      root="$candidate"
      temporary=1
      break
    fi
  done
  [ -n "$root" ] || { echo "panel-board: no temporary board root could be made in /tmp" >&2; cleanup 1; }
fi

# The board's loopback ports: never the board's 1883, and below the
# kernel's ephemeral range (a port in it can be taken by any outgoing
# connection, or a test's broker, which asks the kernel for one).
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemeral_low=32768
span=$((ephemeral_low - 20000))
[ "$span" -ge 2000 ] || span=10000
# random_port PORT...: a port of that range, none of those given, into $found.
random_port() {
  for _ in $(seq 1 200); do
    found=$((20000 + RANDOM % span))
    case " $* " in *" $found "*) ;; *) return 0 ;; esac
  done
  echo "panel-board: no port left" >&2
  cleanup 1
}
# free_port: a port that takes no connection now (the file server's) into
# $found.
free_port() {
  for _ in $(seq 1 200); do
    random_port
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$found") 2>/dev/null; then
      return 0
    fi
  done
  echo "panel-board: no free port" >&2
  cleanup 1
}

# ---- The board's files ------------------------------------------------------
# Every folder of the root is root's by now (or a trusted owner's), but a
# file in it may still be an earlier board's user's, of any mode, and open
# in another user's process: each file written here is made anew (put_new,
# or a name removed first), never written through.
mkdir -p "$root/sim"
echo "A board root of scripts/panel-board.sh: its --root may use it again." | put_new "$root/$marker"
serial="1A2B3C4D"
mkdir -p "$root/proc" "$root/tmp" "$root/data/vtl/tmp" "$root/data/vtl/etc" \
  "$root/customapps/bin" "$root/customapps/versions/cp_backup" "$root/data/timezone/zoneinfo/Europe"
echo "console=ttyS0,115200 androidboot.serialno=$serial rootwait" | put_new "$root/proc/cmdline"
# upkeepd's watchdog pulse reads the board's processor load: a quiet board
# (this PC's load is not the board's).
echo "cpu  1000 0 1000 98000 0 0 0 0 0 0" | put_new "$root/proc/stat"
put_new "$root/data/vtl/etc/VantrelManufactureInfo.json" <<EOF
{"serialNumber": "$serial", "peripheralsFrequency": 868950000, "peripheralsFrequencyOffset": 0,
 "productionLine": "01", "hardwareRevisionHex": "08", "productionYear": "24", "productionWeek": "10"}
EOF
put_new "$root/customapps/versions/cp_backup/manifest.json" <<'EOF'
{"PackageVersion": "1.2.13.233.0.7", "ReleaseDateTime": "2026-12-01 10:00",
 "ManifestContent": {
  "nxp": {"newSWVersion": "3.1.4", "BinaryName": "nxp.bin", "minSWVersionToUpdate": "3.0.0"},
  "vtlTelit": {"newSWVersion": "25.30.226", "BinaryName": "telit.bin", "minSWVersionToUpdate": "25.0.0"},
  "cc1352": {"newSWVersion": "7.2.0", "BinaryName": "cc.bin", "minSWVersionToUpdate": "7.0.0"}}}
EOF
# The factory time zone of the database.
if [ -f /usr/share/zoneinfo/Europe/Madrid ]; then
  put_new "$root/data/timezone/zoneinfo/Europe/Madrid" </usr/share/zoneinfo/Europe/Madrid
fi
# Everything the board's user runs or loads (the programs, the plug-ins, the
# supervisor, the simulators, the peer, upkeepd's tools and the build's
# libraries) is in the board root: the board runs as a user without any
# capability, which may not enter the checkout (a clone under /root). Hard
# links where the file system allows (instant), else copies with the
# build's owner and mode (about 160 MB of a sanitizer build, a quarter of a
# second more on a tmpfs); either way the build's own, never re-owned below.
# The build's libraries are found through LD_LIBRARY_PATH (sim/tools/lib),
# which the loader takes before the build-tree run path. It is set only once
# the runner has become the board's user: nothing root runs loads a library
# from the board root.
declare -A placed_files=()
place() {
  if [ -n "$(find "$1" -maxdepth 0 -perm /022)" ]; then
    # A build made under a permissive umask: a link would share its mode,
    # so a copy of the board's own without the group's and others' write.
    rm -f -- "$2"
    cp -p -- "$1" "$2"
    chmod go-w -- "$2"
  else
    ln -f -- "$1" "$2" 2>/dev/null || { rm -f -- "$2"; cp -p -- "$1" "$2"; }
  fi
  placed_files["$2"]=1
}
# The tools' folder holds what this run places and nothing else, and stays
# root's (left out of what the board's user gets below): what a board's user
# left in it would be loaded by the next board's programs. A link at its
# name goes with it, unfollowed.
rm -rf --one-file-system -- "$root/sim/tools"
mkdir -p "$root/customapps/lib" "$root/sim/tools/lib"
placed=()
for program in "${programs[@]}"; do
  place "$build/$program" "$root/customapps/bin/$(basename "$program")"
  placed+=("$build/$program")
done
# seriald's plug-ins where it looks for them: the bench commands and the
# stand-ins for the maintenance protocols.
for plugin in "$build"/libbenchcmd/libbenchcmd.so "$build"/sim/maint_plugins/libmaint_*.so; do
  place "$plugin" "$root/customapps/lib/$(basename "$plugin")"
  placed+=("$plugin")
done
for tool in "${tools[@]}"; do
  place "$build/$tool" "$root/sim/tools/$(basename "$tool")"
  placed+=("$build/$tool")
done
# The build's dynamic loader lists each file's libraries itself, as ldd has
# it do (LD_TRACE_LOADED_OBJECTS): ldd's script runs it twice a file, and
# the board's start pays for every file.
# (awk reads to the end: ldd, written to a closed pipe, would fail the step)
loader="$(ldd "${placed[0]}" | awk '$1 ~ /^\// && $2 != "=>" && !found {print $1; found = 1}')"
[ -n "$loader" ] && [ -x "$loader" ] || { echo "panel-board: no dynamic loader found for ${placed[0]}" >&2; cleanup 1; }
while read -r library; do
  case "$library" in
    /lib/* | /lib64/* | /usr/lib/* | /usr/lib64/*) ;;
    *) place "$library" "$root/sim/tools/lib/$(basename "$library")" ;;
  esac
done < <(for file in "${placed[@]}"; do LD_TRACE_LOADED_OBJECTS=1 "$loader" "$file"; done | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | sort -u)
put_new "$root/sim/modem_script.json" <"$repo/sim/modem_script.json"
# The clip the chip's camera sends.
put_new "$root/sim/camera_clip.bin" <"$repo/sim/camera_clip.bin"
# The configuration scripts upkeepd runs on a downloaded or imported
# document (the build's tools above), and the schema it checks a document
# against.
mkdir -p "$root/data/vtl/scripts" "$root/data/vtl/files"
for script in json2db:panel_json2db apply-sqlite:panel_apply_sqlite; do
  # shellcheck disable=SC2016 # the variables are the script's own
  printf '#!/bin/sh\n# The simulated board'"'"'s %s: the build'"'"'s %s with its libraries, in the board root.\ntools="$(dirname "$0")/../../../sim/tools"\nLD_LIBRARY_PATH="$tools/lib" exec "$tools/%s" "$@"\n' \
    "${script%%:*}" "${script##*:}" "${script##*:}" | put_new "$root/data/vtl/scripts/${script%%:*}" 0755
done
printf '#!/bin/sh\n# The database is of the current schema: nothing to repair.\nexit 0\n' |
  put_new "$root/data/vtl/scripts/db-fix-learned" 0755
# The log history archive of the history and development-log uploads: the
# programs' log files of the board root in one tar file, at its one argument
# (a board path already made whole).
put_new "$root/data/vtl/scripts/aggregate-logs" 0755 <<'SCRIPT'
#!/bin/sh
# The simulated board's aggregate-logs: the programs' logs into the tar file $1.
[ $# -eq 1 ] || exit 2
cd "$(dirname "$0")/../../../customapps/logs" 2>/dev/null || exit 1
# A log written while it is read is still archived (tar's status 1).
tar -cf "$1" --warning=no-file-changed -- log4cplus_* 2>/dev/null
status=$?
[ "$status" -le 1 ] && [ -s "$1" ]
SCRIPT
put_new "$root/data/vtl/files/gifnoc.json" <"$repo/libkitcore/tests/configjson/schema.json"
# The Zep panel's buttons: frontd reads their input device, a FIFO here
# (panel_peer button writes to it).
mkdir -p "$root/dev/input"
[ -p "$root/dev/input/event1" ] || mkfifo -m 600 "$root/dev/input/event1"
# The presses the FIFO announces (panel_peer button appends them): the board's
# user's, empty at every start (frontd reads it from its beginning).
rm -f -- "$root/sim/zepboard.keypad"
: >"$root/sim/zepboard.keypad"
# frontd's sounds: silence of about each sound's length (16-bit mono at 16 kHz,
# 32000 bytes a second), so the board's beeps take their time.
mkdir -p "$root/data/vtl/files/beeps"
for sound in SWITCH_BEEP:1600 GOOD_BEEP:9600 BAD_BEEP:19200 LONG_BEEP:32000 DING_DONG:32000 \
  FIRST_INSTALL_BEEP:19200 PLUG_IN:16000 PLUG_OUT:16000 RING:32000 TONE_1000HZ_2S:64000 TONE_1200HZ_2S:64000 \
  TONE_1400HZ_2S:64000 TONE_1600HZ_2S:64000 SIREN_SECURITY:12800 SIREN_SAFETY:12800; do
  [ -f "$root/data/vtl/files/beeps/${sound%%:*}.pcm" ] || head -c "${sound##*:}" /dev/zero | put_new "$root/data/vtl/files/beeps/${sound%%:*}.pcm"
done
# (the broker's port is the board's shell's, once its broker holds one)
unset PANEL_BROKER_PORT
export PANEL_BOARD_ROOT="$root" PANEL_IPC_PREFIX="$prefix" PANEL_BROKER_HOST=127.0.0.1
if [ ! -f "$root/data/vtl/tmp/xel.db" ]; then
  # Quiet when it works; when it fails, the step and the tool's own words.
  if ! mkdb_output="$("$build/db/panel_mkdb" /data/vtl/tmp/xel.db 2>&1)"; then
    echo "panel-board: making the board's configuration database failed ($build/db/panel_mkdb /data/vtl/tmp/xel.db):" >&2
    printf '%s\n' "$mkdb_output" >&2
    cleanup 1
  fi
  # The factory copy a factory reset puts back (the bench's, upkeepd's).
  put_new "$root/data/vtl/tmp/xel.factory.db" <"$root/data/vtl/tmp/xel.db"
  # The board's own configuration: a magnet in the full partition, the
  # master code, the installation complete, the communication method normal.
  "$build/sim/panel_demo_board" >/dev/null 2>&1 || echo "panel-board: the board's magnet was not learned" >&2
fi
put_new "$root/sim/table.json" <"$table"
# The file server of --file-server: a test authority for the panel's client
# certificate, the KWB authority for the server's (as filestored checks it),
# the panel's TLS files where filestored reads them, the micropython
# stand-in for the configuration checks.
file_port=""
if [ "$file_server" = 1 ]; then
  fs="$root/sim/file-server"
  mkdir -p "$fs/files" "$root/sim/bin" "$root/tmp/certificates/ca" "$root/tmp/certificates/crt" "$root/tmp/certificates/key"
  # Made in a folder of this run's own, then each put at its name.
  made="$(mktemp -d "$root/sim/.file-server.XXXXXX")"
  ossl() { openssl "$@" >/dev/null 2>&1 || { echo "panel-board: openssl $1 failed" >&2; rm -rf -- "$made"; cleanup 1; }; }
  for authority in ca kwb; do
    ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$made/$authority.key" \
      -out "$made/$authority.crt" -days 30 -subj "/CN=Board $authority"
  done
  ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$made/server.key" -out "$made/server.csr" -subj /CN=server
  echo "subjectAltName=IP:127.0.0.1" >"$made/server.ext"
  ossl x509 -req -in "$made/server.csr" -CA "$made/kwb.crt" -CAkey "$made/kwb.key" -CAcreateserial -out "$made/server.crt" -days 30 -extfile "$made/server.ext"
  ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$made/panel.key" -out "$made/panel.csr" -subj /CN=panel
  ossl x509 -req -in "$made/panel.csr" -CA "$made/ca.crt" -CAkey "$made/ca.key" -CAcreateserial -out "$made/panel.crt" -days 30
  for file in "$made"/*; do
    mv -fT -- "$file" "$fs/${file##*/}"
  done
  rmdir -- "$made"
  put_new "$root/tmp/certificates/ca/certificate_authority_kwb_filename" <"$fs/kwb.crt"
  put_new "$root/tmp/certificates/ca/certificate_authority_filename" <"$fs/ca.crt"
  put_new "$root/tmp/certificates/crt/publick_key_filename" <"$fs/panel.crt"
  put_new "$root/tmp/certificates/key/private_key_filename" 0600 <"$fs/panel.key"
  put_new "$fs/https_server.py" <"$repo/tests/support/https_server.py"
  put_new "$root/sim/bin/micropython" 0755 <"$repo/tests/support/standins/micropython"
  free_port
  file_port="$found"
  printf 'url=https://127.0.0.1:%s\ninterface=lo\n' "$file_port" | put_new "$root/sim/file-server.conf"
fi
# The broker runs as the board's user, and stays that user. Its store is
# saved at every change, so the programs' sessions (their subscriptions, the
# records waiting for them) outlive a broker that is killed. The board keeps
# it in RAM ("/var/volatile"), where each save is a write and a rename with no
# flush to a disk on the road of an alarm; a power loss starts every program
# again anyway. This board's "/var/volatile" is a folder of the board root on
# the root's file system, so the store is a fresh folder in /dev/shm (a
# tmpfs), the board's user's alone, put there with the board's other names.
# The broker takes its port itself, by its bind, from these candidates in
# turn (the board's shell writes its configuration): no look at a port
# beforehand decides, as another process may take a port between a look
# and a bind.
export PANEL_BROKER_STORE="/dev/shm/${prefix}broker"
broker_ports=""
for _ in $(seq 1 20); do
  random_port $file_port $broker_ports
  broker_ports="$broker_ports $found"
done
export PANEL_BROKER_PORTS="${broker_ports# }"

# The board's "/var/volatile" (a tmpfs over it when it runs, below).
mkdir -p -- "$root/var/volatile"
# The board's user gets what this run created and what an earlier board of
# this command left (its users' uids); what was there before keeps its owner,
# and so do the build's files placed above, the tools' folder, the root's
# mark and any file with more than one link (a hard link's owner is the
# build's, or someone else's). Each owner is changed through the folder that
# holds it, opened without following a link.
keep=("${kept_paths[@]}" "$marker")
for path in "${!placed_files[@]}"; do
  keep+=("${path#"$root"/}")
done
if ! printf '%s\0' "${keep[@]}" | "$board_root" handover "$root" "$board_uid" "${trusted[@]}" --skip sim/tools; then
  echo "panel-board: the board root could not be given to the board's user (the reason above)." >&2
  cleanup 1
fi

# The board's user must be able to run, without any capability and with "no
# new privileges" (as every program and command of the board runs), what
# the board starts: the programs, plug-ins, tools, libraries and scripts in
# the board root, and the broker. For what it cannot, the first folder on
# the way that lets it in no further, or the file's own mode.
check='
loader="$1"
shift
status=0
told=/
for f in "$@"; do
  problem=""
  if [ "${f%.so}" != "$f" ] && [ ! -r "$f" ]; then
    problem="cannot read it"
  elif [ "${f%.so}" = "$f" ] && [ ! -x "$f" ]; then
    problem="cannot run it"
  else
    # (for a script, which is no ELF file, the loader lists nothing)
    listing="$(LD_TRACE_LOADED_OBJECTS=1 "$loader" "$f" 2>/dev/null)" || true
    case "$listing" in
      *"not found"*) problem="cannot load $(echo $(awk "/not found/ {print \$1}" <<<"$listing" | sort -u))" ;;
    esac
  fi
  [ -n "$problem" ] || continue
  status=1
  echo "panel-board: the board user (uid $(id -u), without capabilities) $problem: $f" >&2
  target="$(readlink -f -- "$f" 2>/dev/null || echo "$f")"
  folder=""
  closed=""
  while read -r -d / part; do
    folder="$folder/$part"
    if [ -d "$folder" ] && [ ! -x "$folder" ]; then
      closed="$folder"
      case "$told" in *"/$folder/"*) ;; *)
        told="$told$folder/"
        echo "  $folder lets no other user in: open it to others (chmod o+x $folder), or give a board root (--root) where every user may enter (for example under /tmp)." >&2 ;;
      esac
      break
    fi
  done <<<"${target#/}"
  if [ -z "$closed" ] && [ -e "$target" ] && [ "$problem" != "${problem#cannot r}" ]; then
    echo "  its mode ($(stat -c %A -- "$target")) lets no other user read and run it: build with umask 022, or chmod o+rx $target." >&2
  fi
done
exit "$status"
'
# The file server and the micropython stand-in run as the board's user too.
file_server_runs=()
[ -z "$file_port" ] || file_server_runs=("$root/sim/bin/micropython" /usr/bin/python3)
runnable=1
"$build/tests/support/ipcns_run" --uid "$board_uid" env LD_LIBRARY_PATH="$root/sim/tools/lib" \
  setpriv --inh-caps=-all --ambient-caps=-all --bounding-set=-all --no-new-privs -- \
  bash -c "$check" check "$loader" "$root"/customapps/bin/* "$root"/customapps/lib/*.so "$root"/sim/tools/lib/*.so \
  "$root"/sim/tools/panel_* "$root"/sim/tools/*_sim "$root"/sim/tools/pcd_supervisor "$root"/data/vtl/scripts/* \
  "$(command -v mosquitto)" "$(command -v mosquitto_sub)" "${file_server_runs[@]}" ||
  runnable=0
if [ "$runnable" = 0 ]; then
  echo "panel-board: the board cannot start as it is." >&2
  cleanup 1
fi

echo "Board root:  $root"
echo "IPC prefix:  $prefix"
echo "Program logs: $root/sim/programs.log"
echo "Radio chip:  $root/sim/chip.log (frames radiod sent); the magnet: echo \"magnet open\" > $root/sim/chip.in"
echo "Tag reader:  echo \"lq5 key 1\" (arm full) or \"lq5 tag\" (disarm) > $root/sim/chip.in"
echo "Jy5 smoke:   echo \"jy5 smoke open\" (the second Jy5 sounds with it), \"jy5 hush\", \"jy5 smoke close\" > $root/sim/chip.in"
if [ -n "$file_port" ]; then
  echo "File server: https://127.0.0.1:$file_port (its files: $root/sim/file-server/files; requests: $root/sim/file-server/requests.log)"
else
  echo "File server: none (--file-server starts one): filestored's transfers reach no server"
fi
echo "Service port: $root/sim/serial.log (what the panel wrote); a bench line (the README says how to enable the bench): echo \"GET_RF_VERSION:\" > $root/sim/serial.in"
echo "Ctrl-C ends the panel."
echo

# The board runs as a user and group of their own, without capabilities: the
# kernel charges queue memory per user, and root's budget is the machine's.
# The shared area put in place above becomes theirs, by its exact name (root's
# file in a folder where only its owner or root removes a name: still the
# one put there).
shared_area="/dev/shm/${prefix}panelSharedMemory"
if [ -L "$shared_area" ] || [ ! -f "$shared_area" ] || [ "$(stat -c %u:%h -- "$shared_area")" != "$me:1" ]; then
  echo "panel-board: $shared_area is no longer the shared area this run made: the board cannot start." >&2
  cleanup 1
fi
chown -h "$board_uid:$board_uid" -- "$shared_area"

# ---- Running ----------------------------------------------------------------
# One IPC namespace (queues at the board's sizes) holds the broker, the
# supervisor with its programs, and the watchers; the shell inside ends them
# all when it is told to.
inner='
set -u
tools="$PANEL_BOARD_ROOT/sim/tools"
pids=()
broker=""
supervisor=""
# kill_late SECONDS PID...: SIGKILL, named, for those that still run after
# SECONDS.
kill_late() {
  local pid
  ends_within "$@" && return 0
  shift
  for pid in "$@"; do
    kill -0 "$pid" 2>/dev/null || continue
    echo "panel-board: $(cat "/proc/$pid/comm" 2>/dev/null) (pid $pid) did not end on SIGTERM: SIGKILL" >&2 2>/dev/null
    kill -KILL "$pid" 2>/dev/null
  done
}
# stop [STATUS]: the board ends within a bound, as the supervisor ends its
# programs: SIGTERM, then SIGKILL for what still runs 5 s later. The
# supervisor has the time it gives its programs (5 s after SIGTERM, 5 s
# after SIGKILL, 5 s for what they left behind). A signal more changes
# nothing; what a process left behind the command ends (every process of
# the board user).
stop() {
  trap "" INT TERM HUP PIPE
  local others=() pid
  for pid in "${pids[@]}"; do
    [ "$pid" = "$supervisor" ] || others+=("$pid")
  done
  kill -TERM "${pids[@]}" 2>/dev/null
  kill_late 5 "${others[@]}"
  [ -z "$supervisor" ] || kill_late 15 "$supervisor"
  ends_within 5 "${pids[@]}"
  exit "${1:-0}"
}
trap stop INT TERM HUP
# port_state PID PORT: "own" when every listener that a connection to
# 127.0.0.1:PORT may reach (bound to that address or to any, IPv4 or IPv6)
# is a socket PID holds, "other" when one is not, "none" without any. The
# listeners are read before the descriptors: a socket the broker makes
# meanwhile is then in both or in neither.
port_state() {
  local hex listeners="" held="" fd address st inode
  hex="$(printf %04X "$2")"
  while read -r _ address _ st _ _ _ _ _ inode _; do
    [ "$st" = 0A ] || continue
    case "$address" in
      0100007F:"$hex" | 00000000:"$hex" | 00000000000000000000000000000000:"$hex" | 0000000000000000FFFF00000100007F:"$hex")
        listeners="$listeners $inode" ;;
    esac
  done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  [ -n "$listeners" ] || { echo none; return; }
  for fd in "/proc/$1/fd/"*; do
    held="$held $(readlink "$fd" 2>/dev/null)"
  done
  for inode in $listeners; do
    case "$held " in
      *" socket:[$inode] "*) ;;
      *) echo other; return ;;
    esac
  done
  echo own
}
# The broker takes a port by its own bind: each candidate in turn, until a
# bind holds. Anyone may listen on a port first (and answer as a broker):
# the broker is the board'"'"'s once the port'"'"'s listener is a socket of the
# broker'"'"'s own process, never once something answers there; a port another
# process listens on is taken (the broker cannot bind it). Its
# configuration names the port and the store: the board user'"'"'s alone.
conf="$PANEL_BOARD_ROOT/sim/mosquitto.conf"
log="$PANEL_BOARD_ROOT/sim/mosquitto.log"
deadline=$((SECONDS + 30))
state=""
for port in $PANEL_BROKER_PORTS; do
  put_new "$conf" 0600 <<CONF || stop 1
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $PANEL_BROKER_STORE/
autosave_interval 1
autosave_on_changes true
log_dest file $log
CONF
  logged=0
  [ ! -f "$log" ] || logged="$(wc -l <"$log")"
  mosquitto -c "$conf" &
  broker=$!
  pids=("$broker")
  state=""
  while [ -z "$state" ]; do
    if ! kill -0 "$broker" 2>/dev/null; then
      # (its bind failed, or it could not start at all)
      if tail -n "+$((logged + 1))" "$log" 2>/dev/null | grep -q "Address already in use"; then
        state=taken
      else
        state=ended
      fi
    else
      case "$(port_state "$broker" "$port")" in
        own) state=own ;;
        other)
          state=taken
          kill -KILL "$broker" 2>/dev/null
          wait "$broker" 2>/dev/null ;;
      esac
    fi
    if [ -z "$state" ] && [ "$SECONDS" -ge "$deadline" ]; then
      state=late
    fi
    [ -n "$state" ] || sleep 0.05
  done
  [ "$state" = taken ] || break
  echo "panel-board: port $port is taken by another process: the broker tries another" >&2
done
case "$state" in
  taken)
    echo "panel-board: every port the broker tried was taken ($PANEL_BROKER_PORTS)" >&2
    stop 1 ;;
  ended)
    echo "panel-board: the broker ended at its start:" >&2
    tail -n 5 "$log" >&2 2>/dev/null
    stop 1 ;;
esac
# It is up once it answers as a broker (a connection and a subscription
# acknowledged; the session is clean, nothing stays), not once its port
# takes a connection: it listens before its loop runs, and a SIGTERM then
# is lost. Asked only while the port'"'"'s listener is its own (before and
# after the answer), tried again within the same 30 s, each try at most 5 s.
broker_up=0
while [ "$state" = own ] && [ "$SECONDS" -lt "$deadline" ]; do
  if timeout 5 mosquitto_sub -h 127.0.0.1 -p "$port" -t panel-board/up -E >/dev/null 2>&1 &&
    [ "$(port_state "$broker" "$port")" = own ]; then
    broker_up=1
    break
  fi
  sleep 0.1
  [ "$(port_state "$broker" "$port")" = own ] || state=lost
done
if [ "$broker_up" != 1 ]; then
  echo "panel-board: the broker did not answer as a broker on port $port:" >&2
  tail -n 5 "$log" >&2 2>/dev/null
  stop 1
fi
export PANEL_BROKER_PORT="$port"
unset PANEL_BROKER_PORTS
echo "Broker:      127.0.0.1:$port"
# The journal anew: a file of an earlier board, open in another process,
# would put its lines in the journal shown here.
put_new "$PANEL_BOARD_ROOT/sim/pcd.journal" </dev/null || stop 1
# Each producer writes into a process substitution, so that $! is the producer
# itself (of a pipeline it would be sed) and stop() reaches it.
tail -n +1 -F "$PANEL_BOARD_ROOT/sim/pcd.journal" 2>/dev/null > >(sed -u "s/^/journal  /") & pids+=($!)
"$tools/panel_peer" watch 2>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/broker   /") & pids+=($!)
# The radio chip on the board UART, before radiod opens it.
"$tools/radio_chip_sim" >>"$PANEL_BOARD_ROOT/sim/chip.log" 2>&1 & pids+=($!)
# The service tool on the service UART, before seriald opens it.
"$tools/service_port_sim" >>"$PANEL_BOARD_ROOT/sim/serial.log" 2>&1 & pids+=($!)
# The cellular modem behind the modem client, before cellnetd asks for it.
"$tools/modem_sim" --script "$PANEL_BOARD_ROOT/sim/modem_script.json" >>"$PANEL_BOARD_ROOT/sim/modem.log" 2>&1 & pids+=($!)
sleep 0.5
# With the file server, filestored checks the documents it fetches with the
# micropython stand-in of the board.
[ -z "$PANEL_FILE_SERVER_PORT" ] || export PATH="$PANEL_BOARD_ROOT/sim/bin:$PATH"
"$tools/pcd_supervisor" --table "$PANEL_BOARD_ROOT/sim/table.json" >>"$PANEL_BOARD_ROOT/sim/programs.log" 2>&1 &
supervisor=$!
pids+=("$supervisor")
# The dial manager: answers every station frame with its delivery report.
"$tools/panel_peer" dial-manager $PANEL_DIAL_MANAGER_OPTIONS 2>>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/dialmgr  /") & pids+=($!)
# The microcontroller link: hands the answers of the panel microcontroller to seriald.
"$tools/panel_peer" mdl 2>>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/mdl      /") & pids+=($!)
# The file server of --file-server, on the loopback only.
if [ -n "$PANEL_FILE_SERVER_PORT" ]; then
  fs="$PANEL_BOARD_ROOT/sim/file-server"
  /usr/bin/python3 "$fs/https_server.py" "$fs/server.crt" "$fs/server.key" "$fs/port" "$fs/requests.log" \
    --client-ca "$fs/ca.crt" --files "$fs/files" --address 127.0.0.1 --port "$PANEL_FILE_SERVER_PORT" \
    >>"$PANEL_BOARD_ROOT/sim/file-server.log" 2>&1 & pids+=($!)
fi
# The board in one line whenever it changes: partitions, last event, frames.
"$tools/panel_peer" summary 2>>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/state    /") & pids+=($!)
echo "The board is up. For the examples, paste this line into a second terminal:"
printf "export PANEL_BROKER_PORT=%s PANEL_BOARD_ROOT=%q PANEL_IPC_PREFIX=%s PATH=%q:\$PATH\n" "$port" \
  "$PANEL_BOARD_ROOT" "$PANEL_IPC_PREFIX" "$PANEL_EXAMPLES_PATH"
# The board ends with its supervisor, and with its broker, saying so: the
# port it held is free for anyone then, and the programs would connect to
# whoever takes it.
while :; do
  if ! kill -0 "$broker" 2>/dev/null; then
    echo "panel-board: the broker (pid $broker, port $port) ended: the board stops. The end of its log:" >&2 2>/dev/null
    tail -n 5 "$log" >&2 2>/dev/null
    stop 1
  fi
  kill -0 "$supervisor" 2>/dev/null || stop
  wait -n || true
done
'
export PANEL_DIAL_MANAGER_OPTIONS="${refuse:+--refuse $refuse}" PANEL_FILE_SERVER_PORT="$file_port"
# The examples' panel_peer is the build's (root runs it from a second terminal).
export PANEL_EXAMPLES_PATH="$build/sim"
# The board's "/var/volatile" is in RAM as on the board (periphd's kept
# detections, cloudlinkd's store): a tmpfs of the board's user (mode 0755,
# as root's there), mounted in a mount namespace of the board's own whose
# mounts are private. It never reaches the machine's mount table, and it
# goes with the board's last process, a killed run's too: nothing to
# unmount. Where no such namespace can be made, a folder on the disk.
in_ram=()
if unshare --mount --propagation private true 2>/dev/null; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  in_ram=(unshare --mount --propagation private -- /bin/sh -c \
    'mount -t tmpfs -o "mode=0755,size=64m,uid=$1,gid=$1" panel-volatile "$2" && shift 2 && exec "$@"' \
    volatile "$board_uid" "$root/var/volatile")
else
  echo "panel-board: no mount namespace can be made here: the board's /var/volatile is a folder on the disk" >&2
fi
"${in_ram[@]}" "$build/tests/support/ipcns_run" --uid "$board_uid" env LD_LIBRARY_PATH="$root/sim/tools/lib" bash -c "$common$inner" &
board=$!

# A board that could not start (its broker) ends the run with exit code 1.
board_status=0
while kill -0 "$board" 2>/dev/null; do
  board_status=0
  wait "$board" || board_status=$?
done
[ "$board_status" != 1 ] || cleanup 1
cleanup
