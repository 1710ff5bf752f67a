#!/usr/bin/env bash
# Checks a Corvella Debian package without installing it: its control
# fields and Depends line, that every dependency is a package this system's
# apt knows and can install, its file list, and, unpacked into a scratch
# folder, a stripped binary that starts (--version) and a launcher and metainfo that
# pass their validators.
# usage: check-package.sh corvella_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
id=io.github.corvella.Corvella

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
field() { dpkg-deb -f "$deb" "$1"; }

[[ $(field Package) == corvella ]] || fail "Package: $(field Package)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
version=$(field Version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version: $version"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no Maintainer or Description"

# Depends comes from the libraries the binary links: each one must be
# there, and nothing a build or the tests need may be (the JACK server is a
# test tool; its client library is linked to quiet its messages).
depends=$(field Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF {print $1}')
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
    libavformat libavcodec libswresample libavutil librubberband libqm-dsp \
    libportaudio2 libmp3lame0 libflac libtag1; do
  grep -q "^$lib" <<<"$names" || fail "Depends lacks $lib"
done
if grep -Eq -- '-dev$|gtest|gmock|^jackd|^ffmpeg$' <<<"$names"; then
  fail "Depends names a build or test package"
fi
# Every dependency (and theirs) resolves in this system's package lists
# (when there are lists: a system that has never run apt-get update has none).
if apt-cache policy libc6 | grep -q 'Candidate: [0-9]'; then
  if ! out=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
    fail "apt-get cannot install the package: $(grep -E 'Depends|E:' <<<"$out" | head -5)"
  fi
else
  echo "check-package: no package lists, dependency resolution not checked"
fi

# The file list: the program's files under /usr, nothing else.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
for f in /usr/bin/corvella /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
    /usr/share/man/man1/corvella.1.gz /usr/share/doc/corvella/copyright \
    /usr/share/icons/hicolor/scalable/apps/$id.svg; do
  grep -qx "$f" "$scratch/files" || fail "package lacks $f"
done
for size in 16 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" "$scratch/files" || fail "package lacks the ${size}px icon"
done
if grep -v '^/usr/' "$scratch/files" | grep -q .; then fail "files outside /usr: $(grep -v '^/usr/' "$scratch/files")"; fi
if grep -Eq '\.(a|h|so)$|_tests$|/bench_' "$scratch/files"; then fail "libraries, headers or test programs packed"; fi
[[ $(wc -l <"$scratch/files") -eq 12 ]] || fail "expected 12 files, found $(wc -l <"$scratch/files"): $(cat "$scratch/files")"

# Unpacked: a stripped binary whose libraries all resolve and that starts.
dpkg -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin/corvella
if readelf -S "$bin" | grep -q '\.debug_info'; then fail "binary not stripped"; fi
if ldd "$bin" | grep -q 'not found'; then fail "unresolved libraries: $(ldd "$bin" | grep 'not found')"; fi
set +e
said=$(timeout 20 "$bin" --version 2>&1)
rc=$?
set -e
[[ $rc == 0 && $said == "Corvella $version"* ]] || fail "corvella --version: rc $rc, \"$said\" (package $version)"
desktop-file-validate "$scratch/root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"

if ((failures)); then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: $(basename "$deb") passed ($(stat -c %s "$deb") bytes)"
