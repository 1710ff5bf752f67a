#pragma once
// Choosing the tempo octave of a beat track.
//
// A beat tracker locks onto a steady pulse, but which level of the metre it
// locks onto is ambiguous: a slow ballad with running eighths is tracked at
// twice its tempo, a fast piece whose snare falls between the kicks at half.
// ChooseTempoOctave decides from the onset strength function itself whether
// the tracked pulse, half of it or twice it is the beat.
// Pure functions of their input; any thread.

#include <array>
#include <cstddef>
#include <vector>

namespace corvella {

struct TempoEvidence {
  double tempo = 0;       // tracked tempo in BPM
  double alternation = 1; // weaker / stronger of the two alternating beat phases (1: even)
  double midpoints = 0;   // onset strength half-way between beats / at beats
  double percussive = 0;  // share of the spectral flux above 4 kHz
  // Share of the onset strength between the first and the last tracked beat
  // that lies at the beats or half-way between them (1: no other onsets).
  double onGrid = 0;
  // Kick/snare alternation: how far low-band and high-band onsets take
  // turns between the two phases of the tracked beats (beatSwap), and
  // between beats and the points half-way (midSwap); 0 none, 1 complete.
  double beatSwap = 0;
  double midSwap = 0;
  // Onset periodicity at the metrical levels around the tracked tempo: the
  // autocorrelation of the onset function (mean removed, divided by its
  // value at lag 0), averaged over the first four multiples of the period
  // of the tracked tempo times kLevels[i]. All 0 when not measured.
  std::array<double, 5> periodicity{};
  // Spread of the tracked beats' intervals: their standard deviation over
  // their mean (0 for a perfectly steady track).
  double ibiSpread = 0;
};

// The metrical levels, as factors of the tracked tempo, whose onset
// periodicity is measured.
inline constexpr std::array<double, 5> kLevels = {0.5, 2.0 / 3.0, 1.0, 1.5, 2.0};

// The periodicity of df at each level of the tracked period (in steps).
std::array<double, 5> MeasurePeriodicity(const std::vector<double>& df, double period);
// The autocorrelation of the onset function with its mean removed, at lags
// 0 .. maxLag, each lag's sum divided by the products it holds.
std::vector<double> OnsetAutocorrelation(const std::vector<double>& df, std::size_t maxLag);

// Spectral flux per detection step in three bands: low, middle, high.
struct BandFlux {
  std::vector<double> low, mid, high;
};

// Measures, on the onset strength function df (one value per step frames at
// rate Hz), how strong the onsets are at the tracked beats (beat positions
// in df steps), at every other beat and half-way between beats.
TempoEvidence MeasureTempoEvidence(const std::vector<double>& df, const BandFlux& bands,
                                    const std::vector<double>& beats, double tempo);

struct BeatTrackState;
// Runs the beat tracker over everything written to b and measures the
// evidence above; tempo 0 when there is too little audio. When
// trackedBeats is given it receives the tracked beat positions, in steps of
// the detection function (after the skipped leading values).
TempoEvidence TrackTempo(BeatTrackState* b, std::vector<double>* trackedBeats = nullptr);

// The tempo to report: the tracked one, its half or its double, within
// [low, high] BPM where possible.
double ChooseTempoOctave(const TempoEvidence& e, double low, double high);

}  // namespace corvella
