#pragma once
// What the song memory keeps for one song (app/songmemory) and its store
// file writes (app/songstorefile).

#include <QString>
#include <cstdint>
#include <vector>

#include "dsp/partfocus.h"

namespace corvella {

// A point of a song the user named (app/markers).
struct SongMarker {
  int64_t frame = 0;
  QString name;
  bool operator==(const SongMarker&) const = default;
};

// One song's state. Slider positions are in the sliders' own units
// (tempo: hundredths of a semitone; pitch and timbre: tenths of a
// semitone); ranges are in frames of the decoded file.
struct SongState {
  double tempo = 0;
  double pitch = 0;
  double timbre = 0;
  bool selected = false;
  int64_t selStart = 0;
  int64_t selEnd = 0;
  bool loop = false;
  // The shown range [viewStart, viewEnd]; viewEnd < 0: the whole song.
  int64_t viewStart = 0;
  int64_t viewEnd = -1;
  // The BPM the user chose to count (the measured one doubled or halved);
  // 0: the measured one.
  double bpm = 0;
  // The song's markers in time order: at most kMaxMarkers, names of at most
  // kMarkerNameChars characters (a store holding more is cut when read).
  std::vector<SongMarker> markers;
  static constexpr int kMaxMarkers = 99;
  static constexpr int kMarkerNameChars = 80;
  // The part focus and its EQ (off by default).
  FocusSettings focus;

  // True when nothing differs from a song opened afresh (such a state is
  // not kept).
  bool Neutral() const {
    return tempo == 0 && pitch == 0 && timbre == 0 && !selected && !loop && viewEnd < 0 && bpm == 0 &&
           markers.empty() && !focus.Active();
  }
  bool operator==(const SongState&) const = default;
};

}  // namespace corvella
