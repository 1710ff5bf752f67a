// Our trigonometry-free onset function against the beat tracker library's own
// complex-domain detection function: the same values, frame by frame, on a
// signal with attacks, held and gliding tones, noise, and stretches of
// digital silence (where a bin has no phase).
#include <gtest/gtest.h>

#include <dsp/onsets/DetectionFunction.h>
#include <dsp/transforms/FFT.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/onsetfunction.h"
#include "dsp/realfft.h"

namespace corvella {}
using namespace corvella;

namespace {

// Sums a gliding tone, a steady 660 Hz tone and light noise, leaves samples between 1.0 and 1.5 s
// at zero, then adds decaying noise bursts on top every 0.37 s.
std::vector<double> TestSignal(size_t n, double rate) {
  std::vector<double> x(n, 0.0);
  std::mt19937 gen(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    // Skipping here also skips the phase step, so the glide resumes after the gap where it
    // stopped.
    if (t > 1.0 && t < 1.5) continue;  // silence
    const double glide = 220.0 * std::pow(2.0, t / 4.0);
    // The glide's frequency changes every sample, so its phase is accumulated sample by sample
    // rather than computed from t.
    phase += 2 * M_PI * glide / rate;
    x[i] = 0.3 * std::sin(phase) + 0.2 * std::sin(2 * M_PI * 660.0 * t) + 0.02 * noise(gen);
  }
  // Decaying noise bursts every 0.37 s.
  for (size_t start = size_t(0.1 * rate); start < n; start += size_t(0.37 * rate))
    for (size_t i = 0; i < size_t(0.05 * rate) && start + i < n; ++i)
      x[start + i] += 0.8 * std::exp(-double(i) / (0.01 * rate)) * noise(gen);
  return x;
}

TEST(RealFft, MatchesTheLibraryTransformAtEveryLength) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  // Powers of two from 8 to 4096, eleven lengths in all.
  for (unsigned n = 8; n <= 4096; n *= 2) {
    SCOPED_TRACE(n);
    std::vector<double> x(n), wantRe(n), wantIm(n), re(n / 2 + 1), im(n / 2 + 1);
    for (double& v : x) v = d(gen);
    FFTReal reference{int(n)};
    reference.forward(x.data(), wantRe.data(), wantIm.data());
    RealFft ours(n);
    ours.Forward(x.data(), re.data(), im.data());
    double worst = 0;
    for (unsigned k = 0; k <= n / 2; ++k)
      worst = std::max({worst, std::fabs(re[k] - wantRe[k]), std::fabs(im[k] - wantIm[k])});
    // Rounding error grows with the transform length, so the bound scales with n.
    EXPECT_LT(worst, 1e-12 * n);
  }
  // 1000 is not a power of two, and the constructor is expected to reject it.
  EXPECT_THROW(RealFft{1000}, std::invalid_argument);
}

TEST(OnsetFunction, MatchesTheLibraryComplexDomainFunction) {
  for (const unsigned step : {256u, 512u}) {
    SCOPED_TRACE(step);
    // Each frame is twice the step, so consecutive frames overlap by half.
    const unsigned length = step * 2;
    const std::vector<double> x = TestSignal(44100 * 3, 44100.0);
    DFConfig config{};
    config.stepSize = step;
    config.frameLength = length;
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1;
    config.whiteningFloor = -1;
    DetectionFunction reference(config);
    OnsetFunction ours(length);
    double largest = 0, worst = 0, worstMag = 0;
    int frames = 0;
    // Both functions see the same windows in the same order, since each may keep state from its
    // previous frame.
    for (size_t at = 0; at + length <= x.size(); at += step, ++frames) {
      const double want = reference.processTimeDomain(x.data() + at);
      const double got = ours.Process(x.data() + at);
      largest = std::max(largest, std::fabs(want));
      worst = std::max(worst, std::fabs(got - want));
      const double* refMag = reference.getSpectrumMagnitude();
      for (unsigned k = 0; k <= length / 2; ++k)
        worstMag = std::max(worstMag, std::fabs(ours.Magnitudes()[k] - refMag[k]));
    }
    // With step 512 the 3 s signal gives (132300 − 1024) / 512 + 1 = 257 frames; with step 256,
    // 513.
    ASSERT_GT(frames, 200);
    ASSERT_GT(largest, 1.0);
    // The bound is relative to the largest value, so it holds whatever the signal's scale.
    EXPECT_LT(worst, 1e-9 * largest);
    EXPECT_LT(worstMag, 1e-9 * largest);
  }
}

}  // namespace
