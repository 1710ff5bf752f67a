/*
 * Builds short General MIDI songs in a set of drum-and-band styles at known tempos and keys, and
 * renders them to WAV through fluidsynth for tempo and beat tests. WriteMidi picks a four-bar
 * chord progression and a key shift for a piece, lets one style function lay its bars into a
 * SongSlot, and then asks the slot for the file bytes. SongSlot collects timed events in call
 * order and humanises each note from one seeded generator, so on one build the same piece, length
 * and seed give the same bytes. Render writes those bytes to disk, needs the fluidsynth binary and
 * its soundfont, and throws on any failure.
 */
#include "bpmpieces.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvella {}
using namespace corvella;

namespace bpmpieces {

namespace {

// Also written into the file header as the division, so a position in quarters becomes ticks by
// multiplying by it.
constexpr int kTicks = 480;  // ticks per quarter note
// Counted from zero, so this is the tenth channel, where a note's key number chooses a drum sound
// instead of a pitch.
constexpr int kDrums = 9;    // General MIDI percussion channel

enum Drum {
  kKick = 36, kStick = 37, kSnare = 38, kClap = 39, kHat = 42, kPedalHat = 44, kOpenHat = 46,
  kCrash = 49, kRide = 51, kTamb = 54, kShaker = 70, kBrush = 40
};

// One MIDI message waiting to be placed; tick is absolute and becomes a delta only in Bytes.
struct TEvent {
  int64_t tick;
  // With equal ticks, order 0 sorts first, so a repeated key's note-off never lands after the new
  // note-on and cuts it short.
  int order;  // note-offs before note-ons at the same tick
  std::vector<uint8_t> bytes;
};

// Four-bar progressions written in C, one chord per bar: bass root and a
// triad above. A song plays one of them moved to its key.
struct TChord {
  int bass;
  // Keys are MIDI note numbers: before shifting, the bass lies in 36..46 and the triad keys in
  // 58..69.
  std::vector<int> triad;
  // The chord's third above the bass: 3 (minor) or 4 (major).
  int Third() const {
    // Each key's distance from the bass is reduced into 0..11, adding 12 first so negative
    // distances land in range; bass 36 with 63 gives 27, then 3, so minor; with no such key the
    // chord counts as major.
    for (int k : triad)
      if (((k - bass) % 12 + 12) % 12 == 3) return 3;
    return 4;
  }
};
using TProgression = std::array<TChord, 4>;
// I - V - vi - IV.
const TProgression kPopMajor = {{{36, {60, 64, 67}}, {43, {59, 62, 67}}, {45, {60, 64, 69}}, {41, {60, 65, 69}}}};
// I - vi - IV - V.
const TProgression kFiftiesMajor = {{{36, {60, 64, 67}}, {45, {60, 64, 69}}, {41, {60, 65, 69}}, {43, {59, 62, 67}}}};
// i - VI - VII - i: natural minor, the same notes as its relative major.
const TProgression kAeolian = {{{36, {60, 63, 67}}, {44, {60, 63, 68}}, {46, {58, 62, 65}}, {36, {60, 63, 67}}}};
// i - iv - V - i: harmonic minor with its raised seventh.
const TProgression kHarmonicMinor = {{{36, {60, 63, 67}}, {41, {60, 65, 68}}, {43, {59, 62, 67}}, {36, {60, 63, 67}}}};

// variant picks between the two progressions of one mode; the result refers to a namespace-scope
// constant, so the pointer SongSlot keeps stays valid.
const TProgression& ProgressionOf(const TPiece& piece) {
  if (piece.minor) return piece.variant ? kHarmonicMinor : kAeolian;
  return piece.variant ? kFiftiesMajor : kPopMajor;
}

class SongSlot {
 public:
  // progression is held by pointer and must outlive the slot; shift is added to every key of every
  // chord.
  SongSlot(double bpm, uint32_t seed, const TProgression& progression, int shift)
      : bpm_(bpm), rng_(seed), progression_(&progression), shift_(shift) {}

  // The chord of a bar, moved to the song's key.
  TChord ChordOfBar(int bar) const {
    // Bars cycle through the four chords, so bar 5 plays the second chord again.
    TChord c = (*progression_)[size_t(bar % 4)];
    c.bass += shift_;
    for (int& k : c.triad) k += shift_;
    return c;
  }

  // Program change at tick 0 with order 0, so after sorting it precedes every note-on at tick 0.
  void Program(int ch, int program) { Add(0, 0, {uint8_t(0xC0 | ch), uint8_t(program)}); }

  // A note at beat position `beat` (in quarter notes) lasting `length` quarters.
  void Note(int ch, double beat, double length, int key, int velocity) {
    // Each call draws the onset jitter and then the velocity change from the shared generator, so
    // inserting or reordering calls in a style function changes every later note.
    std::uniform_int_distribution<int> jitter(-6, 6), vel(-8, 8);
    // Onset rounded to ticks, e.g. beat 2.5 is tick 1200, moved by up to 6 ticks and clamped at 0
    // so the first notes cannot start before the song.
    int64_t on = std::max<int64_t>(0, std::llround(beat * kTicks) + jitter(rng_));
    // Length is not jittered and is at least 10 ticks, so even a very short note ends after it
    // starts.
    int64_t off = on + std::max<int64_t>(10, std::llround(length * kTicks));
    // Keeps velocity between 1 and 127, since a note-on with velocity 0 acts as a note-off.
    int v = std::clamp(velocity + vel(rng_), 1, 127);
    Add(on, 1, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(v)});
    Add(off, 0, {uint8_t(0x80 | ch), uint8_t(key), 0});
  }
  // Drum hits last 0.1 quarter (48 ticks) and go through Note, so they share its jitter and
  // velocity spread.
  void Hit(double beat, int drum, int velocity) { Note(kDrums, beat, 0.1, drum, velocity); }
  void Chord(int ch, double beat, double length, const std::vector<int>& keys, int velocity) {
    // Each chord tone is its own Note call, so the tones get separate jitter and may spread over
    // up to 12 ticks.
    for (int k : keys) Note(ch, beat, length, k, velocity);
  }

  std::vector<uint8_t> Bytes() {
    // Stable, so events with equal tick and order keep their call order; events_ is sorted in
    // place.
    std::stable_sort(events_.begin(), events_.end(), [](const TEvent& a, const TEvent& b) {
      return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<uint8_t> track;
    // Microseconds per quarter, e.g. 118 BPM gives 60e6 / 118 ≈ 508475, then packed big-endian
    // into three bytes.
    const uint32_t usPerQuarter = uint32_t(std::lround(60e6 / bpm_));
    // The track opens with the tempo meta event at delta 0, so the whole song plays at bpm_.
    Var(track, 0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8),
                               uint8_t(usPerQuarter)});
    int64_t now = 0;
    for (const TEvent& e : events_) {
      // Deltas are the gaps between consecutive absolute ticks; the sort above keeps them
      // non-negative.
      Var(track, uint32_t(e.tick - now));
      now = e.tick;
      track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    // The end-of-track event is placed one quarter after the last event.
    Var(track, kTicks);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    // Standard MIDI File header for format 0 with one track and kTicks per quarter, then the track
    // chunk tag.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, kTicks >> 8, kTicks & 0xFF,
                                 'M', 'T', 'r', 'k'};
    // Track length as a big-endian 32-bit count of the bytes that follow it.
    const uint32_t n = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
  }

  std::mt19937& rng() { return rng_; }

 private:
  void Add(int64_t tick, int order, std::vector<uint8_t> bytes) { events_.push_back({tick, order, std::move(bytes)}); }
  // Variable-length quantity: 7 bits per byte, most significant first, with the high bit set on
  // every byte but the last; 480 becomes 0x83 0x60.
  static void Var(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    // The lowest 7 bits go in first without the continuation bit and come out last in the reversed
    // copy below.
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
  }

  // Used only for the tempo event; note positions are counted in beats.
  double bpm_;
  // Seeded once; its draws, in call order, fix every jitter and velocity change.
  std::mt19937 rng_;
  const TProgression* progression_;
  int shift_;  // semitones from C, -5..+6 so that every key stays in its register
  // Unsorted until Bytes.
  std::vector<TEvent> events_;
};

// General MIDI program numbers, counted from zero.
enum Programs { kPiano = 0, kEPiano = 4, kOrgan = 16, kNylon = 24, kCleanGtr = 27, kDistGtr = 30,
                kFingerBass = 33, kPickBass = 34, kAcousticBass = 32, kStrings = 48, kBrass = 61 };

// Four-beat bars: hats on every eighth with the on-beats louder, kicks on 1, 3 and the and of 3,
// snare on 2 and 4; bass eighths on the root and a root-fifth-octave chord twice a bar.
void Rock(SongSlot& s, int bars) {
  s.Program(0, kPickBass);
  s.Program(1, kDistGtr);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kHat, e % 2 ? 60 : 85);
    s.Hit(b0, kKick, 110);
    // Added before the kick at 2; sorting puts them in time order, but call order still decides
    // which random draws each one gets.
    s.Hit(b0 + 2.5, kKick, 90);
    s.Hit(b0 + 2, kKick, 105);
    s.Hit(b0 + 1, kSnare, 110);
    s.Hit(b0 + 3, kSnare, 110);
    for (int e = 0; e < 8; ++e) s.Note(0, b0 + e * 0.5, 0.45, c.bass, 95);
    // Octave, octave plus fifth and two octaves above the bass: a chord with no third.
    s.Chord(1, b0, 1.9, {c.bass + 12, c.bass + 19, c.bass + 24}, 80);
    s.Chord(1, b0 + 2, 1.9, {c.bass + 12, c.bass + 19, c.bass + 24}, 75);
  }
}

// Sixteenth hats accented on each beat, syncopated kicks, snare on 2 and 4 with a soft ghost at
// 2.75; the bass jumps an octave on its 1.75 hit, an exact comparison since both values come from
// the same literal.
void Funk(SongSlot& s, int bars) {
  s.Program(0, kFingerBass);
  s.Program(1, kCleanGtr);
  const double kicks[] = {0, 0.75, 1.5, 2.5, 3.25};
  const double bass[] = {0, 0.75, 1.5, 1.75, 2.5, 3.0, 3.25};
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 16; ++e) s.Hit(b0 + e * 0.25, kHat, e % 4 == 0 ? 85 : (e % 2 ? 45 : 65));
    for (double k : kicks) s.Hit(b0 + k, kKick, 105);
    s.Hit(b0 + 1, kSnare, 115);
    s.Hit(b0 + 3, kSnare, 115);
    s.Hit(b0 + 2.75, kSnare, 40);
    for (double k : bass) s.Note(0, b0 + k, 0.2, c.bass + (k == 1.75 ? 12 : 0), 100);
    // Short guitar stabs, all but one off the beat.
    for (double g : {0.5, 1.25, 2.0, 2.75, 3.5}) s.Chord(1, b0 + g, 0.15, c.triad, 70);
  }
}

// Ride on every beat plus a swung eighth two thirds into beats 2 and 4, pedal hat on those beats,
// one soft kick per bar; the bass walks one chord tone per beat.
void Swing(SongSlot& s, int bars) {
  s.Program(0, kAcousticBass);
  s.Program(1, kPiano);
  const double swung = 2.0 / 3.0;
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int q = 0; q < 4; ++q) {
      s.Hit(b0 + q, kRide, q % 2 ? 95 : 80);
      if (q % 2) s.Hit(b0 + q + swung, kRide, 65);
      if (q % 2) s.Hit(b0 + q, kPedalHat, 70);
      // Walking bass: root, third, fifth, octave, with the chord's own third.
      const int walk[] = {0, c.Third(), 7, 12};
      s.Note(0, b0 + q, 0.9, c.bass + walk[q], 95);
    }
    s.Hit(b0, kKick, 50);
    s.Chord(1, b0 + 1 + swung, 0.3, c.triad, 70);
    // Odd bars push the last piano chord back by the swing offset.
    s.Chord(1, b0 + 3 + (bar % 2 ? swung : 0), 0.5, c.triad, 65);
  }
}

// No drums: left-hand half notes on root and fifth, right-hand arpeggio eighths, and a held string
// chord an octave below the triad.
void Ballad(SongSlot& s, int bars) {
  s.Program(0, kPiano);
  s.Program(1, kStrings);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    s.Note(0, b0, 1.9, c.bass, 80);
    s.Note(0, b0 + 2, 1.9, c.bass + 7, 65);
    // Running eighths in the right hand, softer on the off-beats.
    const int arp[] = {c.triad[0], c.triad[1], c.triad[2], c.triad[1] + 12};
    for (int e = 0; e < 8; ++e) s.Note(0, b0 + e * 0.5, 0.5, arp[e % 4], e % 2 ? 40 : 58);
    s.Chord(1, b0, 3.9, {c.triad[0] - 12, c.triad[1] - 12, c.triad[2] - 12}, 50);
  }
}

// No drums and a single channel: the triad on every beat, louder on the first, a melody note
// cycling through the triad an octave up, and a whole-bar bass.
void SlowPiano(SongSlot& s, int bars) {
  s.Program(0, kEPiano);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int q = 0; q < 4; ++q) {
      s.Chord(0, b0 + q, 0.95, c.triad, q == 0 ? 80 : 60);
      s.Note(0, b0 + q, 0.95, c.triad[q % 3] + 12, 70);
    }
    s.Note(0, b0, 3.9, c.bass, 75);
  }
}

// Three-beat bars, matching the beatsPerBar of 3 that WriteMidi uses for this style; bass and kick
// on 1, chords and brushes on 2 and 3.
void Waltz(SongSlot& s, int bars) {
  s.Program(0, kAcousticBass);
  s.Program(1, kPiano);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 3.0;
    const TChord c = s.ChordOfBar(bar);
    s.Note(0, b0, 0.9, c.bass, 100);
    s.Chord(1, b0 + 1, 0.6, c.triad, 60);
    s.Chord(1, b0 + 2, 0.6, c.triad, 55);
    s.Note(1, b0, 2.8, c.triad[2] + 12, 75);
    s.Hit(b0, kKick, 70);
    s.Hit(b0 + 1, kBrush, 45);
    s.Hit(b0 + 2, kBrush, 40);
  }
}

// Kicks on 1 and 3 and snares on 2 and 4 at equal velocity; a crash replaces the hat on the first
// beat of every fourth bar; bass in eighths.
void Punk(SongSlot& s, int bars) {
  s.Program(0, kPickBass);
  s.Program(1, kDistGtr);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int q = 0; q < 4; ++q) {
      s.Hit(b0 + q, q % 2 ? kSnare : kKick, 115);
      s.Hit(b0 + q, bar % 4 == 0 && q == 0 ? kCrash : kHat, 85);
      s.Note(0, b0 + q, 0.45, c.bass, 100);
      s.Note(0, b0 + q + 0.5, 0.45, c.bass, 85);
    }
    s.Chord(1, b0, 3.9, {c.bass + 12, c.bass + 19, c.bass + 24}, 85);
  }
}

// Kick on 1 and the and of 3, snare on 2 and 4, bass following the kicks, strings held through the
// bar.
void Breakbeat(SongSlot& s, int bars) {
  s.Program(0, kFingerBass);
  s.Program(1, kStrings);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kHat, e % 2 ? 55 : 75);
    s.Hit(b0, kKick, 115);
    s.Hit(b0 + 2.5, kKick, 110);
    s.Hit(b0 + 1, kSnare, 120);
    s.Hit(b0 + 3, kSnare, 120);
    s.Note(0, b0, 1.4, c.bass, 105);
    s.Note(0, b0 + 2.5, 1.4, c.bass, 95);
    s.Chord(1, b0, 3.9, c.triad, 45);
  }
}

// Kick on every beat, open hat on every off-beat eighth, clap on 2 and 4, bass jumping an octave
// on the off-beats; brass stabs only in odd bars.
void Disco(SongSlot& s, int bars) {
  s.Program(0, kPickBass);
  s.Program(1, kBrass);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int q = 0; q < 4; ++q) {
      s.Hit(b0 + q, kKick, 115);
      s.Hit(b0 + q + 0.5, kOpenHat, 80);
      if (q % 2) s.Hit(b0 + q, kClap, 100);
      s.Note(0, b0 + q, 0.4, c.bass, 90);
      s.Note(0, b0 + q + 0.5, 0.4, c.bass + 12, 90);
    }
    if (bar % 2) s.Chord(1, b0 + 1.5, 0.4, c.triad, 85);
  }
}

// Triplet feel with a hit on each beat and one two thirds in; even beats play root then third, odd
// beats fifth then octave.
void Shuffle(SongSlot& s, int bars) {
  s.Program(0, kFingerBass);
  s.Program(1, kOrgan);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int q = 0; q < 4; ++q) {
      s.Hit(b0 + q, kHat, 80);
      s.Hit(b0 + q + 2.0 / 3, kHat, 60);
      s.Note(0, b0 + q, 0.6, c.bass + (q % 2 ? 7 : 0), 95);
      s.Note(0, b0 + q + 2.0 / 3, 0.3, c.bass + (q % 2 ? 12 : c.Third()), 80);
    }
    s.Hit(b0, kKick, 105);
    s.Hit(b0 + 2, kKick, 100);
    s.Hit(b0 + 1, kSnare, 110);
    s.Hit(b0 + 3, kSnare, 110);
    s.Chord(1, b0, 3.9, c.triad, 55);
  }
}

// Shaker eighths, cross-stick on the same five positions as Funk's kicks, and kick and bass at the
// start of each half bar and 1.5 beats later.
void Bossa(SongSlot& s, int bars) {
  s.Program(0, kAcousticBass);
  s.Program(1, kNylon);
  const double clave[] = {0, 0.75, 1.5, 2.5, 3.25};
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kShaker, e % 2 ? 50 : 70);
    for (double k : clave) s.Hit(b0 + k, kStick, 85);
    for (int h = 0; h < 2; ++h) {
      s.Hit(b0 + 2 * h, kKick, 90);
      s.Hit(b0 + 2 * h + 1.5, kKick, 75);
      s.Note(0, b0 + 2 * h, 1.4, c.bass, 95);
      s.Note(0, b0 + 2 * h + 1.5, 0.5, c.bass + 7, 85);
    }
    for (double g : {0.0, 0.75, 1.5, 2.5, 3.0}) s.Chord(1, b0 + g, 0.4, c.triad, 65);
  }
}

// Kick and cross-stick only on beat 3, none on beat 1; guitar chords on every off-beat, hats
// louder off the beat.
void Reggae(SongSlot& s, int bars) {
  s.Program(0, kFingerBass);
  s.Program(1, kCleanGtr);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kHat, e % 2 ? 70 : 50);
    s.Hit(b0 + 2, kKick, 110);
    s.Hit(b0 + 2, kStick, 100);
    for (int q = 0; q < 4; ++q) s.Chord(1, b0 + q + 0.5, 0.2, c.triad, 85);
    s.Note(0, b0, 0.9, c.bass, 100);
    s.Note(0, b0 + 1.5, 0.4, c.bass + 7, 90);
    s.Note(0, b0 + 2.5, 0.9, c.bass + 12, 90);
  }
}

// Rock-style drums at lower velocities with piano arpeggio eighths; the bass, on channel 1, plays
// root then fifth.
void PopBallad(SongSlot& s, int bars) {
  s.Program(0, kPiano);
  s.Program(1, kFingerBass);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kHat, e % 2 ? 50 : 70);
    s.Hit(b0, kKick, 100);
    s.Hit(b0 + 2, kKick, 90);
    s.Hit(b0 + 1, kSnare, 95);
    s.Hit(b0 + 3, kSnare, 95);
    s.Note(1, b0, 1.9, c.bass, 95);
    s.Note(1, b0 + 2, 1.9, c.bass + 7, 85);
    const int arp[] = {c.triad[0], c.triad[1], c.triad[2], c.triad[1] + 12};
    for (int e = 0; e < 8; ++e) s.Note(0, b0 + e * 0.5, 0.5, arp[e % 4], e % 2 ? 45 : 60);
  }
}

// Sixteenth hats, kicks on 1, the and of 2 and the and of 3, snare on 2 and 4 with quiet ghosts at
// 1.75 and 3.75.
void SoulBallad(SongSlot& s, int bars) {
  s.Program(0, kEPiano);
  s.Program(1, kFingerBass);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 16; ++e) s.Hit(b0 + e * 0.25, kHat, e % 4 == 0 ? 70 : (e % 2 ? 40 : 55));
    s.Hit(b0, kKick, 105);
    s.Hit(b0 + 1.5, kKick, 90);
    s.Hit(b0 + 2.5, kKick, 80);
    s.Hit(b0 + 1, kSnare, 105);
    s.Hit(b0 + 3, kSnare, 105);
    s.Hit(b0 + 1.75, kSnare, 35);
    s.Hit(b0 + 3.75, kSnare, 35);
    s.Note(1, b0, 1.4, c.bass, 95);
    s.Note(1, b0 + 1.5, 0.9, c.bass + 7, 85);
    s.Note(1, b0 + 2.5, 1.4, c.bass + 12, 85);
    s.Chord(0, b0, 1.9, c.triad, 60);
    s.Chord(0, b0 + 2, 1.9, c.triad, 55);
  }
}

// Snare only on beat 3; kick, bass and guitar play together at 0, 1.5 and 3.
void HalfTime(SongSlot& s, int bars) {
  s.Program(0, kPickBass);
  s.Program(1, kCleanGtr);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kHat, e % 2 ? 50 : 65);
    for (double k : {0.0, 1.5, 3.0}) {
      s.Hit(b0 + k, kKick, 110);
      s.Note(0, b0 + k, 0.4, c.bass, 100);
      s.Chord(1, b0 + k, 0.3, c.triad, 75);
    }
    s.Hit(b0 + 2, kSnare, 120);
  }
}

void DottedHalfTime(SongSlot& s, int bars) {
  s.Program(0, kPickBass);
  s.Program(1, kDistGtr);
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int e = 0; e < 8; ++e) s.Hit(b0 + e * 0.5, kHat, 45);
    // Two bars of dotted quarters: 0, 1.5, 3, 4.5, 6, then 7 to close the phrase.
    const std::vector<double> accents = bar % 2 ? std::vector<double>{0.5, 2.0, 3.0} : std::vector<double>{0.0, 1.5, 3.0};
    for (double k : accents) {
      s.Hit(b0 + k, kKick, 115);
      s.Note(0, b0 + k, 0.6, c.bass, 105);
      s.Chord(1, b0 + k, 0.6, {c.bass + 12, c.bass + 19, c.bass + 24}, 90);
    }
    s.Hit(b0 + 2, kSnare, 110);
  }
}

// Twelve triplet hats per bar, louder on each beat and its last triplet, soft ghost snares, snare
// on beat 3, kicks on 1 and on the last triplets of beats 2 and 4.
void HalfTimeShuffle(SongSlot& s, int bars) {
  s.Program(0, kFingerBass);
  s.Program(1, kEPiano);
  const double third = 1.0 / 3;
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = bar * 4.0;
    const TChord c = s.ChordOfBar(bar);
    for (int t = 0; t < 12; ++t) {
      s.Hit(b0 + t * third, kHat, t % 3 == 0 ? 75 : (t % 3 == 2 ? 60 : 35));
      // Ghost notes on the middle triplets, away from the backbeat.
      if (t % 3 == 1 && t != 7) s.Hit(b0 + t * third, kSnare, 30);
    }
    s.Hit(b0, kKick, 110);
    s.Hit(b0 + 1 + 2 * third, kKick, 95);
    s.Hit(b0 + 2, kSnare, 120);
    s.Hit(b0 + 3 + 2 * third, kKick, 80);
    s.Note(0, b0, 1.5, c.bass, 100);
    s.Note(0, b0 + 1 + 2 * third, 1.2, c.bass + 7, 90);
    s.Note(0, b0 + 3 + 2 * third, 0.3, c.bass + 12, 80);
    s.Chord(1, b0, 3.9, c.triad, 55);
  }
}

}  // namespace

// Built once on first call; each entry sets only name, style and tempo and leaves the later fields
// at their defaults.
const std::vector<TPiece>& AllPieces() {
  static const std::vector<TPiece> pieces = {
      {"ballad-62", TStyle::Ballad, 62},      {"ballad-68", TStyle::Ballad, 68},
      {"ballad-74", TStyle::Ballad, 74},      {"ballad-80", TStyle::Ballad, 80},
      {"slowpiano-60", TStyle::SlowPiano, 60}, {"slowpiano-72", TStyle::SlowPiano, 72},
      {"reggae-76", TStyle::Reggae, 76},      {"reggae-88", TStyle::Reggae, 88},
      {"swing-96", TStyle::Swing, 96},        {"swing-132", TStyle::Swing, 132},
      {"swing-176", TStyle::Swing, 176},      {"waltz-90", TStyle::Waltz, 90},
      {"waltz-138", TStyle::Waltz, 138},      {"waltz-168", TStyle::Waltz, 168},
      {"rock-84", TStyle::Rock, 84},          {"rock-100", TStyle::Rock, 100},
      {"rock-118", TStyle::Rock, 118},        {"rock-142", TStyle::Rock, 142},
      {"funk-92", TStyle::Funk, 92},          {"funk-104", TStyle::Funk, 104},
      {"funk-116", TStyle::Funk, 116},        {"shuffle-78", TStyle::Shuffle, 78},
      {"shuffle-112", TStyle::Shuffle, 112},  {"shuffle-150", TStyle::Shuffle, 150},
      {"bossa-126", TStyle::Bossa, 126},      {"bossa-144", TStyle::Bossa, 144},
      {"disco-120", TStyle::Disco, 120},      {"disco-128", TStyle::Disco, 128},
      {"disco-136", TStyle::Disco, 136},      {"breakbeat-164", TStyle::Breakbeat, 164},
      {"breakbeat-174", TStyle::Breakbeat, 174}, {"breakbeat-186", TStyle::Breakbeat, 186},
      {"punk-158", TStyle::Punk, 158},        {"punk-172", TStyle::Punk, 172},
      {"punk-188", TStyle::Punk, 188},        {"punk-200", TStyle::Punk, 200},
      {"popballad-60", TStyle::PopBallad, 60}, {"popballad-64", TStyle::PopBallad, 64},
      {"popballad-70", TStyle::PopBallad, 70}, {"soulballad-62", TStyle::SoulBallad, 62},
      {"soulballad-68", TStyle::SoulBallad, 68}, {"halftime-136", TStyle::HalfTime, 136},
      {"halftime-148", TStyle::HalfTime, 148}, {"halftime-160", TStyle::HalfTime, 160},
      {"waltz-184", TStyle::Waltz, 184},      {"waltz-196", TStyle::Waltz, 196},
      {"waltz-210", TStyle::Waltz, 210},      {"dotted-96", TStyle::DottedHalfTime, 96},
      {"dotted-120", TStyle::DottedHalfTime, 120}, {"dotted-144", TStyle::DottedHalfTime, 144},
      {"htshuffle-84", TStyle::HalfTimeShuffle, 84}, {"htshuffle-96", TStyle::HalfTimeShuffle, 96},
      {"htshuffle-108", TStyle::HalfTimeShuffle, 108},
  };
  return pieces;
}

const std::vector<TPiece>& KeyPieces() {
  // 48 pieces: major and minor, two variants each, in all twelve keys; the lambda runs once.
  static const std::vector<TPiece> pieces = [] {
    static const char* const majorNames[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    static const char* const minorNames[12] = {"Cm", "C#m", "Dm", "Ebm", "Em", "Fm",
                                               "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"};
    static const std::pair<TStyle, const char*> styles[12] = {
        {TStyle::Rock, "rock"},   {TStyle::Ballad, "ballad"},   {TStyle::Funk, "funk"},
        {TStyle::Waltz, "waltz"}, {TStyle::Swing, "swing"},     {TStyle::SlowPiano, "slowpiano"},
        {TStyle::Disco, "disco"}, {TStyle::Bossa, "bossa"},     {TStyle::Shuffle, "shuffle"},
        {TStyle::Punk, "punk"},   {TStyle::Reggae, "reggae"},   {TStyle::Breakbeat, "breakbeat"}};
    static const double tempos[12] = {112, 70, 100, 138, 132, 66, 124, 130, 108, 170, 84, 168};
    // Owns the strings the pieces' name pointers refer to, and is static so they stay valid after
    // the lambda returns.
    static std::vector<std::string> names;
    std::vector<TPiece> out;
    names.reserve(48);
    int n = 0;
    for (int minor = 0; minor < 2; ++minor)
      for (int variant = 0; variant < 2; ++variant)
        for (int tonic = 0; tonic < 12; ++tonic, ++n) {
          // Since 5 and 12 share no factor, the twelve tonics of one mode and variant get twelve
          // different styles; tonic 1, variant 0, major gives index 5, slowpiano-Db-a.
          const auto& st = styles[size_t((tonic * 5 + variant * 7 + minor * 3) % 12)];
          names.push_back(std::string(st.second) + "-" + (minor ? minorNames[tonic] : majorNames[tonic]) +
                          (variant ? "-b" : "-a"));
          // Tempo is looked up by the chosen style's index, so a style has the same tempo in every
          // key; the name is set below.
          out.push_back({nullptr, st.first, tempos[size_t(&st - styles)], tonic, minor != 0, variant});
        }
    // Pointers are taken only after the last push, so no growth of names can move the strings they
    // point at.
    for (size_t i = 0; i < out.size(); ++i) out[i].name = names[i].c_str();
    return out;
  }();
  return pieces;
}

std::vector<uint8_t> WriteMidi(const TPiece& piece, double seconds, uint32_t seed) {
  // Tonics above 6 shift down instead of up: tonic 9 shifts by -3, keeping every shift in -5..6.
  SongSlot song(piece.bpm, seed, ProgressionOf(piece), piece.tonic > 6 ? piece.tonic - 12 : piece.tonic);
  const int beatsPerBar = piece.style == TStyle::Waltz ? 3 : 4;
  // Bars needed to cover the seconds, rounded up and at least one: 30 s at 118 BPM is 59 beats,
  // 14.75 bars, so 15.
  const int bars = std::max(1, int(std::ceil(seconds * piece.bpm / 60.0 / beatsPerBar)));
  switch (piece.style) {
    case TStyle::Rock: Rock(song, bars); break;
    case TStyle::Funk: Funk(song, bars); break;
    case TStyle::Swing: Swing(song, bars); break;
    case TStyle::Ballad: Ballad(song, bars); break;
    case TStyle::SlowPiano: SlowPiano(song, bars); break;
    case TStyle::Waltz: Waltz(song, bars); break;
    case TStyle::Punk: Punk(song, bars); break;
    case TStyle::Breakbeat: Breakbeat(song, bars); break;
    case TStyle::Disco: Disco(song, bars); break;
    case TStyle::Shuffle: Shuffle(song, bars); break;
    case TStyle::Bossa: Bossa(song, bars); break;
    case TStyle::Reggae: Reggae(song, bars); break;
    case TStyle::PopBallad: PopBallad(song, bars); break;
    case TStyle::SoulBallad: SoulBallad(song, bars); break;
    case TStyle::HalfTime: HalfTime(song, bars); break;
    case TStyle::DottedHalfTime: DottedHalfTime(song, bars); break;
    case TStyle::HalfTimeShuffle: HalfTimeShuffle(song, bars); break;
  }
  return song.Bytes();
}

// Writes the MIDI file, then renders it with fluidsynth at the given sample rate, waiting for it
// to finish.
void Render(const TPiece& piece, double seconds, const QString& midiPath, const QString& wavPath, int rate) {
  const std::vector<uint8_t> midi = WriteMidi(piece, seconds);
  QFile f(midiPath);
  // Throws if the file cannot be opened or not all of the song's bytes are written.
  if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(midi.data()), qint64(midi.size())) !=
                                           qint64(midi.size()))
    throw std::runtime_error("cannot write " + midiPath.toStdString());
  f.close();
  QProcess p;
  // No MIDI input and no shell, quiet, gain 0.6, fast rendering into wavPath, using a fixed
  // soundfont path that must exist.
  p.start("fluidsynth", {"-ni", "-q", "-g", "0.6", "-F", wavPath, "-r", QString::number(rate),
                         "/usr/share/sounds/sf2/FluidR3_GM.sf2", midiPath});
  // Waits at most 300000 ms; a timeout, a crash, a non-zero exit code or a missing WAV all throw,
  // quoting fluidsynth's standard error.
  if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 ||
      !QFile::exists(wavPath))
    throw std::runtime_error("fluidsynth failed for " + midiPath.toStdString() + ": " +
                             p.readAllStandardError().toStdString());
}

}  // namespace bpmpieces
