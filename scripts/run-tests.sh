#!/usr/bin/env bash
# Builds the test configuration (Debug, sanitizers, warnings as errors) and runs
# every test; beside them, the release build and the board's (armhf) build of
# the deliverables. Installs what is missing first. Run as root on Debian 12.
#   --armhf  instead: the unit suites of the four libraries and the security
#            program's tests, built for the board and run under qemu-user
#            (build/armhf-test); the cases the emulator cannot run are
#            listed with their reason (tests/emulator-excluded.txt)
set -euo pipefail
cd "$(dirname "$0")/.."

armhf_tests=0
for arg in "$@"; do
  case "$arg" in
    --armhf) armhf_tests=1 ;;
    *) echo "usage: run-tests.sh [--armhf]" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "run-tests: run as root (it installs Debian packages, and the tests make namespaces)" >&2
  exit 1
fi
# The tests make network, IPC and mount namespaces of their own (routes,
# queues with the board's limits, private mounts): root without them (a
# container that forbids unshare) cannot run them. Checked before anything
# is installed (unshare is in util-linux, on every Debian).
if ! unshare --net --ipc --mount true 2>/dev/null; then
  if unshare --net --ipc --mount --propagation unchanged true 2>/dev/null; then
    # The namespaces can be made, but not their mounts private: "/" is a
    # folder, not a mount (a chroot into a plain folder).
    echo "run-tests: the tests' mount namespaces cannot make their mounts private here: \"/\" is not a" >&2
    echo "  mount (a chroot into a folder). Bind the tree onto itself before entering it" >&2
    echo "  (mount --bind DIR DIR; see docs/architecture.md). Nothing was installed." >&2
    exit 1
  fi
  echo "run-tests: this machine does not let root create network, IPC and mount namespaces" >&2
  echo "  (unshare --net --ipc --mount failed); the tests need them: run them as root on a" >&2
  echo "  machine or container that allows unshare (for example a privileged container)." >&2
  echo "  Nothing was installed." >&2
  exit 1
fi
jobs="$(nproc)"

if [ "$armhf_tests" -eq 1 ]; then
  # The emulator runs each test in a user and mount namespace of its own
  # (tests/support/emulator_run): a machine without them (a chroot, some
  # containers) would fail only after minutes of installing and building.
  if ! unshare --user --mount true 2>/dev/null; then
    echo "run-tests: --armhf needs user and mount namespaces, and this machine does not let root" >&2
    echo "  create them (unshare --user --mount failed: a chroot, or a container that forbids" >&2
    echo "  user namespaces). Nothing was installed." >&2
    exit 1
  fi
  bash scripts/install-deps.sh --armhf-emulator
  # The runners (guard, namespaces, emulator) and the simulated board's
  # supervisor are this machine's programs, from the test build.
  cmake --preset test >/dev/null
  cmake --build --preset test -j "$jobs" --target machine_guard ipcns_run netns_run emulator_run pcd_supervisor
  if ! build/test/tests/support/machine_guard true; then
    echo "run-tests: the test guard cannot install its seccomp filter here; the tests need it" >&2
    exit 1
  fi
  cmake --preset armhf-test
  cmake --build --preset armhf-test -j "$jobs" --target \
    libbasics_tests libstore_tests libkitcore_tests libkitcore_configjson_tests libmsgkit_tests \
    security_tests security_process_tests
  status=0
  # Each test under the emulator takes several times its x86 time: half
  # as many at once as the x86 run.
  ctest --preset armhf-test -j "$jobs" -L '^(libbasics|libstore|libkitcore|libmsgkit|security)$' || status=$?
  echo
  echo "Not run under the emulator (tests/emulator-excluded.txt):"
  grep -v '^#' tests/emulator-excluded.txt | sed -n 's/^\([^ ]\+\) \+/  \1: /p'
  exit "$status"
fi

# The boards of the tests are made in a folder of this run under the
# temporary folder; their programs run as users without capabilities, who
# must be able to enter it (the checkout itself may be closed to them: the
# boards take the programs in). Checked before anything is installed.
tests_parent="$(realpath -m -- "${TMPDIR:-/tmp}")"
if [ ! -d "$tests_parent" ] || [ ! -w "$tests_parent" ]; then
  if [ -d "$tests_parent" ]; then why="root may not write in it"; else why="it is not a folder"; fi
  echo "run-tests: the tests make their boards under $tests_parent, and $why:" >&2
  echo "  give a TMPDIR that every user may enter (for example /tmp). Nothing was installed." >&2
  exit 1
fi
if ! setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c 'cd -- "$1"' _ "$tests_parent" 2>/dev/null; then
  closed="$tests_parent"
  folder=""
  while read -r -d / part; do
    folder="$folder/$part"
    if ! setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c 'cd -- "$1"' _ "$folder" 2>/dev/null; then
      closed="$folder"
      break
    fi
  done <<<"${tests_parent#/}/"
  echo "run-tests: the tests make their boards under $tests_parent, and $closed lets no other user in:" >&2
  echo "  the boards' programs run as users without capabilities. Open it to others (chmod o+x $closed)," >&2
  echo "  or give a TMPDIR that every user may enter (for example /tmp). Nothing was installed." >&2
  exit 1
fi

bash scripts/install-deps.sh --armhf

cmake --preset test
cmake --build --preset test -j "$jobs"

# Every test runs under a guard that refuses any call changing this machine
# (tests/support/machine_guard: a seccomp filter with a listener).
if ! build/test/tests/support/machine_guard true; then
  echo "run-tests: the test guard cannot install its seccomp filter here; the tests need it" >&2
  exit 1
fi

summary="$(mktemp)"
logs="$(mktemp -d)"
# The tests' temporary folder: whatever a case leaves (a case ended at its
# time-out cannot clean up) goes with it at the end of the run.
tests_tmp="$(mktemp -d "$tests_parent/panel-tests-XXXXXX")"
chmod 1777 "$tests_tmp"
release_pid=""
trap '[ -z "$release_pid" ] || kill -- "-$release_pid" 2>/dev/null; rm -rf "$summary" "$logs" "$tests_tmp"' EXIT
status=0

# No test may change the machine's shared folders: their owners and modes
# are compared at the end of the run.
machine_folders() {
  stat -c '%n %a %U:%G' / /tmp /var/tmp /dev/shm /root /home /etc /usr /var 2>/dev/null || true
}
folders_before="$(machine_folders)"

# The release build of the deliverables (the libraries, programs and
# plug-in, without tests, simulator and tools), so that a warning that
# only the optimiser shows breaks this run too; then the same for the board
# (armhf, Debian's cross compiler), so that a warning or a record layout
# that differs there breaks it as well; then the benches in their optimised
# build (the bench preset), which nothing else builds: a bench that no
# longer builds fails the run. They run one after the other beside the
# tests at the lowest priority: the tests wait for brokers, children and
# time-outs for a good part of their run, and the builds take the cores they
# leave. A group of its own, so that an interrupted run ends them too; each
# build's status is in its own file.
# shellcheck disable=SC2016 # expanded by the inner shell
setsid bash -c '
  for build in release:panel_deliverables armhf:panel_deliverables bench:panel_benches; do
    preset="${build%%:*}"
    { cmake --preset "$preset" >/dev/null &&
        nice -n 19 cmake --build --preset "$preset" -j "$2" --target "${build#*:}"; } >"$1/$preset.log" 2>&1
    echo $? >"$1/$preset.status"
  done' _ "$logs" "$jobs" &
release_pid=$!

# Twice as many tests as cores: many of them wait (for a broker, a child, a
# time-out) rather than compute.
TMPDIR="$tests_tmp" ctest --preset test -j "$((2 * jobs))" | tee "$summary" || status=$?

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
release_status=0
wait "$release_pid" || release_status=$?
release_pid=""
for preset in release armhf bench; do
  echo "Build of preset $preset:"
  if [ "$(cat "$logs/$preset.status" 2>/dev/null)" != 0 ] || [ "$release_status" -ne 0 ]; then
    tail -n 60 "$logs/$preset.log" 2>/dev/null || true
    echo "run-tests: the $preset build failed"
    status=1
  else
    echo "  built in build/$preset"
  fi
done
# What each failed test said of its failure, at the end of the run: a long
# test output shows only its beginning where it is printed in full. For each
# failed test its failed cases, the failure lines with a few lines after
# each, and what a sanitizer, a case's bound or a test runner reported.
if [ -f "$log" ]; then
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; n = 0; after = 0; next }
    /^Command: / { next }
    /: Failure$/ { keep[++n] = $0; after = 4; next }
    after > 0 { keep[++n] = "  " $0; after--; next }
    /^\[  FAILED  \] [^ ]+ \(|ERROR: [A-Za-z]+Sanitizer|runtime error:|^SUMMARY: |ran past its bound|^(machine_guard|netns_run|ipcns_run): / { keep[++n] = $0; next }
    /^Test [A-Z][a-z]+/ {
      if ($0 !~ /^Test Passed/ && name != "") {
        if (!shown++) print "\nWhat the failed tests said:"
        print name ":"
        for (i = 1; i <= n && i <= 40; i++) print "  " keep[i]
        if (n > 40) print "  (and " (n - 40) " lines more in " FILENAME ")"
      }
      n = 0; name = ""
    }' "$log" || true
fi
folders_after="$(machine_folders)"
if [ "$folders_after" != "$folders_before" ]; then
  echo "run-tests: the tests changed the owner or mode of a folder of this machine:"
  diff <(echo "$folders_before") <(echo "$folders_after") | sed -n 's/^< /  before: /p; s/^> /  after:  /p' || true
  status=1
fi
echo
grep -E "^[0-9]+% tests passed|^Total Test time" "$summary" || true
exit "$status"
