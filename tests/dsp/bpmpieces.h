#pragma once
// Pieces of known tempo and key for the BPM and key measurements: each is written as a
// standard MIDI file by our own small writer and rendered to audio with the
// fluidsynth command-line synthesiser and the General MIDI sound font.

#include <QString>
#include <cstdint>
#include <vector>

namespace corvella {}
using namespace corvella;

namespace bpmpieces {

enum class TStyle {
  Rock,       // kick 1 and 3, snare 2 and 4, eighth hi-hats, bass and chords
  Funk,       // syncopated kick, sixteenth hi-hats, syncopated bass
  Swing,      // ride in swung eighths, hi-hat foot on 2 and 4, walking bass, comping
  Ballad,     // no drums: piano with bass notes and running eighth arpeggios, strings
  Waltz,      // 3/4: bass on 1, chords on 2 and 3, light brushes
  Punk,       // fast: kick and snare alternating on the beat, crash/hat quarters
  Breakbeat,  // fast: kick on 1 and the "and" of 3, snare 2 and 4
  Disco,      // four on the floor, open hat off-beats, clap on 2 and 4
  Shuffle,    // triplet hi-hats, kick and snare backbeat
  Bossa,      // cross-stick clave, kick on 1 and the "and" of 2, nylon guitar
  Reggae,     // one-drop: kick and snare on 3 only, off-beat skanks
  SlowPiano,  // no drums: solo piano, chord on each beat, melody in quarters
  PopBallad,  // slow, with drums: kick 1 and 3, snare 2 and 4, eighth hi-hats, piano eighths
  SoulBallad, // slow, with drums: sixteenth hi-hats, kick 1 and the "and" of 2, snare 2 and 4 with ghosts
  HalfTime,   // snare on 3 only, kick and bass in 3+3+2 eighths, eighth hi-hats
  DottedHalfTime,  // snare on 3 only, kick, bass and chords every dotted quarter across two bars
  HalfTimeShuffle, // snare on 3 only, triplet hi-hats with ghost notes, kick on 1 and the last triplet of 2
};

struct TPiece {
  const char* name;
  TStyle style;
  double bpm;  // the written tempo in beats (quarter notes) per minute
  int tonic = 0;       // the key: pitch class of the tonic, 0 = C
  bool minor = false;  // and its mode
  int variant = 0;     // which of the mode's two progressions (0 or 1)
};

// The whole benchmark set, from 60 to 210 BPM.
const std::vector<TPiece>& AllPieces();

// Pieces of known key: every major and minor key, each in two progressions
// (major: I-V-vi-IV and I-vi-IV-V; minor: i-VI-VII-i and i-iv-V-i), in
// styles with and without drums.
const std::vector<TPiece>& KeyPieces();

// A standard MIDI file (format 0) of the piece, seconds long.
std::vector<uint8_t> WriteMidi(const TPiece& piece, double seconds, uint32_t seed = 1);

// Writes the MIDI file and renders it with fluidsynth at `rate` Hz to wavPath
// (16-bit stereo). Throws std::runtime_error when the renderer fails.
void Render(const TPiece& piece, double seconds, const QString& midiPath, const QString& wavPath,
            int rate = 44100);

}  // namespace bpmpieces
