#!/usr/bin/env bash
# Runs the panel (the programs built so far) on a simulated board. Installs
# what is missing and builds what it runs first. Run as root on Debian 12.
#
#   bash scripts/run-panel.sh [--root <folder>] [--refuse N] [--file-server]
#
# Ctrl-C ends it (see scripts/panel-board.sh), as does closing its terminal.
set -euo pipefail
# The build's programs are placed on the board as they are: never writable by
# others, whatever umask the command is started with.
umask 022
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "run-panel: run as root (it installs Debian packages, and the board needs an IPC namespace)" >&2
  exit 1
fi
# Checked before anything is installed (unshare is in util-linux, on every Debian).
if ! unshare --ipc true 2>/dev/null; then
  echo "run-panel: this machine does not let root create an IPC namespace (unshare --ipc failed);" >&2
  echo "  the board's queues need one: run it as root where unshare is allowed. Nothing was installed." >&2
  exit 1
fi
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test --target upkeepd filexferd supplyd security radiod periphd messenger frontd cloudlinkd seriald cellnetd filestored libbenchcmd maint_plugins service_port_sim radio_chip_sim modem_sim pcd_supervisor panel_peer panel_demo_board panel_shm_name panel_board_root panel_mkdb panel_json2db panel_apply_sqlite ipcns_run
exec bash scripts/panel-board.sh build/test "$@"
