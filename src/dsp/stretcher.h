#pragma once
// The stretcher of the processor: Rubber Band's real-time stretcher for one
// channel, and for two channels a pair of one-channel stretchers that work
// on the mid (L + R) / 2 and the side (L - R) / 2 signals at the same time,
// the side on a worker thread of its own. Mid and side keep what is centred
// in the mix exactly centred (it lives in the mid signal alone), which is
// what processing the channels together is for, and the two halves of the
// work run on two cores, so a stereo block takes about the time of a mono
// one.
//
// The interface is the subset of the library's that the processor uses, with
// the same meaning. The two stretchers of a pair always get the same amounts
// of input and the same ratios, so they produce output in step; retrieve
// hands out what both have.

#include <rubberband/RubberBandStretcher.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TStretcher {
 public:
  using Options = RubberBand::RubberBandStretcher::Options;
  // channels: 1 or 2. Throws what the library throws.
  TStretcher(size_t sampleRate, int channels, Options options);
  ~TStretcher();
  TStretcher(const TStretcher&) = delete;
  TStretcher& operator=(const TStretcher&) = delete;

  int getEngineVersion() const;
  void setMaxProcessSize(size_t frames);
  void setTimeRatio(double ratio);
  void setPitchScale(double scale);
  void setFormantScale(double scale);
  size_t getPreferredStartPad() const;
  size_t getStartDelay() const;
  size_t getSamplesRequired() const;
  void reset();
  void process(const float* const* input, size_t frames, bool final);
  int available() const;
  size_t retrieve(float* const* output, size_t frames);

 private:
  void SideWorker();

  std::vector<std::unique_ptr<RubberBand::RubberBandStretcher>> Parts;  // mono: one; stereo: mid, side
  std::vector<float> Mid, Side;
  size_t MaxProcess = 0;

  // The side stretcher's job, guarded by Mutex.
  std::mutex Mutex;
  std::condition_variable Changed;
  bool JobPending = false, Quit = false;
  size_t JobFrames = 0;
  bool JobFinal = false;
  std::thread Worker;
};
