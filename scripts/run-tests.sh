#!/usr/bin/env bash
# Builds the test configuration (Debug, sanitizers, warnings as errors) and runs
# every test. Installs what is missing first. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run-tests: run as root (it installs Debian packages, and the tests make namespaces)" >&2
  exit 1
fi
# The tests make network, IPC and mount namespaces of their own (routes,
# queues with the board's limits, private mounts): root without them (a
# container that forbids unshare) cannot run them. Checked before anything
# is installed (unshare is in util-linux, on every Debian).
if ! unshare --net --ipc --mount true 2>/dev/null; then
  echo "run-tests: this machine does not let root create network, IPC and mount namespaces" >&2
  echo "  (unshare --net --ipc --mount failed); the tests need them: run them as root on a" >&2
  echo "  machine or container that allows unshare (for example a privileged container)." >&2
  echo "  Nothing was installed." >&2
  exit 1
fi
bash scripts/install-deps.sh

jobs="$(nproc)"
cmake --preset test
cmake --build --preset test -j "$jobs"

# Every test runs under a guard that refuses any call changing this machine
# (tests/support/machine_guard: a seccomp filter with a listener).
if ! build/test/tests/support/machine_guard true; then
  echo "run-tests: the test guard cannot install its seccomp filter here; the tests need it" >&2
  exit 1
fi

summary="$(mktemp)"
release_log="$(mktemp)"
release_pid=""
trap '[ -z "$release_pid" ] || kill -- "-$release_pid" 2>/dev/null; rm -f "$summary" "$release_log"' EXIT
status=0

# The release build of the deliverables (the libraries, programs and
# plug-in, without tests, simulator and tools), so that a warning that
# only the optimiser shows breaks this run too. It runs beside the tests at
# the lowest priority: the tests wait for brokers, children and time-outs
# for a good part of their run, and the build takes the cores they leave.
# A group of its own, so that an interrupted run ends it too. After it, the
# same way, the benches in their optimised build (the bench preset), which
# nothing else builds: a bench that no longer builds fails the run.
setsid bash -c 'cmake --preset release >/dev/null && nice -n 19 cmake --build --preset release -j "$1" --target panel_deliverables &&
  echo "release build done" && cmake --preset bench >/dev/null &&
  exec nice -n 19 cmake --build --preset bench -j "$1" --target panel_benches' \
  _ "$jobs" >"$release_log" 2>&1 &
release_pid=$!

# Twice as many tests as cores: many of them wait (for a broker, a child, a
# time-out) rather than compute.
ctest --preset test -j "$((2 * jobs))" | tee "$summary" || status=$?

# The ten slowest tests of this run, so that a slow test is seen where it is
# added; then ctest's verdict again as the last lines.
log=build/test/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  echo
  echo "Ten slowest tests (seconds):"
  # sed, not head: head would end the pipe early, and pipefail would end the run.
  awk '/^[0-9]+\/[0-9]+ Test: /{name=$3} /^Test time =/{printf "%8.2f  %s\n", $4, name}' "$log" | sort -rn | sed -n 1,10p || true
  echo
fi
echo "Release and bench builds:"
release_status=0
wait "$release_pid" || release_status=$?
release_pid=""
if [ "$release_status" -ne 0 ]; then
  tail -n 60 "$release_log"
  if grep -q "^release build done" "$release_log"; then
    echo "run-tests: the bench build failed"
  else
    echo "run-tests: the release build failed"
  fi
  status=1
else
  echo "  built in build/release and build/bench"
fi
echo
grep -E "^[0-9]+% tests passed|^Total Test time" "$summary" || true
exit "$status"
