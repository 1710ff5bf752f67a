#include "dsp/onsetfunction.h"

#include "dsp/cpudispatch.h"
#include "dsp/realfft.h"

#include <cfloat>
#include <cmath>

namespace corvella {

OnsetFunction::OnsetFunction(unsigned frameLength)
    : Length(frameLength), Fft(std::make_unique<RealFft>(frameLength)) {
  Window.resize(Length);
  for (unsigned i = 0; i < Length; ++i) Window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / Length);
  Windowed.resize(Length);
  const size_t bins = Length / 2 + 1;
  Re.resize(bins);
  Im.resize(bins);
  Mag.assign(bins, 0.0);
  Distance.assign(bins, 0.0);
  // Phases are taken about the frame's centre (bin k times (-1)^k), so that
  // the phase 0 assumed before the first frame and for a silent bin means
  // the same in every bin.
  Sign.resize(bins);
  for (size_t k = 0; k < bins; ++k) Sign[k] = (k & 1) ? -1.0 : 1.0;
  PrevMag.assign(bins, 0.0);
  U1Re.assign(bins, 1.0);
  U1Im.assign(bins, 0.0);
  U2Re.assign(bins, 1.0);
  U2Im.assign(bins, 0.0);
}

OnsetFunction::~OnsetFunction() = default;

namespace {

// One frame's bins: distances from the predictions into dist, and the
// histories moved on by one frame. Element-wise and branch-free, so that it
// runs on packed registers. Inlined into a baseline and an AVX2 build below.
[[gnu::always_inline]] inline void CompareBinsBody(size_t bins, const double* __restrict sign,
                                                   const double* __restrict re, const double* __restrict im,
                                                   double* __restrict dist, double* __restrict mag,
                                                   double* __restrict pm, double* __restrict u1r,
                                                   double* __restrict u1i, double* __restrict u2r,
                                                   double* __restrict u2i) {
  for (size_t k = 0; k < bins; ++k) {
    const double xr = sign[k] * re[k];
    const double xi = sign[k] * im[k];
    const double m = std::sqrt(xr * xr + xi * xi);
    // u1^2 * conj(u2), scaled by the previous magnitude.
    const double sr = u1r[k] * u1r[k] - u1i[k] * u1i[k];
    const double si = 2 * u1r[k] * u1i[k];
    const double pr = pm[k] * (sr * u2r[k] + si * u2i[k]);
    const double pi = pm[k] * (si * u2r[k] - sr * u2i[k]);
    const double dr = xr - pr;
    const double di = xi - pi;
    dist[k] = std::sqrt(dr * dr + di * di);
    // A silent bin (m == 0, so xr == xi == 0) gets the phasor 1. Adding the
    // smallest normal number keeps the divisor from 0 and leaves any audible
    // magnitude unchanged; a select around the division would keep the loop
    // from vectorising.
    const double inv = 1.0 / (m + DBL_MIN);
    u2r[k] = u1r[k];
    u2i[k] = u1i[k];
    u1r[k] = xr * inv + (m == 0 ? 1.0 : 0.0);
    u1i[k] = xi * inv;
    pm[k] = m;
    mag[k] = m;
  }
}

using BinComparer = void (*)(size_t, const double*, const double*, const double*, double*, double*, double*,
                              double*, double*, double*, double*);

void CompareBinsBaseline(size_t bins, const double* sign, const double* re, const double* im, double* dist,
                         double* mag, double* pm, double* u1r, double* u1i, double* u2r, double* u2i) {
  CompareBinsBody(bins, sign, re, im, dist, mag, pm, u1r, u1i, u2r, u2i);
}

[[gnu::target("avx2")]] void CompareBinsAvx2(size_t bins, const double* sign, const double* re,
                                             const double* im, double* dist, double* mag, double* pm,
                                             double* u1r, double* u1i, double* u2r, double* u2i) {
  CompareBinsBody(bins, sign, re, im, dist, mag, pm, u1r, u1i, u2r, u2i);
}

BinComparer CompareBins() {
  static const BinComparer chosen = ChooseAvx2<BinComparer>(CompareBinsAvx2, CompareBinsBaseline);
  return chosen;
}

}  // namespace

double OnsetFunction::Process(const double* frame) {
  for (unsigned i = 0; i < Length; ++i) Windowed[i] = frame[i] * Window[i];
  Fft->Forward(Windowed.data(), Re.data(), Im.data());
  const size_t bins = Mag.size();
  CompareBins()(bins, Sign.data(), Re.data(), Im.data(), Distance.data(), Mag.data(), PrevMag.data(),
              U1Re.data(), U1Im.data(), U2Re.data(), U2Im.data());
  return SumOf(Distance.data(), bins);
}

double SumOf(const double* v, size_t n) {
  // Four running sums: independent chains the compiler can pack.
  double s[4] = {0, 0, 0, 0};
  size_t k = 0;
  for (; k + 4 <= n; k += 4)
    for (size_t j = 0; j < 4; ++j) s[j] += v[k + j];
  for (; k < n; ++k) s[0] += v[k];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace corvella
