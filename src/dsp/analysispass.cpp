#include "dsp/analysispass.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/songreader.h"
#include "dsp/analysisrate.h"
#include "dsp/keydetect.h"
#include "dsp/timestretcher.h"

namespace corvella {

namespace {

constexpr int kBlockFrames = 2048;
constexpr float kHighestBpm = 250.0f;
constexpr float kLowestBpm = 50.0f;

// Reads until the block is full or the stream ends; the decoder may hand
// out less than asked in the middle of a file.
int64_t ReadBlock(Decoder& stream, float* buffer, int64_t frames) {
  const int channels = stream.Channels();
  int64_t filled = 0;
  while (filled < frames) {
    const int64_t n = stream.ReadFrames(buffer + filled * channels, frames - filled);
    if (n <= 0) break;
    filled += n;
  }
  return filled;
}

struct BpmHandle {
  BeatTrackState* h;
  ~BpmHandle() { DeleteBPM2(h); }
};

// The BPM analyser on a second thread, fed full blocks through a ring of
// block buffers: decoding and the peak cache run on the pass's thread while
// the onset function of earlier blocks is computed beside it, which on a
// machine with two cores hides most of the analysis behind the decoding.
//
// Either side sleeps on a condition variable when it cannot go on, and the
// other wakes it only once a quarter of the ring is ready for it, so the
// threads trade a wake-up every few blocks instead of spinning or waking
// each other for every one.
class AnalyserFeed {
 public:
  // resampler: nullptr when the blocks are at the analysers' rate already.
  AnalyserFeed(BeatTrackState* analyser, KeyDetector* keys, AnalysisResampler* resampler, int channels)
      : Analyser(analyser), Keys(keys), Resampler(resampler), Channels(channels),
        BlockFloats(size_t(channels) * kBlockFrames),
        Ring(kRingBlocks * BlockFloats), Worker([this] { Consume(); }) {}
  ~AnalyserFeed() { Close(); }

  // A buffer of one block for the next full block; waits while the analyser
  // still holds every buffer.
  float* NextBuffer() {
    std::unique_lock lock(Mutex);
    ProducerWaits = true;
    Changed.wait(lock, [this] { return Filled - Taken < kRingBlocks; });
    ProducerWaits = false;
    return Ring.data() + (Filled % kRingBlocks) * BlockFloats;
  }
  // Hands the buffer from NextBuffer to the analyser.
  void Submit() {
    std::lock_guard lock(Mutex);
    ++Filled;
    if (ConsumerWaits && Filled - Taken >= kWakeBlocks) Changed.notify_all();
  }
  // Lets the analyser finish what was submitted, or drop it when discard is
  // set, and waits for it.
  void Close(bool discard = false) {
    if (!Worker.joinable()) return;
    {
      std::lock_guard lock(Mutex);
      Closing = true;
      Discarding = discard;
      Changed.notify_all();
    }
    Worker.join();
  }

 private:
  static constexpr size_t kRingBlocks = 32;
  static constexpr size_t kWakeBlocks = kRingBlocks / 4;
  void Consume() {
    for (;;) {
      size_t next;
      {
        std::unique_lock lock(Mutex);
        ConsumerWaits = true;
        Changed.wait(lock, [this] { return Filled > Taken || Closing; });
        ConsumerWaits = false;
        if (Discarding) return;
        if (Filled == Taken) {
          // The end of the audio: what the resampler's filter still holds.
          if (Resampler) {
            Resampler->Flush();
            Analyse(Resampler->Output().data(), int(Resampler->Output().size()), 1);
          }
          return;
        }
        next = Taken;
      }
      const float* block = Ring.data() + (next % kRingBlocks) * BlockFloats;
      if (Resampler) {
        Resampler->Write(block, kBlockFrames);
        Analyse(Resampler->Output().data(), int(Resampler->Output().size()), 1);
      } else {
        Analyse(block, kBlockFrames, Channels);
      }
      std::lock_guard lock(Mutex);
      ++Taken;
      if (ProducerWaits && kRingBlocks - (Filled - Taken) >= kWakeBlocks) Changed.notify_all();
    }
  }

  void Analyse(const float* frames, int count, int channels) {
    if (count <= 0) return;
    BPM2_write(Analyser, frames, count);
    if (Keys) Keys->Write(frames, count, channels);
  }

  BeatTrackState* Analyser;
  KeyDetector* Keys;  // nullptr: no key wanted
  AnalysisResampler* Resampler;
  int Channels;
  size_t BlockFloats;
  std::vector<float> Ring;
  std::mutex Mutex;
  std::condition_variable Changed;
  // Guarded by Mutex: blocks submitted and blocks analysed since the start.
  size_t Filled = 0, Taken = 0;
  bool ProducerWaits = false, ConsumerWaits = false;
  bool Closing = false, Discarding = false;
  std::thread Worker;  // last: starts once everything above exists
};

}  // namespace

float RunAnalysisPass(SongReader& reader, const std::atomic<bool>& stop, const PassObserver& observe,
                      MusicKey* key, BeatGrid* grid) {
  if (key) *key = {};
  if (grid) *grid = {};
  PeakCache* cache = reader.Peaks.get();
  std::unique_ptr<Decoder> stream = reader.OpenAnalysisStream();
  if (!stream || reader.Channels <= 0) {
    if (cache) cache->Finish();
    return 0.0f;
  }
  const int channels = reader.Channels;
  // Every file is analysed at one rate, so that a copy at another rate
  // gives the same tempo and key (dsp/analysisrate.h).
  std::unique_ptr<AnalysisResampler> resampler;
  if (reader.SampleRate != kAnalysisRate) {
    resampler = std::make_unique<AnalysisResampler>(channels, reader.SampleRate);
    if (!resampler->Ready()) resampler.reset();
  }
  const int analysedRate = resampler ? kAnalysisRate : reader.SampleRate;
  BpmHandle analyser{NewBPM2(resampler ? 1 : channels, analysedRate)};
  std::unique_ptr<KeyDetector> keys = key ? std::make_unique<KeyDetector>(analysedRate) : nullptr;
  AnalyserFeed feed(analyser.h, keys.get(), resampler.get(), channels);

  bool stopped = false;
  for (;;) {
    if (stop.load()) {
      stopped = true;
      break;
    }
    // Decoded straight into the analyser's next buffer; a short last block
    // goes to the peak cache only.
    float* block = feed.NextBuffer();
    const int64_t n = ReadBlock(*stream, block, kBlockFrames);
    if (n > 0) {
      const int analysed = n == kBlockFrames ? kBlockFrames : 0;
      if (cache) cache->AppendBlock(block, n);
      if (observe) observe(analysed, n);
    }
    if (n < kBlockFrames) break;
    feed.Submit();
  }
  if (cache) cache->Finish();
  feed.Close(stopped);
  if (stopped) return 0.0f;
  if (key) *key = keys->Key();
  const float bpm = BPM2_value(analyser.h, kHighestBpm, kLowestBpm, grid);
  // The beats were placed at the analysers' rate; the window counts frames
  // of the file.
  if (grid && grid->rate > 0 && grid->rate != reader.SampleRate) {
    const double scale = double(reader.SampleRate) / grid->rate;
    for (int64_t& b : grid->beats) b = std::llround(double(b) * scale);
    grid->rate = reader.SampleRate;
  }
  return bpm;
}

AnalysisPass::AnalysisPass(SongReader* reader, std::function<void(float)> onResult, QObject* parent)
    : QThread(parent), OnResult(std::move(onResult)), Reader(reader), Receiver(std::make_unique<QObject>()) {}

AnalysisPass::~AnalysisPass() {
  RequestStop();
  wait();
}

void AnalysisPass::RequestStop() { Stop.store(true); }

void AnalysisPass::run() {
  const int64_t total = Reader ? Reader->FrameCount : 0;
  int64_t read = 0;
  const PassObserver observe = [this, total, &read](int, int64_t frames) {
    read += frames;
    if (total > 0) Progress.store(int(std::min<int64_t>(1000, read * 1000 / total)));
  };
  result = Reader ? RunAnalysisPass(*Reader, Stop, observe, &key, &grid) : 0.0f;
  if (Stop.load()) return;
  // Posted to an object on the GUI thread: if this AnalysisPass is destroyed first,
  // the receiver goes with it and the result is dropped.
  const float value = result;
  QMetaObject::invokeMethod(
      Receiver.get(),
      [this, value] {
        if (!Stop.load() && OnResult) OnResult(value);
      },
      Qt::QueuedConnection);
}

}  // namespace corvella
