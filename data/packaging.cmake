# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh)
# packs what `cmake --install` puts in place, under /usr, with the binary
# stripped. dpkg-shlibdeps computes the Depends line from the libraries the
# binary links; what Qt loads at run time is added by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvella)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "The Corvella developers")
set(CPACK_PACKAGE_CONTACT "The Corvella developers <corvella@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play and save songs slower, faster or in another key")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/corvella/corvella)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"play and save songs slower, faster or in another key
 Corvella opens a song, shows its waveform and plays it while its tempo
 (half to twice the speed), its pitch and its timbre change in real time.
 It measures the song's BPM, saves the result as MP3, WAV or FLAC with the
 song's tags, and retimes a karaoke graphics file (.cdg) beside the song.
 The commands --export and --analyze do the same without a window.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs the Qt platform plugin for X11, which comes with
# libqt6gui6 (a library dependency already); on Wayland Qt uses its own
# plugin when installed and falls back to X11 otherwise.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
