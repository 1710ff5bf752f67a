#pragma once
// The song's key from a whole pass over it.
//
// Two kinds of evidence are gathered block by block:
// - the library's key-mode detector (a 36-bins-per-octave chromagram over
//   C3..C7, correlated frame by frame with its chord profiles and median
//   filtered), whose frame keys are counted; it hears the audio through a
//   high-pass at 250 Hz, so that the bass at the chromagram's lower edge
//   does not tilt the profile by where a song's bass notes happen to lie;
// - a pitch-class profile of the whole song from the same chromagram
//   (weighted by the level of each frame, so quiet passages and silence
//   count little) and a bass profile of our own from a second chromagram over
//   C1..C3, where the tonic of most music sits more than any other note.
// The key is the one whose major or minor profile fits the song's profile
// best, with the bass profile deciding between keys that share their notes
// (a major key and its relative minor).
//
// Threads: one detector is used by one thread at a time.

#include <memory>
#include <vector>

#include "dsp/musickey.h"

namespace corvella {

class KeyDetector {
 public:
  // rate: the audio's sample rate in Hz (8000..192000).
  explicit KeyDetector(int rate);
  ~KeyDetector();
  KeyDetector(const KeyDetector&) = delete;
  KeyDetector& operator=(const KeyDetector&) = delete;

  // Adds frames of interleaved audio of channels channels.
  void Write(const float* interleaved, int frames, int channels);

  // The key of everything written so far; invalid when too little sounding
  // audio was written to tell (under about five seconds), when fewer than
  // three notes are heard (a tone), when the pitch-class profile is smooth
  // (noise) or when the notes fit no key at all (a click track).
  MusicKey Key() const;
  // The library detector's own answer: its most frequent frame key.
  MusicKey LibraryKey() const;

  // The evidence, for inspection: the level-weighted pitch-class profiles
  // (index 0 = C) of the chromagram and of the bass, each summing to 1 (all
  // zero before any sounding block).
  std::vector<double> TrebleProfile() const;
  std::vector<double> BassProfile() const;
  // The library's key strengths (24: C..B major, then C..B minor), averaged
  // over the sounding frames with their level as weight.
  std::vector<double> LibraryStrengths() const;

 private:
  struct Internals;
  std::unique_ptr<Internals> S;
};

// How much each kind of evidence counts in the score of a key.
struct KeyWeights {
  double Treble;   // fit of the song's pitch-class profile to the key's profile
  double Bass;     // fit of the bass profile to the key's profile
  double Library;  // the library's key strength
};
// The weights the detector uses.
KeyWeights DefaultKeyWeights();

// The scores of the 24 keys (index tonic for major, 12 + tonic for minor)
// from a treble and a bass profile (12 values each) and the library's 24 key
// strengths.
std::vector<double> KeyScores(const std::vector<double>& treble, const std::vector<double>& bass,
                              const std::vector<double>& library, const KeyWeights& weights);

}  // namespace corvella
