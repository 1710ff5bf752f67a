#pragma once
// Forward FFT of real frames whose length is a power of two, for the onset
// function: the frame is packed as a complex sequence of half the length,
// transformed by an in-place radix-2 FFT with the data in separate real and
// imaginary arrays, and split into the spectrum of the real frame. The
// butterflies of a stage run over contiguous arrays and vectorise.

#include <vector>

namespace corvella {

class RealFft {
 public:
  // n: a power of two, at least 8.
  explicit RealFft(unsigned n);
  // Bins 0 .. n/2 of the spectrum of n real values (no scaling).
  void Forward(const double* in, double* re, double* im);

 private:
  unsigned N, Half;
  std::vector<unsigned> Reverse;           // bit reversal over Half
  std::vector<double> StageCos, StageSin;  // twiddles of the stages from span 4 on
  std::vector<double> SplitCos, SplitSin;  // e^(-2 pi i k / N), k < Half
  std::vector<double> Zr, Zi;
};

}  // namespace corvella
