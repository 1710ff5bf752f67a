#include "dsp/realfft.h"

#include <cmath>
#include <stdexcept>

#include "dsp/cpudispatch.h"

namespace corvella {

RealFft::RealFft(unsigned n) : N(n), Half(n / 2) {
  if (n < 8 || (n & (n - 1)) != 0) throw std::invalid_argument("FFT length must be a power of two, at least 8");
  unsigned bits = 0;
  while ((1u << bits) < Half) ++bits;
  Reverse.resize(Half);
  for (unsigned k = 0; k < Half; ++k) {
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((k >> b) & 1u) << (bits - 1 - b);
    Reverse[k] = r;
  }
  // Stage with half-span h (h = 4, 8, ... Half/2) uses e^(-2 pi i j / 2h),
  // j < h; the stages' tables follow each other.
  for (unsigned h = 4; h < Half; h *= 2)
    for (unsigned j = 0; j < h; ++j) {
      StageCos.push_back(std::cos(M_PI * j / h));
      StageSin.push_back(-std::sin(M_PI * j / h));
    }
  for (unsigned k = 0; k < Half; ++k) {
    SplitCos.push_back(std::cos(2 * M_PI * k / N));
    SplitSin.push_back(-std::sin(2 * M_PI * k / N));
  }
  Zr.resize(Half);
  Zi.resize(Half);
}

namespace {

// One stage of butterflies over blocks of 2h values.
[[gnu::always_inline]] inline void Stage(unsigned n, unsigned h, double* __restrict zr, double* __restrict zi,
                                         const double* __restrict wr, const double* __restrict wi) {
  for (unsigned k = 0; k < n; k += 2 * h) {
    double* __restrict ar = zr + k;
    double* __restrict ai = zi + k;
    double* __restrict br = zr + k + h;
    double* __restrict bi = zi + k + h;
    for (unsigned j = 0; j < h; ++j) {
      const double tr = br[j] * wr[j] - bi[j] * wi[j];
      const double ti = br[j] * wi[j] + bi[j] * wr[j];
      br[j] = ar[j] - tr;
      bi[j] = ai[j] - ti;
      ar[j] += tr;
      ai[j] += ti;
    }
  }
}

struct FftTables {
  unsigned Half;
  const unsigned* Reverse;
  const double *StageCos, *StageSin, *SplitCos, *SplitSin;
  double *Zr, *Zi;
};

[[gnu::always_inline]] inline void ForwardBody(const FftTables& t, const double* in, double* re, double* im) {
  double* const zr = t.Zr;
  double* const zi = t.Zi;
  const unsigned n = t.Half;
  // Even samples as the real part, odd ones as the imaginary part, in
  // bit-reversed order.
  for (unsigned k = 0; k < n; ++k) {
    zr[t.Reverse[k]] = in[2 * k];
    zi[t.Reverse[k]] = in[2 * k + 1];
  }
  // Spans 2 and 4 with their trivial twiddles (1; 1 and -i) together.
  for (unsigned k = 0; k < n; k += 4) {
    const double r0 = zr[k] + zr[k + 1], i0 = zi[k] + zi[k + 1];
    const double r1 = zr[k] - zr[k + 1], i1 = zi[k] - zi[k + 1];
    const double r2 = zr[k + 2] + zr[k + 3], i2 = zi[k + 2] + zi[k + 3];
    const double r3 = zr[k + 2] - zr[k + 3], i3 = zi[k + 2] - zi[k + 3];
    zr[k] = r0 + r2;
    zi[k] = i0 + i2;
    zr[k + 2] = r0 - r2;
    zi[k + 2] = i0 - i2;
    // (r3 + i i3) * -i = i3 - i r3
    zr[k + 1] = r1 + i3;
    zi[k + 1] = i1 - r3;
    zr[k + 3] = r1 - i3;
    zi[k + 3] = i1 + r3;
  }
  size_t table = 0;
  for (unsigned h = 4; h < n; h *= 2) {
    Stage(n, h, zr, zi, t.StageCos + table, t.StageSin + table);
    table += h;
  }
  // X[k] = E + W^k O with E = (Z[k] + conj Z[n-k]) / 2 and
  // O = (Z[k] - conj Z[n-k]) / 2i.
  re[0] = zr[0] + zi[0];
  im[0] = 0;
  re[n] = zr[0] - zi[0];
  im[n] = 0;
  for (unsigned k = 1; k < n; ++k) {
    const double ar = zr[k], ai = zi[k];
    const double br = zr[n - k], bi = -zi[n - k];
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
    // (a - b) / 2i = (ai - bi) / 2 - i (ar - br) / 2
    const double orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br);
    const double wr = t.SplitCos[k], wi = t.SplitSin[k];
    re[k] = er + orr * wr - oi * wi;
    im[k] = ei + orr * wi + oi * wr;
  }
}

using ForwardFunction = void (*)(const FftTables&, const double*, double*, double*);

void ForwardBaseline(const FftTables& t, const double* in, double* re, double* im) { ForwardBody(t, in, re, im); }

// The same operations in the same order on wider registers: AVX2 without
// FMA, so every value is rounded as in the baseline build and the spectra
// are identical bit for bit.
[[gnu::target("avx2")]] void ForwardAvx2(const FftTables& t, const double* in, double* re, double* im) {
  ForwardBody(t, in, re, im);
}

ForwardFunction ChosenForward() {
  static const ForwardFunction chosen = ChooseAvx2<ForwardFunction>(ForwardAvx2, ForwardBaseline);
  return chosen;
}

}  // namespace

void RealFft::Forward(const double* in, double* re, double* im) {
  const FftTables t{Half,           Reverse.data(),  StageCos.data(), StageSin.data(),
                    SplitCos.data(), SplitSin.data(), Zr.data(),       Zi.data()};
  ChosenForward()(t, in, re, im);
}

}  // namespace corvella
