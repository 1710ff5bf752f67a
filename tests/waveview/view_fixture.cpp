/*
 * Builds the test files for the waveform view. It synthesises interleaved float signals, writes
 * each as a WAV in a temporary directory and opens it with the real reader. It can also feed the
 * reader's peak cache from the analysis stream, fully or only partly.
 */
#include "view_fixture.h"

#include <cmath>
#include <random>
#include <stdexcept>

namespace corvella {}
using namespace corvella;

namespace waveviewtest {

void FillPeaks(ProcessedReader& reader, int64_t maxFrames) {
  std::unique_ptr<Decoder> stream = reader.OpenAnalysisStream();
  if (!stream) throw std::runtime_error("no analysis stream");
  const int ch = reader.Channels;
  std::vector<float> block(size_t(2048 * ch));
  int64_t done = 0;
  bool all = true;
  for (;;) {
    int64_t want = 2048;
    if (maxFrames >= 0) {
      const int64_t left = maxFrames - done;
      // Stopping at the limit sets all to false, so the cache stays unfinished, like a pass still
      // running.
      if (left <= 0) {
        all = false;
        break;
      }
      // The last read is trimmed to the remaining frames: maxFrames 5000 reads 2048, 2048, then
      // 904.
      want = std::min<int64_t>(left, 2048);
    }
    const int64_t got = stream->ReadFrames(block.data(), want);
    if (got <= 0) break;
    reader.Peaks->AppendBlock(block.data(), got);
    done += got;
  }
  if (all) reader.Peaks->Finish();
}

std::unique_ptr<TOpenFile> OpenSignal(const fixtures::TSignal& s, bool fillPeaks) {
  auto f = std::make_unique<TOpenFile>();
  f->signal = s;
  const QString path = f->dir.file("input.wav");
  fixtures::WriteWav(path, s, 32, true);
  f->reader = std::make_unique<ProcessedReader>();
  f->reader->Open(path);
  if (!f->reader->Opened) throw std::runtime_error("open failed");
  if (fillPeaks) FillPeaks(*f->reader);
  return f;
}

fixtures::TSignal Envelope(int64_t frames, int channels, int rate) {
  fixtures::TSignal s;
  s.rate = rate;
  s.channels = channels;
  s.samples.resize(size_t(frames * channels));
  // The fixed seed makes every run produce the same samples, so the expected extremes repeat.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int64_t i = 0; i < frames; ++i) {
    // The envelope rises linearly from 0.05 at frame 0; with 1000 frames, frame 500 gets 0.5.
    const float env = 0.05f + 0.9f * float(i) / float(frames);
    for (int c = 0; c < channels; ++c) s.samples[size_t(i * channels + c)] = (c == 0 ? env : -env) * u(gen);
  }
  return s;
}

fixtures::TSignal Constant(int64_t frames, std::vector<float> values, int rate) {
  fixtures::TSignal s;
  s.rate = rate;
  s.channels = int(values.size());
  s.samples.resize(size_t(frames) * values.size());
  for (int64_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < values.size(); ++c) s.samples[size_t(i) * values.size() + c] = values[c];
  return s;
}

}  // namespace waveviewtest
