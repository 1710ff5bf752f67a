#!/usr/bin/env bash
# Installs whatever Debian packages Corvella needs that are missing, then
# configures and builds it incrementally in build/ (and, with --asan, also
# in build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer).
# Safe to run again: installed packages and up-to-date builds are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build tools
  g++ cmake ninja-build pkg-config ccache
  # libraries of the program
  qt6-base-dev libgl-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libvorbis-dev librubberband-dev libqm-dsp-dev portaudio19-dev libasound2-dev libjack-jackd2-dev libmp3lame-dev libflac-dev libtag1-dev
  # tests: fixtures, the JACK sink for playback, rendered MIDI for BPM, a headless X server,
  # the two font families the layout tests run under
  libgtest-dev libgmock-dev ffmpeg jackd2 fluidsynth fluid-soundfont-gm xvfb xauth fonts-dejavu-core fonts-noto-core openssl
  # screenshots of the window under Xvfb need a window manager (ffmpeg grabs the screen)
  openbox
  # screenshots of menus and dialogs: keys sent to the window under Xvfb
  xdotool
  # benchmarks compare against these command-line tools
  rubberband-cli lame
  # install and package checks: the launcher and metainfo validators, the
  # manual page formatter, the Debian package tools (dpkg-shlibdeps)
  desktop-file-utils appstream groff-base dpkg-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ccache keeps rebuilds cheap, also across clones: paths under the
# repository are hashed relative to it.
export CCACHE_BASEDIR=$PWD
# CORVELLA_WERROR=ON (set by scripts/test.sh) makes every warning an error;
# it is passed on every run so that a plain set-up turns it off again.
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCORVELLA_WERROR="${CORVELLA_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ ${1:-} == --asan ]]; then
  # The sanitizer build runs the tests only: no benchmarks, and -O1 so that
  # the sanitized tests stay quick.
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCORVELLA_SANITIZE=ON -DCORVELLA_BENCH=OFF
fi
