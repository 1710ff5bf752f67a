#pragma once
// Choosing the tempo octave of a beat track.
//
// A beat tracker locks onto a steady pulse, but which level of the metre it
// locks onto is ambiguous: a slow ballad with running eighths is tracked at
// twice its tempo, a fast piece whose snare falls between the kicks at half.
// ChooseTempoOctave decides from the onset strength function itself whether
// the tracked pulse, half of it or twice it is the beat.
// Pure functions of their input; any thread.

#include <vector>

struct TTempoEvidence {
  double tempo = 0;       // tracked tempo in BPM
  double alternation = 1; // weaker / stronger of the two alternating beat phases (1: even)
  double midpoints = 0;   // onset strength half-way between beats / at beats
};

// Measures, on the onset strength function df (one value per step frames at
// rate Hz), how strong the onsets are at the tracked beats (beat positions
// in df steps), at every other beat and half-way between beats.
TTempoEvidence MeasureTempoEvidence(const std::vector<double>& df, const std::vector<double>& beats,
                                    double tempo);

struct TBPM2;
// Runs the beat tracker over everything written to b and measures the
// evidence above; tempo 0 when there is too little audio.
TTempoEvidence TrackTempo(TBPM2* b);

// The tempo to report: the tracked one, its half or its double, within
// [low, high] BPM where possible.
double ChooseTempoOctave(const TTempoEvidence& e, double low, double high);
