#!/usr/bin/env bash
# Runs the panel (the programs built so far) on a simulated board. Installs
# what is missing and builds what it runs first. Run as root on Debian 12.
#
#   bash scripts/run-panel.sh [--root <folder>] [--refuse N] [--file-server]
#
# Ctrl-C ends it (see scripts/panel-board.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! unshare --ipc true 2>/dev/null; then
  echo "run-panel: this machine does not let root create an IPC namespace (unshare --ipc failed);" >&2
  echo "  the board's queues need one: run it as root where unshare is allowed." >&2
  exit 1
fi
cmake --preset test >/dev/null
cmake --build --preset test --target upkeepd supplyd security radiod periphd messenger frontd cloudlinkd seriald cellnetd filestored libbenchcmd maint_plugins service_port_sim radio_chip_sim modem_sim pcd_supervisor panel_peer panel_demo_board panel_mkdb panel_json2db panel_apply_sqlite ipcns_run
exec bash scripts/panel-board.sh build/test "$@"
