// BPM analysis: an onset detection function computed as blocks arrive, and at
// the end a tempo track over the whole function. This file is the only one
// that includes the beat tracker's header (it opens namespace std globally).

#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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
  double mean = 0;
  for (double v : df) mean += v;
  mean /= double(n);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = df[i] - mean;
  std::vector<double> acf(maxLag + 1);
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = 0; i + lag < n; ++i) sum += x[i] * x[i + lag];
    acf[lag] = sum / double(n - lag);
  }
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

TempoEvidence TrackTempo(BeatTrackState* b) {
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
  TempoEvidence e = MeasureTempoEvidence(df, {tail(b->low), tail(b->mid), tail(b->high)}, beats, tempo);
  e.periodicity = MeasurePeriodicity(df, 60.0 / (tempo * stepSeconds));
  return e;
}

float BPM2_value(BeatTrackState* b, float high, float low) {
  if (!b) return 0.0f;
  if (low > high) std::swap(low, high);
  const TempoEvidence evidence = TrackTempo(b);
  if (!(evidence.tempo > 0)) return 0.0f;
  return float(ChooseTempoOctave(evidence, low, high));
}

int DeleteBPM2(BeatTrackState* b) {
  delete b;
  return 0;
}

}  // namespace corvella
