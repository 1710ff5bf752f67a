#pragma once
// The complex-domain onset detection function of one analysis frame after
// another: how far each bin of the spectrum lands from where the two frames
// before it predicted (previous magnitude, phase advancing at the previous
// rate), summed over the bins.
//
// The prediction is made with phasor arithmetic instead of angles: with
// u = X / |X| the unit phasor of a bin, the predicted value is
// |X[n-1]| * u[n-1]^2 * conj(u[n-2]), which is the previous magnitude at the
// phase 2*phi[n-1] - phi[n-2]. No trigonometric function is evaluated, so a
// frame costs one FFT and a few multiplications per bin, and the loop
// vectorises.

#include <cstddef>
#include <memory>
#include <vector>

namespace corvella {

class RealFft;

// The sum of n values, in four interleaved running sums so that it
// vectorises without licence to reorder floating-point additions.
double SumOf(const double* v, size_t n);

class OnsetFunction {
 public:
  // frameLength: even, the number of samples of every frame.
  explicit OnsetFunction(unsigned frameLength);
  ~OnsetFunction();
  OnsetFunction(const OnsetFunction&) = delete;
  OnsetFunction& operator=(const OnsetFunction&) = delete;

  // Windows (periodic Hann) and analyses one frame of frameLength samples;
  // returns the detection value of this frame.
  double Process(const double* frame);
  // The magnitudes of bins 0 .. frameLength/2 of the last frame.
  const std::vector<double>& Magnitudes() const { return Mag; }

 private:
  unsigned Length;
  std::unique_ptr<RealFft> Fft;
  std::vector<double> Window, Windowed;
  std::vector<double> Re, Im;  // bins 0 .. frameLength/2
  std::vector<double> Mag, Distance, Sign;
  // Per bin: magnitude of the previous frame, and the unit phasors of the
  // previous two frames (phase 0 where the magnitude was 0).
  std::vector<double> PrevMag, U1Re, U1Im, U2Re, U2Im;
};

}  // namespace corvella
