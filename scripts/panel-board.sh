#!/usr/bin/env bash
# The panel on a simulated board, from a build folder that holds the programs
# (scripts/run-panel.sh builds it and calls this):
#
#   bash scripts/panel-board.sh <build folder> [--root <folder>] [--table <file>] [--refuse N]
#
# Makes a board root (a fresh temporary one unless --root names a folder)
# with the keyed configuration database, the kernel command line with the
# board's serial number, a production file, an installed manifest, the zone
# file and the built programs at their table paths; starts a Mosquitto broker
# on a free loopback port and the board's supervisor with sim/panel_table.json
# under a unique IPC prefix, both in an IPC namespace of their own; prints the
# supervisor's journal and every record on the broker. Ctrl-C or SIGTERM ends
# it all and removes what the board left in /dev/shm and a temporary root.
# --table runs another supervisor table than sim/panel_table.json (tests that
# boot several boards at once and must stay within the machine's queue bytes).
# --refuse N makes the dial manager refuse the first N station frames (the
# road of a refused delivery). SIGTERM, SIGINT and SIGHUP each end it all.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: bash scripts/panel-board.sh <build folder> [--root <folder>] [--table <file>] [--refuse N]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
build="$(cd "$1" && pwd)"
shift
root=""
table="$repo/sim/panel_table.json"
temporary=0
refuse=""
while [ $# -gt 0 ]; do
  case "$1" in
    --root) [ $# -ge 2 ] || usage; root="$2"; shift 2 ;;
    --table) [ $# -ge 2 ] || usage; table="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --refuse) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || usage; refuse="$2"; shift 2 ;;
    *) usage ;;
  esac
done
for tool in upkeepd/upkeepd supplyd/supplyd security/security radiod/radiod periphd/periphd messenger/messenger frontd/frontd cloudlinkd/cloudlinkd seriald/seriald cellnetd/cellnetd libbenchcmd/libbenchcmd.so sim/maint_plugins/libmaint_cp.so sim/service_port_sim sim/radio_chip_sim sim/modem_sim sim/pcd_supervisor sim/panel_peer sim/panel_demo_board db/panel_mkdb db/panel_json2db db/panel_apply_sqlite tests/support/ipcns_run; do
  [ -e "$build/$tool" ] || { echo "panel-board: $build/$tool is missing; build it first (scripts/run-panel.sh)" >&2; exit 1; }
done
command -v mosquitto >/dev/null || { echo "panel-board: mosquitto is not installed (scripts/install-deps.sh)" >&2; exit 1; }

if [ -z "$root" ]; then
  root="$(mktemp -d /tmp/panel-board-XXXXXX)"
  temporary=1
else
  mkdir -p "$root"
  root="$(cd "$root" && pwd)"
fi
# The board's POSIX names: letters and digits, then one '_' (no board's
# prefix begins another's).
prefix="pb$$x${RANDOM}_"
# A free loopback port, never the board's 1883, and below the kernel's
# ephemeral range: a port in it can be taken by any outgoing connection (or a
# test's broker, which asks the kernel for one) between this check and the
# broker's bind.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || ephemeral_low=32768
span=$((ephemeral_low - 20000))
[ "$span" -ge 2000 ] || span=10000
port=""
for _ in $(seq 1 200); do
  candidate=$((20000 + RANDOM % span))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port="$candidate"
    break
  fi
done
[ -n "$port" ] || { echo "panel-board: no free port" >&2; exit 1; }

# ---- The board's files ------------------------------------------------------
serial="1A2B3C4D"
mkdir -p "$root/proc" "$root/sim" "$root/tmp" "$root/data/vtl/tmp" "$root/data/vtl/etc" \
  "$root/customapps/bin" "$root/customapps/versions/cp_backup" "$root/data/timezone/zoneinfo/Europe"
echo "console=ttyS0,115200 androidboot.serialno=$serial rootwait" >"$root/proc/cmdline"
cat >"$root/data/vtl/etc/VantrelManufactureInfo.json" <<EOF
{"serialNumber": "$serial", "peripheralsFrequency": 868950000, "peripheralsFrequencyOffset": 0,
 "productionLine": "01", "hardwareRevisionHex": "08", "productionYear": "24", "productionWeek": "10"}
EOF
cat >"$root/customapps/versions/cp_backup/manifest.json" <<'EOF'
{"PackageVersion": "1.2.13.233.0.7", "ReleaseDateTime": "2026-12-01 10:00",
 "ManifestContent": {
  "nxp": {"newSWVersion": "3.1.4", "BinaryName": "nxp.bin", "minSWVersionToUpdate": "3.0.0"},
  "vtlTelit": {"newSWVersion": "25.30.226", "BinaryName": "telit.bin", "minSWVersionToUpdate": "25.0.0"},
  "cc1352": {"newSWVersion": "7.2.0", "BinaryName": "cc.bin", "minSWVersionToUpdate": "7.0.0"}}}
EOF
# The factory time zone of the database.
if [ -f /usr/share/zoneinfo/Europe/Madrid ]; then
  cp /usr/share/zoneinfo/Europe/Madrid "$root/data/timezone/zoneinfo/Europe/Madrid"
fi
# The configuration scripts upkeepd runs on a downloaded or imported
# document, and the schema it checks a document against.
mkdir -p "$root/data/vtl/scripts" "$root/data/vtl/files"
ln -sf "$build/db/panel_json2db" "$root/data/vtl/scripts/json2db"
ln -sf "$build/db/panel_apply_sqlite" "$root/data/vtl/scripts/apply-sqlite"
printf '#!/bin/sh\n# The database is of the current schema: nothing to repair.\nexit 0\n' >"$root/data/vtl/scripts/db-fix-learned"
chmod 755 "$root/data/vtl/scripts/db-fix-learned"
cp "$repo/libkitcore/tests/configjson/schema.json" "$root/data/vtl/files/gifnoc.json"
# The Zep panel's buttons: frontd reads their input device, a FIFO here
# (panel_peer button writes to it).
mkdir -p "$root/dev/input"
[ -p "$root/dev/input/event1" ] || mkfifo -m 600 "$root/dev/input/event1"
# frontd's sounds: silence of about each sound's length (16-bit mono at 16 kHz,
# 32000 bytes a second), so the board's beeps take their time.
mkdir -p "$root/data/vtl/files/beeps"
for sound in SWITCH_BEEP:1600 GOOD_BEEP:9600 BAD_BEEP:19200 LONG_BEEP:32000 DING_DONG:32000 \
  FIRST_INSTALL_BEEP:19200 PLUG_IN:16000 PLUG_OUT:16000 RING:32000 TONE_1000HZ_2S:64000 TONE_1200HZ_2S:64000 \
  TONE_1400HZ_2S:64000 TONE_1600HZ_2S:64000 SIREN_SECURITY:12800 SIREN_SAFETY:12800; do
  [ -f "$root/data/vtl/files/beeps/${sound%%:*}.pcm" ] || head -c "${sound##*:}" /dev/zero >"$root/data/vtl/files/beeps/${sound%%:*}.pcm"
done
ln -sf "$build/upkeepd/upkeepd" "$root/customapps/bin/upkeepd"
ln -sf "$build/supplyd/supplyd" "$root/customapps/bin/supplyd"
ln -sf "$build/security/security" "$root/customapps/bin/security"
ln -sf "$build/radiod/radiod" "$root/customapps/bin/radiod"
ln -sf "$build/periphd/periphd" "$root/customapps/bin/periphd"
ln -sf "$build/messenger/messenger" "$root/customapps/bin/messenger"
ln -sf "$build/frontd/frontd" "$root/customapps/bin/frontd"
ln -sf "$build/cloudlinkd/cloudlinkd" "$root/customapps/bin/cloudlinkd"
ln -sf "$build/seriald/seriald" "$root/customapps/bin/seriald"
ln -sf "$build/cellnetd/cellnetd" "$root/customapps/bin/cellnetd"
# seriald's plug-ins where it looks for them: the bench commands and the
# stand-ins for the maintenance protocols.
mkdir -p "$root/customapps/lib"
ln -sf "$build/libbenchcmd/libbenchcmd.so" "$root/customapps/lib/libbenchcmd.so"
for plugin in "$build"/sim/maint_plugins/libmaint_*.so; do
  ln -sf "$plugin" "$root/customapps/lib/$(basename "$plugin")"
done
export PANEL_BOARD_ROOT="$root" PANEL_IPC_PREFIX="$prefix" PANEL_BROKER_HOST=127.0.0.1 PANEL_BROKER_PORT="$port"
if [ ! -f "$root/data/vtl/tmp/xel.db" ]; then
  "$build/db/panel_mkdb" /data/vtl/tmp/xel.db >/dev/null 2>&1
  # The board's own configuration: a magnet in the full partition, the
  # master code, the installation complete, the communication method normal.
  "$build/sim/panel_demo_board" >/dev/null 2>&1 || echo "panel-board: the board's magnet was not learned" >&2
fi
cp "$table" "$root/sim/table.json"
cat >"$root/sim/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $root/sim/
user root
log_dest file $root/sim/mosquitto.log
EOF

echo "Board root:  $root"
echo "IPC prefix:  $prefix"
echo "Broker:      127.0.0.1:$port"
echo "Program logs: $root/sim/programs.log"
echo "Radio chip:  $root/sim/chip.log (frames radiod sent); the magnet: echo \"magnet open\" > $root/sim/chip.in"
echo "Tag reader:  echo \"lq5 key 1\" (arm full) or \"lq5 tag\" (disarm) > $root/sim/chip.in"
echo "filestored:  answers downloads with $root/sim/config-document.json"
echo "Service port: $root/sim/serial.log (what the panel wrote); a bench line: echo \"GET_X:\" > $root/sim/serial.in"
echo "Ctrl-C ends the panel."
echo

# The board runs as a user and group of their own, without capabilities: the
# kernel charges queue memory per user, and root's budget is the machine's.
# What was made for it here (the root, the shared record) becomes theirs.
board_uid=$((1600000000 + $$))
chown -R "$board_uid:$board_uid" "$root"
for object in /dev/shm/"$prefix"* /dev/shm/sem."$prefix"*; do
  [ -e "$object" ] && chown "$board_uid:$board_uid" "$object"
done

# ---- Running ----------------------------------------------------------------
# One IPC namespace (queues at the board's sizes) holds the broker, the
# supervisor with its programs, and the watcher; the shell inside ends them
# all when it is told to.
inner='
set -u
pids=()
stop() {
  trap "" INT TERM HUP
  kill -TERM "${pids[@]}" 2>/dev/null
  wait
  exit 0
}
trap stop INT TERM HUP
mosquitto -c "$PANEL_BOARD_ROOT/sim/mosquitto.conf" & pids+=($!)
broker_up=0
for _ in $(seq 1 100); do
  kill -0 "${pids[0]}" 2>/dev/null || break
  (exec 3<>"/dev/tcp/127.0.0.1/$PANEL_BROKER_PORT") 2>/dev/null && { broker_up=1; break; }
  sleep 0.1
done
if [ "$broker_up" != 1 ]; then
  echo "panel-board: the broker did not start on port $PANEL_BROKER_PORT:" >&2
  tail -n 5 "$PANEL_BOARD_ROOT/sim/mosquitto.log" >&2 2>/dev/null
  stop
fi
: >"$PANEL_BOARD_ROOT/sim/pcd.journal"
# Each producer writes into a process substitution, so that $! is the producer
# itself (of a pipeline it would be sed) and stop() reaches it.
tail -n +1 -F "$PANEL_BOARD_ROOT/sim/pcd.journal" 2>/dev/null > >(sed -u "s/^/journal  /") & pids+=($!)
"$PANEL_TOOL_PEER" watch 2>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/broker   /") & pids+=($!)
# The radio chip on the board UART, before radiod opens it.
"$PANEL_TOOL_CHIP" >>"$PANEL_BOARD_ROOT/sim/chip.log" 2>&1 & pids+=($!)
# The service tool on the service UART, before seriald opens it.
"$PANEL_TOOL_SERVICE_PORT" >>"$PANEL_BOARD_ROOT/sim/serial.log" 2>&1 & pids+=($!)
# The cellular modem behind the modem client, before cellnetd asks for it.
"$PANEL_TOOL_MODEM" --script "$PANEL_TOOL_MODEM_SCRIPT" >>"$PANEL_BOARD_ROOT/sim/modem.log" 2>&1 & pids+=($!)
sleep 0.5
"$PANEL_TOOL_SUPERVISOR" --table "$PANEL_BOARD_ROOT/sim/table.json" >>"$PANEL_BOARD_ROOT/sim/programs.log" 2>&1 & pids+=($!)
# The dial manager: answers every station frame with its delivery report.
"$PANEL_TOOL_PEER" dial-manager $PANEL_DIAL_MANAGER_OPTIONS 2>>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/dialmgr  /") & pids+=($!)
# filestored: answers the transfers of upkeepd (a download gets the document of the board).
"$PANEL_TOOL_PEER" filestored --document "$PANEL_BOARD_ROOT/sim/config-document.json" 2>>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/filestor /") & pids+=($!)
# The microcontroller link: hands the answers of the panel microcontroller to seriald.
"$PANEL_TOOL_PEER" mdl 2>>"$PANEL_BOARD_ROOT/sim/peer.log" > >(sed -u "s/^/mdl      /") & pids+=($!)
while :; do
  wait -n || true
  kill -0 "${pids[6]}" 2>/dev/null || stop
done
'
export PANEL_DIAL_MANAGER_OPTIONS="${refuse:+--refuse $refuse}"
export PANEL_TOOL_PEER="$build/sim/panel_peer" PANEL_TOOL_SUPERVISOR="$build/sim/pcd_supervisor" PANEL_TOOL_CHIP="$build/sim/radio_chip_sim" PANEL_TOOL_SERVICE_PORT="$build/sim/service_port_sim"
export PANEL_TOOL_MODEM="$build/sim/modem_sim" PANEL_TOOL_MODEM_SCRIPT="$repo/sim/modem_script.json"
"$build/tests/support/ipcns_run" --uid "$board_uid" bash -c "$inner" &
board=$!

cleanup() {
  trap '' INT TERM HUP
  kill -TERM "$board" 2>/dev/null || true
  wait "$board" 2>/dev/null || true
  # Shared memory and semaphores live in /dev/shm, outside the IPC namespace.
  rm -f /dev/shm/"$prefix"* /dev/shm/sem."$prefix"* 2>/dev/null || true
  if [ "$temporary" = 1 ]; then
    rm -rf "$root"
  fi
  echo
  echo "panel-board: stopped"
  exit 0
}
trap cleanup INT TERM HUP
while kill -0 "$board" 2>/dev/null; do
  wait "$board" || true
done
cleanup
