#include "dsp/analysispass.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <memory>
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

// The analysers on threads of their own, fed full blocks through a ring of
// block buffers: decoding and the peak cache run on the pass's thread while
// the tempo analyser and the key detector each work through the blocks
// decoded before. On a machine with two cores or more the slower of the two
// analysers, not their sum, sets the pace once decoding is cheap.
//
// A block's buffer is free again once every analyser has taken it. Each
// side sleeps on a condition variable when it cannot go on, and the other
// wakes it only once a quarter of the ring is ready for it, so the threads
// trade a wake-up every few blocks instead of spinning or waking each other
// for every one.
class AnalyserFeed {
 public:
  // One analyser: what it does with the blocks, at the analysers' rate.
  // Each brings its own resampler (nullptr when the blocks are at that rate
  // already); two copies of the same filter give the same samples.
  struct Analyser {
    std::function<void(const float* frames, int count, int channels)> write;
    std::unique_ptr<AnalysisResampler> resampler;
  };

  AnalyserFeed(std::vector<Analyser> analysers, int channels)
      : Analysers(std::move(analysers)), Channels(channels),
        BlockFloats(size_t(channels) * kBlockFrames), Ring(kRingBlocks * BlockFloats),
        Taken(Analysers.size(), 0), Waiting(Analysers.size(), false) {
    for (size_t i = 0; i < Analysers.size(); ++i) Workers.emplace_back([this, i] { Consume(i); });
  }
  ~AnalyserFeed() { Close(); }

  // A buffer of one block for the next full block; waits while an analyser
  // still holds every buffer.
  float* NextBuffer() {
    std::unique_lock lock(Mutex);
    ProducerWaits = true;
    Changed.wait(lock, [this] { return Filled - Slowest() < kRingBlocks; });
    ProducerWaits = false;
    return Ring.data() + (Filled % kRingBlocks) * BlockFloats;
  }
  // Hands the buffer from NextBuffer to the analysers.
  void Submit() {
    std::lock_guard lock(Mutex);
    ++Filled;
    for (size_t i = 0; i < Taken.size(); ++i)
      if (Waiting[i] && Filled - Taken[i] >= kWakeBlocks) {
        Changed.notify_all();
        break;
      }
  }
  // Lets the analysers finish what was submitted, or drop it when discard
  // is set, and waits for them.
  void Close(bool discard = false) {
    if (Workers.empty()) return;
    {
      std::lock_guard lock(Mutex);
      Closing = true;
      Discarding = discard;
      Changed.notify_all();
    }
    for (std::thread& t : Workers) t.join();
    Workers.clear();
  }

 private:
  static constexpr size_t kRingBlocks = 32;
  static constexpr size_t kWakeBlocks = kRingBlocks / 4;
  size_t Slowest() const { return *std::min_element(Taken.begin(), Taken.end()); }

  void Consume(size_t who) {
    Analyser& a = Analysers[who];
    for (;;) {
      size_t next;
      {
        std::unique_lock lock(Mutex);
        Waiting[who] = true;
        Changed.wait(lock, [this, who] { return Filled > Taken[who] || Closing; });
        Waiting[who] = false;
        if (Discarding) return;
        if (Filled == Taken[who]) {
          // The end of the audio: what the resampler's filter still holds.
          if (a.resampler) {
            a.resampler->Flush();
            Analyse(a, a.resampler->Output().data(), int(a.resampler->Output().size()), 1);
          }
          return;
        }
        next = Taken[who];
      }
      const float* block = Ring.data() + (next % kRingBlocks) * BlockFloats;
      if (a.resampler) {
        a.resampler->Write(block, kBlockFrames);
        Analyse(a, a.resampler->Output().data(), int(a.resampler->Output().size()), 1);
      } else {
        Analyse(a, block, kBlockFrames, Channels);
      }
      std::lock_guard lock(Mutex);
      const bool wasSlowest = Taken[who] == Slowest();
      ++Taken[who];
      if (wasSlowest && ProducerWaits && kRingBlocks - (Filled - Slowest()) >= kWakeBlocks)
        Changed.notify_all();
    }
  }

  static void Analyse(Analyser& a, const float* frames, int count, int channels) {
    if (count > 0) a.write(frames, count, channels);
  }

  std::vector<Analyser> Analysers;
  int Channels;
  size_t BlockFloats;
  std::vector<float> Ring;
  std::mutex Mutex;
  std::condition_variable Changed;
  // Guarded by Mutex: blocks submitted, and blocks each analyser has done.
  size_t Filled = 0;
  std::vector<size_t> Taken;
  std::vector<bool> Waiting;
  bool ProducerWaits = false;
  bool Closing = false, Discarding = false;
  std::vector<std::thread> Workers;  // last: started once everything above exists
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
  const auto makeResampler = [&]() -> std::unique_ptr<AnalysisResampler> {
    if (reader.SampleRate == kAnalysisRate) return nullptr;
    auto r = std::make_unique<AnalysisResampler>(channels, reader.SampleRate);
    return r->Ready() ? std::move(r) : nullptr;
  };
  std::vector<AnalyserFeed::Analyser> analysers;
  analysers.push_back({nullptr, makeResampler()});
  const bool resampled = analysers.front().resampler != nullptr;
  const int analysedRate = resampled ? kAnalysisRate : reader.SampleRate;
  BpmHandle analyser{NewBPM2(resampled ? 1 : channels, analysedRate)};
  analysers.front().write = [h = analyser.h](const float* frames, int count, int) {
    BPM2_write(h, frames, count);
  };
  std::unique_ptr<KeyDetector> keys = key ? std::make_unique<KeyDetector>(analysedRate) : nullptr;
  if (keys) {
    analysers.push_back({[k = keys.get()](const float* frames, int count, int ch) { k->Write(frames, count, ch); },
                         resampled ? makeResampler() : nullptr});
  }
  AnalyserFeed feed(std::move(analysers), channels);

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
