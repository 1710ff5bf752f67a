/*
 * Measures a file's tempo in one streaming pass that also fills the reader's peak cache, for a
 * background thread or a command-line run. RunAnalysisPass reads fixed blocks of float frames and
 * feeds the tempo analyser, the cache and an optional observer. TBPM runs it on its own thread and
 * posts the result back through a queued call. RunAnalyzeCommand runs it synchronously and prints
 * one JSON line.
 */
#include "dsp/detector.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/cbAudioFileRead.h"
#include "dsp/audiodsp.h"

namespace {

constexpr int kBlockFrames = 2048;
constexpr float kHighestBpm = 250.0f;
constexpr float kLowestBpm = 50.0f;

// Reads until the block is full or the stream ends; the decoder may hand
// out less than asked in the middle of a file.
uint32_t ReadBlock(TDecoder& stream, uint8_t* buffer, uint32_t bytes) {
  uint32_t filled = 0;
  while (filled < bytes) {
    const int64_t n = stream.Read(buffer + filled, bytes - filled);
    if (n <= 0) break;
    filled += uint32_t(n);
  }
  return filled;
}

// Frees the analyser on each return path of the pass, including the stop path.
struct TBpmHandle {
  TBPM2* h;
  ~TBpmHandle() { DeleteBPM2(h); }
};

double RoundHalfEven(double v) { return v - std::remainder(v, 1.0); }

}  // namespace

float RunAnalysisPass(TcbMP3FileReader1& reader, const std::atomic<bool>& stop, const TPassObserver& observe) {
  TFilter* cache = reader.PeakCache.get();
  std::unique_ptr<TDecoder> stream = reader.OpenAnalysisStream();
  if (!stream || reader.Channels <= 0) {
    if (cache) cache->Finish();
    return 0.0f;
  }
  const int channels = reader.Channels;
  // Four bytes per float sample: stereo gives 2 * 2048 * 4 = 16384 bytes a block.
  const uint32_t blockBytes = uint32_t(channels) * kBlockFrames * 4u;
  std::vector<float> block(size_t(channels) * kBlockFrames);
  TBpmHandle analyser{NewBPM2(channels, reader.SampleRate)};

  bool stopped = false;
  for (;;) {
    if (stop.load()) {
      stopped = true;
      break;
    }
    const uint32_t n = ReadBlock(*stream, reinterpret_cast<uint8_t*>(block.data()), blockBytes);
    if (n > 0) {
      const int frames = int(n / (uint32_t(channels) * 4u));
      // Only full blocks reach the analyser; a short final block is passed as zero frames but
      // still goes to the cache and the observer.
      const int analysed = frames == kBlockFrames ? kBlockFrames : 0;
      BPM2_write(analyser.h, block.data(), analysed);
      if (cache) cache->AppendBlock(block.data(), n);
      if (observe) observe(analysed, n);
    }
    // A short read, including zero bytes, means the stream has ended.
    if (n < blockBytes) break;
  }
  // The cache is finished on every path, a stopped pass included.
  if (cache) cache->Finish();
  if (stopped) return 0.0f;
  return BPM2_value(analyser.h, kHighestBpm, kLowestBpm);
}

TBPM::TBPM(TcbMP3FileReader1* reader, std::function<void(float)> onResult, QObject* parent)
    : QThread(parent), OnResult(std::move(onResult)), Reader(reader), Receiver(std::make_unique<QObject>()) {}

TBPM::~TBPM() {
  RequestStop();
  wait();
}

void TBPM::RequestStop() { Stop.store(true); }

void TBPM::run() {
  result = Reader ? RunAnalysisPass(*Reader, Stop) : 0.0f;
  // A stopped run posts nothing.
  if (Stop.load()) return;
  // Posted to an object on the GUI thread: if this TBPM is destroyed first,
  // the receiver goes with it and the result is dropped.
  const float value = result;
  QMetaObject::invokeMethod(
      Receiver.get(),
      [this, value] {
        // Stop is checked again because RequestStop may come between posting and delivery.
        if (!Stop.load() && OnResult) OnResult(value);
      },
      Qt::QueuedConnection);
}

int RunAnalyzeCommand(const QString& path) {
  TBufferedReader reader;
  reader.Open(path);  // a failure is reported on standard error by the message layer
  if (!reader.Opened) return 1;
  const QString refusal = CheckPlayable(reader);
  if (!refusal.isEmpty()) {
    std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
    return 1;
  }
  const std::atomic<bool> stop{false};
  const float raw = RunAnalysisPass(reader, stop);
  const double bpmRaw = std::isfinite(raw) ? double(raw) : 0.0;
  // For example, 441000 frames at 44100 Hz give 10000 ms.
  const long long durationMs =
      reader.SampleRate > 0 ? std::llround(double(reader.FrameCount) / reader.SampleRate * 1000.0) : 0;
  std::printf(
      "{\"frames\":%lld,\"sample_rate\":%d,\"channels\":%d,\"source_bits\":%d,\"duration_ms\":%lld,"
      "\"bpm\":%lld,\"bpm_raw\":%.4f}\n",
      static_cast<long long>(reader.FrameCount), reader.SampleRate, reader.Channels, reader.SourceBits, durationMs,
      static_cast<long long>(RoundHalfEven(bpmRaw)), bpmRaw);
  std::fflush(stdout);
  return 0;
}
