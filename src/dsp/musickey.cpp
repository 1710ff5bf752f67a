/*
 * Converts musical keys between a tonic/mode pair and text, moves them by semitones and scores a
 * detected key against a true one. Tonic arithmetic goes through Mod12, so sums below 0 or above
 * 11 wrap into a pitch class. An invalid key gives an empty name, is returned unchanged by
 * TransposeKey, gives no shift and scores 0.
 */
#include "dsp/musickey.h"

#include <algorithm>
#include <cctype>

namespace corvella {

namespace {

// Both tables are indexed by tonic, with one spelling per pitch class and mode: tonic 1 is "Db" as
// a major key but "C#m" as a minor one.
const char* const kMajorNames[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
const char* const kMinorNames[12] = {"Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"};

// C++ % keeps the dividend's sign, so the +12 is needed: Mod12(-1) is (-1 + 12) % 12 = 11.
int Mod12(int v) { return ((v % 12) + 12) % 12; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

std::string KeyName(MusicKey key) {
  if (!key.Valid()) return {};
  return key.minor ? kMinorNames[key.tonic] : kMajorNames[key.tonic];
}

std::optional<MusicKey> ParseKey(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  // Empty or all-blank text is not a key. Otherwise s is non-empty, so s[0] is safe.
  if (a == std::string::npos) return std::nullopt;
  const std::string s = text.substr(a, b - a + 1);
  static const int kLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  const char letter = char(std::toupper(static_cast<unsigned char>(s[0])));
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int pitch = kLetter[letter - 'A'];
  size_t i = 1;
  if (i < s.size() && s[i] == '#') {
    ++pitch;
    ++i;
  } else if (i < s.size() && s[i] == 'b') {
    --pitch;
    ++i;
  } else if (s.compare(i, 3, "\u266F") == 0) {
    ++pitch;
    i += 3;
  } else if (s.compare(i, 3, "\u266D") == 0) {
    --pitch;
    i += 3;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  const std::string rest = s.substr(i);
  bool minor;
  // A lone "M" or "m" is case-sensitive and tells major from minor. The words are matched in any
  // case, after any spaces following the accidental, as in "C minor".
  if (rest.empty() || rest == "M" || Lower(rest) == "maj" || Lower(rest) == "major")
    minor = false;
  else if (rest == "m" || Lower(rest) == "min" || Lower(rest) == "minor")
    minor = true;
  else
    return std::nullopt;
  return MusicKey{Mod12(pitch), minor};
}

MusicKey TransposeKey(MusicKey key, int semitones) {
  if (!key.Valid()) return key;
  return {Mod12(key.tonic + semitones), key.minor};
}

std::optional<int> NearestShift(MusicKey from, MusicKey to) {
  if (!from.Valid() || !to.Valid()) return std::nullopt;
  int d = Mod12(to.tonic - from.tonic);
  if (d > 6) d -= 12;
  return d;
}

double KeyScore(MusicKey detected, MusicKey truth) {
  if (!detected.Valid() || !truth.Valid()) return 0.0;
  if (detected == truth) return 1.0;
  const int d = Mod12(detected.tonic - truth.tonic);
  if (detected.minor == truth.minor && (d == 7 || d == 5)) return 0.5;
  // The relative minor lies three semitones below its major.
  if (!truth.minor && detected.minor && d == 9) return 0.3;
  if (truth.minor && !detected.minor && d == 3) return 0.3;
  if (d == 0) return 0.2;  // same tonic, other mode
  return 0.0;
}

}  // namespace corvella
