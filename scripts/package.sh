#!/usr/bin/env bash
# Builds Corvella and packs it as a Debian package, build/packages/corvella_*.deb,
# then checks the package (scripts/check-package.sh). Install it with
#   apt-get install ./build/packages/corvella_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
rm -f build/packages/corvella_*.deb
cpack --config build/CPackConfig.cmake -G DEB -B "$PWD/build/packages" >/dev/null
deb=$(ls build/packages/corvella_*.deb)
scripts/check-package.sh "$deb"
echo "package: $deb"
