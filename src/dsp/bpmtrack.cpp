// BPM analysis: an onset detection function computed as blocks arrive, and at
// the end a tempo track over the whole function. This file is the only one
// that includes the beat tracker's header (it opens namespace std globally).

#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/audiodsp.h"
#include "dsp/tempooctave.h"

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

}  // namespace

struct TBPM2 {
  int channels = 0;
  int rate = 0;
  unsigned step = 0;
  unsigned frameLength = 0;
  std::unique_ptr<DetectionFunction> detector;
  std::vector<double> mono;  // downmixed audio not yet consumed; frameLength + one block at most
  size_t monoStart = 0;      // first unconsumed value of mono
  std::vector<double> frame;
  std::vector<double> df;    // one value per step
};

TBPM2* NewBPM2(int channels, int rate) {
  if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000) return nullptr;
  auto b = std::make_unique<TBPM2>();
  b->channels = channels;
  b->rate = rate;
  b->step = unsigned(std::lround(rate / kStepsPerSecond));
  b->frameLength = NextPowerOfTwo(b->step * 2);
  DFConfig config{};
  config.stepSize = b->step;
  config.frameLength = b->frameLength;
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = -1;
  config.whiteningFloor = -1;
  b->detector = std::make_unique<DetectionFunction>(config);
  b->frame.resize(b->frameLength);
  return b.release();
}

void BPM2_write(TBPM2* b, const float* buffer, int frames) {
  if (!b || !buffer || frames <= 0) return;
  const int ch = b->channels;
  const double scale = 1.0 / ch;
  // Compact the consumed part away before growing; the vector then never
  // holds more than one frame length plus the block being written.
  b->mono.erase(b->mono.begin(), b->mono.begin() + long(b->monoStart));
  b->monoStart = 0;
  for (int i = 0; i < frames; ++i) {
    double sum = 0;
    for (int c = 0; c < ch; ++c) sum += buffer[size_t(i) * ch + c];
    b->mono.push_back(sum * scale);
  }
  while (b->mono.size() - b->monoStart >= b->frameLength) {
    std::copy_n(b->mono.begin() + long(b->monoStart), b->frameLength, b->frame.begin());
    b->df.push_back(b->detector->processTimeDomain(b->frame.data()));
    b->monoStart += b->step;
  }
}

TTempoEvidence TrackTempo(TBPM2* b) {
  if (!b) return {};
  const double stepSeconds = double(b->step) / b->rate;
  if (b->df.size() < kSkipLeading || double(b->df.size()) * stepSeconds < kMinSeconds) return {};

  std::vector<double> df(b->df.begin() + long(kSkipLeading), b->df.end());
  TempoTrackV2 tracker(float(b->rate), b->step);
  std::vector<double> beatPeriod(df.size());
  std::vector<double> tempi;
  tracker.calculateBeatPeriod(df, beatPeriod, tempi, 120.0, false);
  std::vector<double> beats;
  tracker.calculateBeats(df, beatPeriod, beats);

  const double tempo = TempoFromBeats(beats, stepSeconds);
  if (!(tempo > 0)) return {};
  return MeasureTempoEvidence(df, beats, tempo);
}

float BPM2_value(TBPM2* b, float high, float low) {
  if (!b) return 0.0f;
  if (low > high) std::swap(low, high);
  const TTempoEvidence evidence = TrackTempo(b);
  if (!(evidence.tempo > 0)) return 0.0f;
  return float(ChooseTempoOctave(evidence, low, high));
}

int DeleteBPM2(TBPM2* b) {
  delete b;
  return 0;
}
