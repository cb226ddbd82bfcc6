#!/usr/bin/env bash
# Builds the test configuration (Debug, sanitizers, warnings as errors) and runs
# every test. Installs what is missing first. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
