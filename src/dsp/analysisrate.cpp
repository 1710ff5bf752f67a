/*
 * Mixes interleaved float frames down to mono and converts them to kAnalysisRate with
 * libswresample. Converter holds the resampling context and frees it on destruction. When setup
 * fails the context stays null, so Ready() is false and Write and Flush leave Output() empty.
 * Callers call Write per block and then Flush once at the end.
 */
#include "dsp/analysisrate.h"

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace corvella {

struct AnalysisResampler::Converter {
  SwrContext* swr = nullptr;
  ~Converter() { swr_free(&swr); }
};

AnalysisResampler::AnalysisResampler(int channels, int rate)
    : C(std::make_unique<Converter>()), Channels(channels) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // A non-positive channel count or rate, or a failed setup, frees the context, which sets the
  // pointer to null.
  if (channels < 1 || rate <= 0 ||
      swr_alloc_set_opts2(&C->swr, &mono, AV_SAMPLE_FMT_FLT, kAnalysisRate, &mono, AV_SAMPLE_FMT_FLT, rate, 0,
                          nullptr) < 0 ||
      swr_init(C->swr) < 0)
    swr_free(&C->swr);
}

AnalysisResampler::~AnalysisResampler() = default;

bool AnalysisResampler::Ready() const { return C->swr != nullptr; }

void AnalysisResampler::Write(const float* interleaved, int frames) {
  Out.clear();
  if (!C->swr || frames <= 0) return;
  Mono.resize(size_t(frames));
  // Averaging the channels keeps the level: two channels at 0.5 give 0.5. Non-finite sums become
  // 0.
  const float scale = 1.0f / float(Channels);
  for (int f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < Channels; ++c) sum += interleaved[size_t(f) * size_t(Channels) + size_t(c)];
    const float v = sum * scale;
    Mono[size_t(f)] = std::isfinite(v) ? v : 0.0f;
  }
  // Sized to swr_get_out_samples plus a margin of 16 for the filter's delay.
  Out.resize(size_t(swr_get_out_samples(C->swr, frames)) + 16);
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(Mono.data())};
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(Out.data())};
  const int n = swr_convert(C->swr, out, int(Out.size()), in, frames);
  // A negative error code leaves Output() empty.
  Out.resize(n > 0 ? size_t(n) : 0);
}

void AnalysisResampler::Flush() {
  Out.clear();
  if (!C->swr) return;
  Out.resize(size_t(swr_get_out_samples(C->swr, 0)) + 16);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(Out.data())};
  // A null input drains the samples the filter still holds.
  const int n = swr_convert(C->swr, out, int(Out.size()), nullptr, 0);
  Out.resize(n > 0 ? size_t(n) : 0);
}

}  // namespace corvella
