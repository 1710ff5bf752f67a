#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs
# from it: the binary, the launcher and metainfo (each passing its
# validator, and agreeing with each other), every icon size at its size,
# and a manual page that formats without warnings.
# usage: check_install.sh BUILD_DIR SCRATCH_DIR APP_ID
set -euo pipefail
build=$1 scratch=$2 id=$3
rm -rf "$scratch"
prefix=$scratch/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need() { [[ -e $prefix/$1 ]] || fail "not installed: $1"; }

need bin/corvella
[[ -x $prefix/bin/corvella ]] || fail "bin/corvella is not executable"
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
need share/applications/$id.desktop
need share/metainfo/$id.metainfo.xml
need share/man/man1/corvella.1.gz
need share/doc/corvella/copyright
need share/icons/hicolor/scalable/apps/$id.svg

# Each PNG's size, read from its header, matches the folder it lies in.
for size in 16 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  if [[ ! -f $png ]]; then fail "no ${size}px icon"; continue; fi
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $w == "$size" && $h == "$size" ]] || fail "icon ${size}x${size} is ${w}x${h}"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "scalable icon is not SVG"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# The launcher starts the installed binary on the file it is given, shows
# the installed icon, and the metainfo launches this launcher.
grep -qx 'Exec=corvella %f' "$desktop" || fail "Exec line"
grep -qx "Icon=$id" "$desktop" || fail "Icon line"
grep -qx 'Categories=AudioVideo;Audio;Music;' "$desktop" || fail "Categories line"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id"

# The manual page formats cleanly and covers the window's two commands.
page=$(zcat "$prefix/share/man/man1/corvella.1.gz")
if warnings=$(groff -man -ww -z <<<"$page" 2>&1) && [[ -z $warnings ]]; then :; else
  fail "manual page: $warnings"
fi
text=$(groff -man -Tascii -P-cbou <<<"$page" 2>/dev/null)
for word in --export --analyze --out-dir --format -j --overwrite --help --version; do
  grep -q -- "$word" <<<"$text" || fail "manual page does not mention $word"
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree: all checks passed"
