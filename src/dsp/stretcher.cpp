/*
 * Wraps Rubber Band's stretcher so that mono input goes straight to one library stretcher, while
 * stereo input is split into mid and side signals handled by two one-channel stretchers. process()
 * computes mid and side, hands the side block to a worker thread under Mutex, runs the mid
 * stretcher on the caller's thread, then waits for the worker to finish. retrieve() takes the same
 * frame count from both and rebuilds left and right.
 */
#include "dsp/stretcher.h"

#include <algorithm>

using RubberBand::RubberBandStretcher;

TStretcher::TStretcher(size_t sampleRate, int channels, Options options) {
  const int parts = channels == 2 ? 2 : 1;
  for (int i = 0; i < parts; ++i)
    Parts.push_back(std::make_unique<RubberBandStretcher>(sampleRate, size_t(parts == 2 ? 1 : channels), options));
  // The worker exists only for stereo, which is what the destructor's joinable() check relies on.
  if (parts == 2) Worker = std::thread([this] { SideWorker(); });
}

TStretcher::~TStretcher() {
  if (!Worker.joinable()) return;
  {
    std::lock_guard lock(Mutex);
    Quit = true;
  }
  Changed.notify_all();
  Worker.join();
}

void TStretcher::SideWorker() {
  std::unique_lock lock(Mutex);
  for (;;) {
    Changed.wait(lock, [this] { return JobPending || Quit; });
    if (Quit) return;
    const float* in = Side.data();
    // The lock is released while processing so the caller's mid call runs at the same time; Side
    // stays untouched because process() does not return until JobPending clears.
    lock.unlock();
    Parts[1]->process(&in, JobFrames, JobFinal);
    lock.lock();
    JobPending = false;
    Changed.notify_all();
  }
}

int TStretcher::getEngineVersion() const { return Parts[0]->getEngineVersion(); }

void TStretcher::setMaxProcessSize(size_t frames) {
  for (auto& p : Parts) p->setMaxProcessSize(frames);
  // MaxProcess only grows, so Mid and Side never shrink below a size already promised.
  MaxProcess = std::max(MaxProcess, frames);
  if (Parts.size() == 2) {
    Mid.resize(MaxProcess);
    Side.resize(MaxProcess);
  }
}

void TStretcher::setTimeRatio(double ratio) {
  for (auto& p : Parts) p->setTimeRatio(ratio);
}

void TStretcher::setPitchScale(double scale) {
  for (auto& p : Parts) p->setPitchScale(scale);
}

void TStretcher::setFormantScale(double scale) {
  for (auto& p : Parts) p->setFormantScale(scale);
}

size_t TStretcher::getPreferredStartPad() const { return Parts[0]->getPreferredStartPad(); }
size_t TStretcher::getStartDelay() const { return Parts[0]->getStartDelay(); }
size_t TStretcher::getSamplesRequired() const { return Parts[0]->getSamplesRequired(); }

void TStretcher::reset() {
  for (auto& p : Parts) p->reset();
}

void TStretcher::process(const float* const* input, size_t frames, bool final) {
  if (Parts.size() == 1) {
    Parts[0]->process(input, frames, final);
    return;
  }
  if (frames > Mid.size()) setMaxProcessSize(frames);  // not expected: callers size it up front
  const float* l = input[0];
  const float* r = input[1];
  for (size_t i = 0; i < frames; ++i) {
    Mid[i] = 0.5f * (l[i] + r[i]);
    Side[i] = 0.5f * (l[i] - r[i]);
  }
  {
    std::lock_guard lock(Mutex);
    JobFrames = frames;
    JobFinal = final;
    JobPending = true;
  }
  Changed.notify_all();
  const float* mid = Mid.data();
  Parts[0]->process(&mid, frames, final);
  std::unique_lock lock(Mutex);
  // Waiting here keeps both stretchers fed the same input before the next call overwrites Side.
  Changed.wait(lock, [this] { return !JobPending; });
}

int TStretcher::available() const {
  int n = Parts[0]->available();
  for (size_t i = 1; i < Parts.size(); ++i) n = std::min(n, Parts[i]->available());
  return n;
}

size_t TStretcher::retrieve(float* const* output, size_t frames) {
  if (Parts.size() == 1) return Parts[0]->retrieve(output, frames);
  const int avail = available();
  if (avail <= 0) return 0;
  frames = std::min(frames, size_t(avail));
  float* m = output[0];
  float* s = output[1];
  const size_t got = Parts[0]->retrieve(&m, frames);
  // Asks the side stretcher for exactly the frames mid returned, so both outputs stay in step.
  Parts[1]->retrieve(&s, got);
  for (size_t i = 0; i < got; ++i) {
    const float mid = m[i], side = s[i];
    // For example, L 0.8 and R 0.2 give mid 0.5 and side 0.3, which return 0.8 and 0.2.
    m[i] = mid + side;
    s[i] = mid - side;
  }
  return got;
}
