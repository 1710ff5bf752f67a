#!/usr/bin/env bash
# Sets up, builds and runs every test: once on the normal build and once on
# the AddressSanitizer/UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings are errors in the tested builds (a plain set-up leaves them off,
# so a newer compiler's new warning cannot stop a user's build).
CORVELLA_WERROR=ON scripts/setup.sh --asan
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== tests (build) =="
ctest --test-dir build --output-on-failure -j 2 --timeout 600 || status=1
echo "== tests (build-asan) =="
ctest --test-dir build-asan --output-on-failure -j 2 --timeout 900 || status=1
exit $status
