#pragma once
// A musical key (tonic and mode) as the program shows, reads and compares
// it: names spelled the way musicians read them ("Bb", "Eb", "F#m"),
// transposition by semitones, the nearest shift that takes one key to
// another, and the usual scoring of a detected key against the true one.

#include <optional>
#include <string>

namespace corvella {

struct MusicKey {
  int tonic = -1;      // pitch class 0 = C … 11 = B; -1: no key
  bool minor = false;

  bool Valid() const { return tonic >= 0 && tonic < 12; }
  bool operator==(const MusicKey&) const = default;
};

// "C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" for major;
// "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"
// for minor; "" for no key.
std::string KeyName(MusicKey key);

// Reads a key typed or tagged as a note name with an optional accidental
// (#, b, ♯, ♭) and mode ("m", "min", "minor", "maj", "major"); case of the
// letter does not matter, spaces around are ignored. Nothing when the text is
// not a key.
std::optional<MusicKey> ParseKey(const std::string& text);

// The key moved by a whole number of semitones (either sign).
MusicKey TransposeKey(MusicKey key, int semitones);

// The shift in semitones, from -6 to +6, that takes from to the tonic of to
// (modes are not changed by a shift; a mode that differs is ignored). An
// equal distance up and down (a tritone) goes up. Nothing when either key is
// not valid.
std::optional<int> NearestShift(MusicKey from, MusicKey to);

// How close a detected key is to the true one, on the usual scale: 1 exact,
// 0.5 a fifth above or below in the same mode, 0.3 the relative key, 0.2 the
// parallel key, 0 anything else.
double KeyScore(MusicKey detected, MusicKey truth);

}  // namespace corvella
