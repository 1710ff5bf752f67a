// BPM analysis: an onset detection function computed as blocks arrive, and at
// the end a tempo track over the whole function. This file is the only one
// that includes the beat tracker's header (it opens namespace std globally).

#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/beatgrid.h"
#include "dsp/timestretcher.h"
#include "dsp/onsetfunction.h"
#include "dsp/tempooctave.h"

namespace corvella {

namespace {

// The tracker's comb filters assume about 86 detection values per second
// (512-frame steps at 44.1 kHz); the step follows the rate to keep that.
constexpr double kStepsPerSecond = 86.0;
// The tracker's tempo windows span 512 detection values (about 6 s); below
// about 7.5 s of audio it has nothing reliable to say.
constexpr double kMinSeconds = 7.5;
// The first values describe the jump from silence into the file, not music.
constexpr size_t kSkipLeading = 2;
// The fine level envelope that places each beat on its onset: one value per
// kEnvHop frames (0.36 ms at 44.1 kHz), the mean power in hundredths of a dB
// above kEnvFloorDb, two bytes a value.
constexpr int kEnvHop = 16;
constexpr double kEnvFloorDb = -120.0;
// A rise in level smaller than this is no onset.
constexpr double kMinRiseDb = 3.0;
// A rise at the far end of the search counts this much less than one at the
// tracked beat.
constexpr double kFarPenaltyDb = 6.0;

unsigned NextPowerOfTwo(unsigned v) {
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}

// The tempo from the beat positions: the mean of the intervals close to their
// median. The beats sit on the step grid, so single intervals are quantised
// to whole steps; their mean recovers the fraction between.
double TempoFromBeats(const std::vector<double>& beats, double stepSeconds) {
  if (beats.size() < 3) return 0.0;
  std::vector<double> ibi;
  ibi.reserve(beats.size() - 1);
  for (size_t i = 1; i < beats.size(); ++i) ibi.push_back(beats[i] - beats[i - 1]);
  std::vector<double> sorted = ibi;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (median <= 0) return 0.0;
  double sum = 0;
  int n = 0;
  for (double d : ibi) {
    if (std::fabs(d - median) <= 0.1 * median + 1.0) {
      sum += d;
      ++n;
    }
  }
  const double period = n ? sum / n : median;
  return 60.0 / (period * stepSeconds);
}

// Sharpens a beat period (in steps) on the detection function itself: the
// period within +-2 % whose multiples 1..8 collect the most autocorrelation.
// Eight periods' worth of lag pins the period down to a small fraction of a
// step, where single beat intervals are whole steps.
double RefinePeriod(const std::vector<double>& df, double period) {
  constexpr int kMultiples = 8;
  const size_t n = df.size();
  const size_t maxLag = size_t(std::ceil(period * 1.02 * kMultiples)) + 2;
  if (period < 2 || maxLag * 2 >= n) return period;
  const std::vector<double> acf = OnsetAutocorrelation(df, maxLag);
  const auto at = [&](double lag) {
    const size_t i = size_t(lag);
    const double f = lag - double(i);
    return acf[i] * (1 - f) + acf[i + 1] * f;
  };
  double best = period, bestScore = -1e300;
  for (int step = -200; step <= 200; ++step) {
    const double p = period * (1.0 + 0.0001 * step);
    double score = 0;
    for (int k = 1; k <= kMultiples; ++k) score += at(p * k);
    if (score > bestScore) {
      bestScore = score;
      best = p;
    }
  }
  return best;
}

}  // namespace

struct BeatTrackState {
  int channels = 0;
  int rate = 0;
  unsigned step = 0;
  unsigned frameLength = 0;
  std::unique_ptr<OnsetFunction> detector;
  std::vector<double> mono;  // downmixed audio not yet consumed; frameLength + one block at most
  size_t monoStart = 0;      // first unconsumed value of mono
  std::vector<double> df;    // one value per step
  // Positive spectral flux per step in three bands: below 150 Hz (kick,
  // bass), 150 Hz to 4 kHz (snare body, instruments), above 4 kHz (snare
  // noise, cymbals). They tell the octave rule what kind of onsets make up
  // the pulse.
  std::vector<double> previous;
  std::vector<double> rise;  // scratch: the positive rise of every bin
  std::vector<double> low, mid, high;
  size_t lowEnd = 0, midEnd = 0;
  std::vector<uint16_t> envelope;  // see kEnvHop
  double hopPower = 0;
  int hopFill = 0;
};

BeatTrackState* NewBPM2(int channels, int rate) {
  if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000) return nullptr;
  auto b = std::make_unique<BeatTrackState>();
  b->channels = channels;
  b->rate = rate;
  b->step = unsigned(std::lround(rate / kStepsPerSecond));
  b->frameLength = NextPowerOfTwo(b->step * 2);
  b->detector = std::make_unique<OnsetFunction>(b->frameLength);
  b->previous.assign(b->frameLength / 2, 0.0);
  b->rise.assign(b->frameLength / 2, 0.0);
  const double binHz = double(rate) / b->frameLength;
  b->lowEnd = size_t(150.0 / binHz) + 1;
  b->midEnd = std::min(b->previous.size(), size_t(4000.0 / binHz) + 1);
  return b.release();
}

void BPM2_write(BeatTrackState* b, const float* buffer, int frames) {
  if (!b || !buffer || frames <= 0) return;
  const int ch = b->channels;
  const double scale = 1.0 / ch;
  // Compact the consumed part away before growing; the vector then never
  // holds more than one frame length plus the block being written.
  b->mono.erase(b->mono.begin(), b->mono.begin() + long(b->monoStart));
  b->monoStart = 0;
  const size_t kept = b->mono.size();
  b->mono.resize(kept + size_t(frames));
  double* const mono = b->mono.data() + kept;
  if (ch == 2) {
    for (int i = 0; i < frames; ++i) mono[i] = (double(buffer[2 * i]) + double(buffer[2 * i + 1])) * scale;
  } else {
    for (int i = 0; i < frames; ++i) {
      double sum = 0;
      for (int c = 0; c < ch; ++c) sum += buffer[size_t(i) * ch + c];
      mono[i] = sum * scale;
    }
  }
  for (int i = 0; i < frames; ++i) {
    b->hopPower += mono[i] * mono[i];
    if (++b->hopFill == kEnvHop) {
      const double db = std::clamp(10.0 * std::log10(b->hopPower / kEnvHop + 1e-13), kEnvFloorDb, 30.0);
      b->envelope.push_back(uint16_t(std::lround((db - kEnvFloorDb) * 100.0)));
      b->hopPower = 0;
      b->hopFill = 0;
    }
  }
  const size_t bins = b->previous.size();
  std::vector<double>& rise = b->rise;
  while (b->mono.size() - b->monoStart >= b->frameLength) {
    b->df.push_back(b->detector->Process(b->mono.data() + b->monoStart));
    const double* mag = b->detector->Magnitudes().data();
    double* prev = b->previous.data();
    for (size_t k = 0; k < bins; ++k) {
      const double r = mag[k] - prev[k];
      rise[k] = r > 0 ? r : 0.0;
      prev[k] = mag[k];
    }
    b->low.push_back(SumOf(rise.data() + 1, b->lowEnd - 1));
    b->mid.push_back(SumOf(rise.data() + b->lowEnd, b->midEnd - b->lowEnd));
    b->high.push_back(SumOf(rise.data() + b->midEnd, bins - b->midEnd));
    b->monoStart += b->step;
  }
}

TempoEvidence TrackTempo(BeatTrackState* b, std::vector<double>* trackedBeats) {
  if (!b) return {};
  const double stepSeconds = double(b->step) / b->rate;
  if (b->df.size() < kSkipLeading || double(b->df.size()) * stepSeconds < kMinSeconds) return {};

  std::vector<double> df(b->df.begin() + long(kSkipLeading), b->df.end());
  // Silence (or a constant signal) has no onsets and so no tempo.
  if (*std::max_element(df.begin(), df.end()) <= 1e-6) return {};
  TempoTrackV2 tracker(float(b->rate), b->step);
  std::vector<double> beatPeriod(df.size());
  std::vector<double> tempi;
  tracker.calculateBeatPeriod(df, beatPeriod, tempi, 120.0, false);
  std::vector<double> beats;
  tracker.calculateBeats(df, beatPeriod, beats);

  double tempo = TempoFromBeats(beats, stepSeconds);
  if (!(tempo > 0)) return {};
  tempo = 60.0 / (RefinePeriod(df, 60.0 / (tempo * stepSeconds)) * stepSeconds);
  const auto tail = [](const std::vector<double>& v) { return std::vector<double>(v.begin() + long(kSkipLeading), v.end()); };
  if (trackedBeats) *trackedBeats = beats;
  TempoEvidence e = MeasureTempoEvidence(df, {tail(b->low), tail(b->mid), tail(b->high)}, beats, tempo);
  e.periodicity = MeasurePeriodicity(df, 60.0 / (tempo * stepSeconds));
  return e;
}

namespace {

// The frame (of the analysed mono audio) within [centre - reach, centre +
// reach] where the level of the next few milliseconds rises most above that
// of the few before: the onset of the beat. Windows of 6 ms on either side
// smooth out the waveform's own swing in power (a low note's cycle is
// longer than one hop) while the step from before to after an onset is
// still found to the hop. centre itself when nothing there rises by
// kMinRiseDb.
int64_t PlaceOnOnset(const BeatTrackState& b, int64_t centre, int64_t reach) {
  const auto& env = b.envelope;
  constexpr long kWindow = 16;  // hops on either side (5.8 ms at 44.1 kHz)
  const long first = std::max(kWindow, long((centre - reach) / kEnvHop));
  const long last = std::min(long(env.size()) - kWindow, long((centre + reach) / kEnvHop));
  if (last < first) return centre;
  // Power back from the stored level, summed for the windows.
  std::vector<double> sum(size_t(last - first + 2 * kWindow + 1), 0.0);
  for (long k = first - kWindow; k < last + kWindow; ++k)
    sum[size_t(k - first + kWindow + 1)] =
        sum[size_t(k - first + kWindow)] + std::pow(10.0, (env[size_t(k)] / 100.0 + kEnvFloorDb) / 10.0);
  const auto power = [&](long from, long to) { return sum[size_t(to - first + kWindow)] - sum[size_t(from - first + kWindow)]; };
  long best = -1;
  double bestRise = kMinRiseDb;
  for (long k = first; k <= last; ++k) {
    const double rise = 10.0 * std::log10((power(k, k + kWindow) + 1e-12) / (power(k - kWindow, k) + 1e-12));
    // Of two rises alike, the one nearer the tracked beat.
    const double off = double(k * kEnvHop - centre) / double(std::max<int64_t>(1, reach));
    if (rise - kFarPenaltyDb * off * off > bestRise) {
      bestRise = rise - kFarPenaltyDb * off * off;
      best = k;
    }
  }
  if (best < 0) return centre;
  // The onset lies somewhere in the hop where the level rose: its middle.
  return int64_t(best) * kEnvHop + kEnvHop / 2;
}

// The strongest value of v within one step of position (in steps).
double AtBeat(const std::vector<double>& v, double position) {
  const long c = std::lround(position);
  double m = 0;
  for (long i = c - 1; i <= c + 1; ++i)
    if (i >= 0 && i < long(v.size())) m = std::max(m, v[size_t(i)]);
  return m;
}

// The beat grid at the reported tempo from the tracked beats (in steps of
// the detection function after the skipped leading values).
BeatGrid BuildGrid(const BeatTrackState& b, std::vector<double> beats, double tracked, double reported) {
  BeatGrid grid;
  if (beats.size() < 2 || !(tracked > 0) || !(reported > 0)) return grid;
  const auto tail = [](const std::vector<double>& v) {
    return std::vector<double>(v.begin() + long(std::min(kSkipLeading, v.size())), v.end());
  };
  const std::vector<double> df = tail(b.df), low = tail(b.low);
  // The reported octave: every other tracked beat (the stronger phase), or
  // a beat half-way between tracked ones.
  if (reported < tracked * 0.75) {
    double phase[2] = {0, 0};
    for (size_t i = 0; i < beats.size(); ++i) phase[i % 2] += AtBeat(df, beats[i]);
    std::vector<double> kept;
    for (size_t i = phase[0] >= phase[1] ? 0 : 1; i < beats.size(); i += 2) kept.push_back(beats[i]);
    beats = std::move(kept);
  } else if (reported > tracked * 1.5) {
    std::vector<double> doubled;
    for (size_t i = 0; i < beats.size(); ++i) {
      doubled.push_back(beats[i]);
      if (i + 1 < beats.size()) doubled.push_back((beats[i] + beats[i + 1]) / 2);
    }
    beats = std::move(doubled);
  }
  if (beats.size() < 2) return grid;
  // The tracker lets single beats wander by a few steps; each beat is first
  // set on the line through its neighbours (4 either side), then on the
  // onset nearest to that: the level rise within a fifth of a beat.
  std::vector<double> even(beats.size());
  for (size_t i = 0; i < beats.size(); ++i) {
    const size_t a = i >= 4 ? i - 4 : 0, z = std::min(beats.size() - 1, i + 4);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = double(z - a + 1);
    for (size_t k = a; k <= z; ++k) {
      sx += double(k);
      sy += beats[k];
      sxx += double(k) * double(k);
      sxy += double(k) * beats[k];
    }
    const double den = m * sxx - sx * sx;
    const double slope = den > 0 ? (m * sxy - sx * sy) / den : 0;
    even[i] = (sy - slope * sx) / m + slope * double(i);
  }
  // The detection value of step s describes the frame of frameLength
  // samples from (s + skipped) * step: its centre is where the onset was seen.
  const double period = 60.0 / reported * b.rate;
  const int64_t reach = int64_t(period / 5);
  grid.rate = b.rate;
  std::vector<double> kept;  // the tracked beats of the grid's beats, in steps
  int64_t firstOnset = -1, lastOnset = -1;
  for (size_t i = 0; i < even.size(); ++i) {
    const int64_t centre = std::llround((even[i] + double(kSkipLeading)) * b.step) + b.frameLength / 2;
    const int64_t at = PlaceOnOnset(b, centre, reach);
    if (!grid.beats.empty() && at <= grid.beats.back() + int64_t(period / 2)) continue;
    if (at != centre) {
      if (firstOnset < 0) firstOnset = int64_t(grid.beats.size());
      lastOnset = int64_t(grid.beats.size());
    }
    grid.beats.push_back(at);
    kept.push_back(beats[i]);
  }
  // The grid spans the music: beats carried on through silence before the
  // first onset and after the last are dropped.
  if (lastOnset < 0) return {};
  grid.beats = std::vector<int64_t>(grid.beats.begin() + firstOnset, grid.beats.begin() + lastOnset + 1);
  beats = std::vector<double>(kept.begin() + firstOnset, kept.begin() + lastOnset + 1);
  if (grid.beats.size() < 2) return {};
  // What the downbeats are told by: the low-band onsets at each beat, and
  // the first beat at least half as strong as the typical beat.
  const size_t n = grid.beats.size();
  std::vector<double> strength(n);
  grid.lows.resize(n);
  for (size_t i = 0; i < n; ++i) {
    strength[i] = AtBeat(df, beats[i]);
    grid.lows[i] = float(AtBeat(low, beats[i]));
  }
  std::vector<double> sorted = strength;
  std::nth_element(sorted.begin(), sorted.begin() + long(n / 2), sorted.end());
  const double median = sorted[n / 2];
  for (size_t i = 0; i < n; ++i)
    if (strength[i] >= 0.5 * median) {
      grid.firstStrong = int(i);
      break;
    }
  return grid;
}

}  // namespace

float BPM2_value(BeatTrackState* b, float high, float low, BeatGrid* grid) {
  if (grid) *grid = {};
  if (!b) return 0.0f;
  if (low > high) std::swap(low, high);
  std::vector<double> beats;
  const TempoEvidence evidence = TrackTempo(b, grid ? &beats : nullptr);
  if (!(evidence.tempo > 0)) return 0.0f;
  const double reported = ChooseTempoOctave(evidence, low, high);
  if (grid) *grid = BuildGrid(*b, std::move(beats), evidence.tempo, reported);
  return float(reported);
}

int DeleteBPM2(BeatTrackState* b) {
  delete b;
  return 0;
}

}  // namespace corvella
