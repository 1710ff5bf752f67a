#pragma once
// The analysers' one working rate, and the conversion to it.
//
// The onset function and the key chromagrams are built from frame lengths
// and filter banks that depend on the sample rate: their frame sizes are
// rounded to powers of two, so a 48 kHz copy of a song was analysed with
// other time and frequency resolutions than the 44.1 kHz original, and its
// key and tempo could come out different. Every file is therefore analysed
// as mono audio at kAnalysisRate: 44.1 kHz files go in unchanged, others are
// mixed down and resampled first.

#include <cstdint>
#include <memory>
#include <vector>

namespace corvella {

constexpr int kAnalysisRate = 44100;

class AnalysisResampler {
 public:
  // From `channels` channels at `rate` Hz to mono at kAnalysisRate.
  AnalysisResampler(int channels, int rate);
  ~AnalysisResampler();
  AnalysisResampler(const AnalysisResampler&) = delete;
  AnalysisResampler& operator=(const AnalysisResampler&) = delete;

  // Whether the resampler could be set up (an absurd rate cannot).
  bool Ready() const;
  // Mixes and converts `frames` interleaved frames; the mono result is in
  // Output() (valid until the next call).
  void Write(const float* interleaved, int frames);
  // Converts what the filter still holds at the end of the audio.
  void Flush();
  const std::vector<float>& Output() const { return Out; }

 private:
  struct Converter;
  std::unique_ptr<Converter> C;
  int Channels;
  std::vector<float> Mono, Out;
};

}  // namespace corvella
