/*
 * Implements the measuring helpers. TVectorSource hands interleaved values to a TimeStretcher
 * through its pull callback, and RunStream drives that stretcher block by block, collecting the
 * output. FindClicks locates impulses in channel 0. Channel, Spectrum, PeakFrequency and
 * MagnitudeNear turn one channel into a Hann-windowed magnitude spectrum of n/2 + 1 bins and read
 * peaks from it, deriving the bin width from that bin count.
 */
#include "signaltools.h"

#include <dsp/transforms/FFT.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvella {}
using namespace corvella;

namespace signaltools {

int TVectorSource::Pull(float* buffer, int frames) {
  const size_t want = size_t(frames) * size_t(channels);
  // The count is in values, capped at what remains, so once the data is used up it copies nothing
  // and returns 0.
  const size_t n = std::min(want, data->size() - position);
  if (n) std::memcpy(buffer, data->data() + position, n * 4);
  position += n;
  return int(n);
}

std::vector<float> RunStream(const std::vector<float>& input, int channels, int blockFrames,
                             const std::function<void(TimeStretcher&, int64_t)>& beforeBlock,
                             const std::function<void(int64_t, int64_t)>& afterBlock) {
  TVectorSource src{&input, channels, 0};
  TimeStretcher t(channels, 44100);
  src.Feed(t);
  // Stays -1 until OnPosition is first called.
  int64_t reported = -1;
  t.OnPosition = [&reported](int64_t value) { reported = value; };
  std::vector<float> out;
  std::vector<float> block(size_t(blockFrames) * channels);
  for (;;) {
    if (beforeBlock) beforeBlock(t, int64_t(out.size()) / channels);
    const int n = t.Process(block.data(), blockFrames);
    out.insert(out.end(), block.begin(), block.begin() + long(n) * channels);
    if (afterBlock) afterBlock(int64_t(out.size()) / channels, reported);
    // A short block marks the end of the stream; it is appended before the loop stops, so an empty
    // source yields one zero-length block.
    if (n < blockFrames) break;
  }
  return out;
}

std::vector<int64_t> FindClicks(const std::vector<float>& x, int channels, int64_t minGap) {
  const int64_t frames = int64_t(x.size()) / channels;
  float peak = 0;
  for (int64_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(x[size_t(i * channels)]));
  std::vector<int64_t> clicks;
  // Starting at -minGap lets a click at frame 0 pass the gap test.
  int64_t last = -minGap;
  for (int64_t i = 0; i < frames; ++i) {
    // The threshold is a quarter of the whole channel's peak, and the gap is counted from the
    // triggering frame i, not from the chosen peak.
    if (std::fabs(x[size_t(i * channels)]) >= 0.25f * peak && i - last >= minGap) {
      // The click's centre: the largest sample within the next 5 ms.
      int64_t best = i;
      // 220 frames is about 5 ms at 44.1 kHz.
      for (int64_t j = i; j < std::min(frames, i + 220); ++j)
        if (std::fabs(x[size_t(j * channels)]) > std::fabs(x[size_t(best * channels)])) best = j;
      clicks.push_back(best);
      last = i;
    }
  }
  return clicks;
}

std::vector<double> Channel(const std::vector<float>& x, int channels, int channel) {
  std::vector<double> out(x.size() / size_t(channels));
  for (size_t i = 0; i < out.size(); ++i) out[i] = x[i * size_t(channels) + size_t(channel)];
  return out;
}

std::vector<double> Spectrum(const std::vector<double>& x, size_t from, size_t n) {
  std::vector<double> in(n), mag(n);
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    // Values past the end of x are zero-padded.
    in[i] = from + i < x.size() ? x[from + i] * w : 0.0;
  }
  FFTReal fft{int(n)};
  fft.forwardMagnitude(in.data(), mag.data());
  mag.resize(n / 2 + 1);
  return mag;
}

double PeakFrequency(const std::vector<double>& s, double rate, double lo, double hi) {
  // s.size() - 1 is n/2, so binHz is rate/n; for example, 65536 points at 44100 Hz give about 0.67
  // Hz per bin.
  const double binHz = rate / (2.0 * double(s.size() - 1));
  // Keeping a at least 1 and b at most size - 2 keeps best - 1 and best + 1 in range.
  const size_t a = std::max<size_t>(1, size_t(lo / binHz)), b = std::min(s.size() - 2, size_t(hi / binHz));
  size_t best = a;
  for (size_t i = a; i <= b; ++i)
    if (s[i] > s[best]) best = i;
  // Parabola through the log magnitudes of the peak bin and its neighbours.
  const double l = std::log(s[best - 1] + 1e-12), c = std::log(s[best] + 1e-12), r = std::log(s[best + 1] + 1e-12);
  const double denom = l - 2 * c + r;
  // The vertex offset, in bins, from best; a flat triple gives zero.
  const double offset = denom != 0 ? 0.5 * (l - r) / denom : 0.0;
  return (double(best) + offset) * binHz;
}

double MagnitudeNear(const std::vector<double>& s, double rate, double f, double width) {
  const double binHz = rate / (2.0 * double(s.size() - 1));
  const size_t a = size_t(std::max(1.0, (f - width) / binHz)), b = std::min(s.size() - 1, size_t((f + width) / binHz));
  double best = 0;
  for (size_t i = a; i <= b; ++i) best = std::max(best, s[i]);
  return best;
}

}  // namespace signaltools
