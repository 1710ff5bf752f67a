#include "dsp/tempooctave.h"

#include <algorithm>
#include <cmath>

namespace corvella {

namespace {

// The octave rule's thresholds, chosen on the rendered piece set of the
// accuracy benchmark (bench/dsp), where each separates the cases widely.
constexpr double kPercussiveShare = 0.10;  // flux share above 4 kHz of music with drums (0.16..0.55; none: <0.07)
constexpr double kEmptyPhase = 0.25;       // alternation when every other beat is empty (0.11..0.21; others >= 0.35)
constexpr double kWeakPhase = 0.41;        // every other beat clearly weaker (slow ballads with drums 0.37; funk >= 0.43)
constexpr double kWeakMidpoints = 0.30;    // half-way strength of such a pulse (0.21..0.22; disco 0.40, half-time 0.35)
constexpr double kBackbeatSwap = 0.30;     // kick/snare turn-taking that marks a backbeat (0.33..0.51)
constexpr double kNoBackbeat = 0.10;       // below this the tracked beats show no backbeat
constexpr double kEvenMidpoints = 0.75;    // half-way strength as high as the beats'
constexpr double kQuietCentre = 80.0;      // BPM at the centre of tempi of music without drums
constexpr double kEvenBeats = 0.80;        // alternation of a pulse of equal onsets (metronome >= 0.89; ballads <= 0.66)
constexpr double kPureGrid = 0.93;         // on-grid share with no onsets off the pulse (metronomes >= 0.98; pieces <= 0.88)
constexpr double kEmptyMidpoints = 0.25;   // half-way strength of a pulse with nothing between (metronome 0; ballads 0.69)

// Onset strength near position x (in steps): the peak within +-2 steps, as the
// tracked beats sit on the step grid and onsets smear over neighbouring steps.
double StrengthAt(const std::vector<double>& df, double x) {
  const long c = std::lround(x);
  double best = 0;
  for (long i = c - 2; i <= c + 2; ++i) {
    if (i >= 0 && i < long(df.size())) best = std::max(best, df[size_t(i)]);
  }
  return best;
}

}  // namespace

namespace {

// Mean strength of f at the positions.
double MeanAt(const std::vector<double>& f, const std::vector<double>& at) {
  if (at.empty()) return 0;
  double sum = 0;
  for (double x : at) sum += StrengthAt(f, x);
  return sum / double(at.size());
}

// How completely two bands take turns between position sets a and b: the
// low band stronger at one, the high band at the other. Each band's
// contrast is (a - b) / (a + b); the swap is the opposing part of the two.
double Swap(const BandFlux& bands, const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> hi(bands.mid.size());
  for (size_t i = 0; i < hi.size(); ++i) hi[i] = bands.mid[i] + bands.high[i];
  const double la = MeanAt(bands.low, a), lb = MeanAt(bands.low, b);
  const double ha = MeanAt(hi, a), hb = MeanAt(hi, b);
  const double cl = la + lb > 0 ? (la - lb) / (la + lb) : 0, ch = ha + hb > 0 ? (ha - hb) / (ha + hb) : 0;
  return cl * ch < 0 ? std::min(std::fabs(cl), std::fabs(ch)) : 0.0;
}

// Share of df from the first to the last beat that belongs to the events at
// the beats and half-way between them: from 4 steps before each such point
// (a frame reaches ahead of its step, and a tracked beat may sit a step off)
// to a fifth of a beat after it, so that a note's decay and end count with
// its onset.
double OnGridShare(const std::vector<double>& df, const std::vector<double>& beats) {
  const long first = std::max(0L, std::lround(beats.front()) - 4);
  const long last = std::min(long(df.size()) - 1, std::lround(beats.back()) + 2);
  if (last < first) return 0;
  std::vector<bool> near(size_t(last - first + 1), false);
  const auto mark = [&](double x, double beat) {
    const long c = std::lround(x);
    const long after = std::max(3L, std::lround(beat / 5));
    for (long i = std::max(first, c - 4); i <= std::min(last, c + after); ++i) near[size_t(i - first)] = true;
  };
  for (size_t i = 0; i + 1 < beats.size(); ++i) {
    const double beat = beats[i + 1] - beats[i];
    mark(beats[i], beat);
    mark(beats[i] + 0.5 * beat, beat);
  }
  mark(beats.back(), 0);
  double all = 0, on = 0;
  for (long i = first; i <= last; ++i) {
    all += df[size_t(i)];
    if (near[size_t(i - first)]) on += df[size_t(i)];
  }
  return all > 0 ? on / all : 0.0;
}

}  // namespace

std::vector<double> OnsetAutocorrelation(const std::vector<double>& df, size_t maxLag) {
  const size_t n = df.size();
  std::vector<double> acf(maxLag + 1);
  if (n == 0) return acf;
  double mean = 0;
  for (double v : df) mean += v;
  mean /= double(n);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = df[i] - mean;
  for (size_t lag = 0; lag <= maxLag && lag < n; ++lag) {
    double sum = 0;
    for (size_t i = 0; i + lag < n; ++i) sum += x[i] * x[i + lag];
    acf[lag] = sum / double(n - lag);
  }
  return acf;
}

std::array<double, 5> MeasurePeriodicity(const std::vector<double>& df, double period) {
  std::array<double, 5> out{};
  constexpr int kMultiples = 4;
  const size_t n = df.size();
  // The longest lag: four periods of the slowest level.
  const size_t maxLag = size_t(std::ceil(period / kLevels[0] * kMultiples)) + 2;
  if (!(period >= 2) || maxLag * 2 >= n) return out;
  const std::vector<double> acf = OnsetAutocorrelation(df, maxLag);
  if (!(acf[0] > 0)) return out;
  // The peak within a step of the lag: periods are not whole steps, and
  // onsets smear over neighbouring steps.
  const auto at = [&](double lag) {
    const long c = std::lround(lag);
    double best = -1e300;
    for (long i = std::max(1L, c - 1); i <= std::min(long(maxLag), c + 1); ++i) best = std::max(best, acf[size_t(i)]);
    return best / acf[0];
  };
  for (size_t l = 0; l < kLevels.size(); ++l) {
    double sum = 0;
    for (int k = 1; k <= kMultiples; ++k) sum += at(period / kLevels[l] * k);
    out[l] = sum / kMultiples;
  }
  return out;
}

TempoEvidence MeasureTempoEvidence(const std::vector<double>& df, const BandFlux& bands,
                                    const std::vector<double>& beats, double tempo) {
  TempoEvidence e;
  e.tempo = tempo;
  if (beats.size() < 4) return e;
  double phase[2] = {0, 0};
  double onBeat = 0, between = 0;
  for (size_t i = 0; i < beats.size(); ++i) {
    const double s = StrengthAt(df, beats[i]);
    phase[i % 2] += s;
    onBeat += s;
    if (i + 1 < beats.size()) between += StrengthAt(df, 0.5 * (beats[i] + beats[i + 1]));
  }
  const double hi = std::max(phase[0], phase[1]);
  e.alternation = hi > 0 ? std::min(phase[0], phase[1]) / hi : 1.0;
  onBeat /= double(beats.size());
  between /= double(beats.size() - 1);
  e.midpoints = onBeat > 0 ? between / onBeat : 0.0;
  e.onGrid = OnGridShare(df, beats);

  double total = 0, high = 0;
  for (size_t i = 0; i < bands.low.size(); ++i) {
    total += bands.low[i] + bands.mid[i] + bands.high[i];
    high += bands.high[i];
  }
  e.percussive = total > 0 ? high / total : 0.0;
  std::vector<double> even, odd, mids;
  for (size_t i = 0; i < beats.size(); ++i) {
    (i % 2 ? odd : even).push_back(beats[i]);
    if (i + 1 < beats.size()) mids.push_back(0.5 * (beats[i] + beats[i + 1]));
  }
  e.beatSwap = Swap(bands, even, odd);
  e.midSwap = Swap(bands, beats, mids);
  double sum = 0, sq = 0;
  for (size_t i = 1; i < beats.size(); ++i) {
    const double d = beats[i] - beats[i - 1];
    sum += d;
    sq += d * d;
  }
  const double m = sum / double(beats.size() - 1);
  e.ibiSpread = m > 0 ? std::sqrt(std::max(0.0, sq / double(beats.size() - 1) - m * m)) / m : 0.0;
  return e;
}

namespace {

// Whether the onset function repeats at twice the tracked tempo at least as
// well as at the tracked tempo; true when the periodicity was not measured.
bool FasterPulseRepeats(const TempoEvidence& e) {
  const bool measured = std::any_of(e.periodicity.begin(), e.periodicity.end(), [](double v) { return v != 0; });
  return !measured || e.periodicity[4] >= e.periodicity[2];
}

}  // namespace

double ChooseTempoOctave(const TempoEvidence& e, double low, double high) {
  double t = e.tempo;
  const bool drums = e.percussive >= kPercussiveShare;
  // Equally strong onsets on every tracked beat and nothing between them (a
  // metronome, a plain click or tone track): the tracked pulse is the only
  // one in the signal. Half of it would be a beat with an onset as strong as
  // its own half-way, which is no slower beat at all.
  const bool directPulse = e.alternation >= kEvenBeats && e.midpoints < kEmptyMidpoints;
  if (e.alternation < kEmptyPhase && t / 2 >= low) {
    // Every other tracked beat is nearly empty: the beat is twice as long.
    t /= 2;
  } else if (drums && e.alternation < kWeakPhase && e.midpoints < kWeakMidpoints && e.beatSwap < kNoBackbeat &&
             t / 2 >= low) {
    // Drums whose tracked beats take turns strong and weak, with little
    // half-way and no kick/snare turn-taking between them (a slow ballad with
    // sixteenth hi-hats, tracked on its eighths): the weak beats subdivide
    // a beat twice as long. A backbeat between the tracked beats (rock,
    // shuffle) or strong half-way onsets (disco's open hi-hats) mark the
    // tracked pulse as the beat itself.
    t /= 2;
  } else if (e.midSwap >= kBackbeatSwap && e.midSwap > 2 * e.beatSwap && 2 * t <= high) {
    // Kick and snare take turns between the beats and the points half-way:
    // the backbeat, and so the beat, runs twice as fast as tracked.
    t *= 2;
  } else if (drums && e.midpoints >= kEvenMidpoints && e.beatSwap < kNoBackbeat && 2 * t <= high &&
             FasterPulseRepeats(e)) {
    // Drums without a backbeat whose half-way points are about as strong as
    // the beats (a fast ride pattern): the half-way points are beats too,
    // provided the onsets repeat at the faster period at least as well as at
    // the tracked one. Where they do not, the half-way onsets are fills of
    // a slower beat, and doubling would make the reading depend on whether
    // the double still fits under the top of the range.
    t *= 2;
  } else if (e.onGrid >= kPureGrid && e.alternation >= kEvenBeats && e.midpoints >= kEvenBeats) {
    // Every onset in the signal falls on the beats or half-way between them,
    // all about equally strong (a fast metronome tracked at half): the
    // half-way points are beats of the same pulse. Above the range the
    // tracked pulse is that pulse folded once, so it stays.
    if (2 * t <= high) t *= 2;
  } else if (!drums && !directPulse && t > kQuietCentre * std::sqrt(2.0) && t / 2 >= low) {
    // Without drums the pulse people count is slower: of the two readings,
    // take the one nearer to the centre of tempi for such music.
    t /= 2;
  }
  while (t > high && t / 2 >= low) t /= 2;
  while (t < low && t * 2 <= high) t *= 2;
  return t;
}

}  // namespace corvella
