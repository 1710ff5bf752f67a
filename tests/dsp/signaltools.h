#pragma once
// Measuring helpers for the processor's tests and benchmarks: a pull source
// over a vector, a whole-stream run, click finding and spectral peaks.

#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/timestretcher.h"

namespace corvella {}
using namespace corvella;

namespace signaltools {

// A pull source over interleaved frames; counts the values it hands out.
struct TVectorSource {
  const std::vector<float>* data = nullptr;
  int channels = 1;
  size_t position = 0;  // values handed out
  int Pull(float* buffer, int frames);
  // Binds it as t's source.
  void Feed(TimeStretcher& t) {
    t.OnPull = [this](float* buffer, int frames) { return Pull(buffer, frames); };
  }
};

// Runs a whole stream through a new processor: before every block of
// blockFrames, beforeBlock(t, outputSoFar) may change ratios; afterBlock gets
// the output length and the last reported position. Returns the output.
std::vector<float> RunStream(const std::vector<float>& input, int channels, int blockFrames,
                             const std::function<void(TimeStretcher&, int64_t)>& beforeBlock = {},
                             const std::function<void(int64_t output, int64_t reported)>& afterBlock = {});

// Frames of channel 0 where clicks lie: the largest sample within 5 ms after
// the signal reaches a quarter of the strongest click, at least minGap frames after the previous one.
std::vector<int64_t> FindClicks(const std::vector<float>& x, int channels, int64_t minGap);

// One channel of an interleaved signal.
std::vector<double> Channel(const std::vector<float>& x, int channels, int channel);

// Magnitude spectrum of n values (a power of two) from `from`, Hann window.
std::vector<double> Spectrum(const std::vector<double>& x, size_t from, size_t n);
// The frequency of the strongest peak between lo and hi Hz, interpolated.
double PeakFrequency(const std::vector<double>& spectrum, double rate, double lo, double hi);
// The strongest magnitude within +-width Hz of f.
double MagnitudeNear(const std::vector<double>& spectrum, double rate, double f, double width);

}  // namespace signaltools
