#!/usr/bin/env bash
# Sets up, builds and starts Corvella; an optional audio file is opened at start.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/corvella "$@"
