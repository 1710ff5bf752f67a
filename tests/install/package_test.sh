#!/usr/bin/env bash
# Packs the build as a Debian package into a scratch folder and checks it.
# usage: package_test.sh BUILD_DIR SCRATCH_DIR CHECK_SCRIPT
set -euo pipefail
build=$1 scratch=$2 check=$3
rm -rf "$scratch"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch.log" 2>&1 ||
  { cat "$scratch.log" >&2; exit 1; }
debs=("$scratch"/corvella_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "cpack made no single package: ${debs[*]}" >&2; exit 1; }
"$check" "${debs[0]}"
