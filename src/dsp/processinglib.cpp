// The tempo/pitch/timbre processor: a real-time stretcher driven by pulls.
//
// Output alignment: the stretcher gets its preferred start pad of silence
// before the first source frame, and its start delay is dropped from the
// output, so output frame j lies at source frame j / tempo.
//
// Position bookkeeping: the map from source frames to output frames is kept
// as linear segments, one per tempo ratio. A tempo change applied while
// source frame S has just been fed takes effect at source frame S - lag,
// where lag is close to the stretcher's own look-ahead (its start pad), and the
// reported position is the map's inverse at the output handed out so far.
//
// End of stream: the last source frames go in with the final flag set (with
// at least one frame, as the stretcher drops its last window when it is told
// "final" with an empty block), and the output is cut at the length the map
// predicts, as the stretcher emits up to a tenth of a second more than that.

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/processinglib.h"
#include "dsp/stretcher.h"

namespace {

using RubberBand::RubberBandStretcher;

// Largest block handed to process() and taken from retrieve() at once.
constexpr int kBlock = 4096;
// Tempo segments not yet reached by the output; a slider sweep adds at most
// one per processed block, and the output catches up within a second.
constexpr size_t kMaxSegments = 256;

constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionFormantPreserved | RubberBandStretcher::OptionPitchHighConsistency |
    RubberBandStretcher::OptionThreadingNever;

struct TSegment {
  double source;  // first source frame of the segment
  double output;  // output frame that source frame maps to
  double ratio;   // output frames per source frame from there on
};

}  // namespace

struct TTension {
  int channels = 0;
  TTensionPull pull = nullptr;
  void* pullUser = nullptr;
  TTensionPost post = nullptr;
  void* postUser = nullptr;
  std::unique_ptr<TStretcher> stretcher;

  // Wanted ratios (Tension_set) and the ones the stretcher has.
  double pitch = 1.0, tempo = 1.0, timbre = 1.0;
  double appliedPitch = 1.0, appliedTempo = 1.0, appliedTimbre = 1.0;

  // Stream state since creation or the last flush.
  bool started = false;     // start pad fed
  bool ended = false;       // final block given to the stretcher
  int64_t delayLeft = 0;    // output frames still to drop at the start
  int64_t lag = 0;          // the stretcher's look-ahead in source frames
  int64_t sourceFed = 0;    // source frames given to the stretcher (pad excluded)
  int64_t outputGiven = 0;  // output frames handed out (start delay excluded)
  int64_t outputEnd = -1;   // total output length, known once ended

  std::array<TSegment, kMaxSegments> segments{};
  size_t segmentCount = 0;

  std::vector<float> interleaved;               // kBlock frames for the pull
  std::vector<std::vector<float>> inBuf, outBuf;  // per channel, kBlock each
  std::vector<float*> inPtr, outPtr;
};

namespace {

void ResetSegments(TTension* t) {
  t->segments[0] = {0.0, 0.0, t->appliedTempo};
  t->segmentCount = 1;
}

double OutputAt(const TTension* t, double source) {
  size_t i = t->segmentCount - 1;
  while (i > 0 && t->segments[i].source > source) --i;
  const TSegment& s = t->segments[i];
  return s.output + (source - s.source) * s.ratio;
}

double SourceAt(const TTension* t, double output) {
  size_t i = t->segmentCount - 1;
  while (i > 0 && t->segments[i].output > output) --i;
  const TSegment& s = t->segments[i];
  return s.source + (output - s.output) / s.ratio;
}

// Segments wholly behind the output handed out are never looked up again.
void DropPassedSegments(TTension* t) {
  size_t passed = 0;
  while (passed + 1 < t->segmentCount && t->segments[passed + 1].output <= double(t->outputGiven)) ++passed;
  if (passed == 0) return;
  std::copy(t->segments.begin() + passed, t->segments.begin() + t->segmentCount, t->segments.begin());
  t->segmentCount -= passed;
}

void AddTempoSegment(TTension* t, double ratio) {
  if (!t->started) {
    // Nothing fed yet: the stream simply starts at this ratio.
    ResetSegments(t);
    return;
  }
  const TSegment& last = t->segments[t->segmentCount - 1];
  const double at = std::max(last.source, double(t->sourceFed - t->lag));
  const TSegment seg{at, OutputAt(t, at), ratio};
  if (seg.source == last.source || t->segmentCount == kMaxSegments) {
    t->segments[t->segmentCount - 1] = last.source == seg.source ? TSegment{last.source, last.output, ratio} : seg;
  } else {
    t->segments[t->segmentCount++] = seg;
  }
}

void SetFormant(TTension* t) {
  // The stretcher's net envelope shift is pitch scale x formant scale; 0 means
  // "preserve" (1 / pitch), which is exactly timbre 1.
  t->stretcher->setFormantScale(t->appliedTimbre == 1.0 ? 0.0 : t->appliedTimbre / t->appliedPitch);
}

void ApplyRatios(TTension* t) {
  TStretcher& rb = *t->stretcher;
  bool formant = false;
  if (t->pitch != t->appliedPitch) {
    t->appliedPitch = t->pitch;
    rb.setPitchScale(t->appliedPitch);
    formant = true;
  }
  if (t->timbre != t->appliedTimbre) {
    t->appliedTimbre = t->timbre;
    formant = true;
  }
  if (formant) SetFormant(t);
  if (t->tempo != t->appliedTempo) {
    t->appliedTempo = t->tempo;
    rb.setTimeRatio(t->appliedTempo);
    AddTempoSegment(t, t->appliedTempo);
  }
}

void FeedSilence(TTension* t, int64_t frames) {
  for (auto& ch : t->inBuf) std::fill(ch.begin(), ch.end(), 0.0f);
  while (frames > 0) {
    const int n = int(std::min<int64_t>(frames, kBlock));
    t->stretcher->process(t->inPtr.data(), size_t(n), false);
    frames -= n;
  }
}

void StartStream(TTension* t) {
  TStretcher& rb = *t->stretcher;
  const int64_t pad = int64_t(rb.getPreferredStartPad());
  t->delayLeft = int64_t(rb.getStartDelay());
  // Measured on Rubber Band 3.1.2 (R3, 44.1 kHz, tempo steps between 0.6 and
  // 1.5 with clicks every 100 ms): a new ratio shows in the output from about
  // 7/8 of the start pad behind the last fed frame; with that lag the
  // reported position stays within 5 ms of the clicks.
  t->lag = pad - pad / 8;
  t->started = true;
  FeedSilence(t, pad);
}

// Pulls up to frames source frames into the per-channel input buffers.
// Returns the frames read; sets end when the source reported exhaustion.
int PullSource(TTension* t, int frames, bool& end) {
  const int ch = t->channels;
  float* buf = t->interleaved.data();
  std::fill(buf, buf + size_t(frames) * ch, 0.0f);
  int filled = 0;
  end = false;
  while (filled < frames) {
    int values = t->pull ? t->pull(buf + size_t(filled) * ch, frames - filled, t->pullUser) : 0;
    if (values <= 0) {
      end = true;
      break;
    }
    values = std::min(values, (frames - filled) * ch);
    filled += (values + ch - 1) / ch;
  }
  for (int c = 0; c < ch; ++c) {
    float* dst = t->inBuf[size_t(c)].data();
    for (int i = 0; i < std::max(filled, 1); ++i) dst[i] = buf[size_t(i) * ch + c];
  }
  return filled;
}

void ReportPosition(TTension* t) {
  if (!t->post) return;
  double pos = t->started ? SourceAt(t, double(t->outputGiven)) : 0.0;
  if (t->ended && t->outputGiven >= t->outputEnd) pos = double(t->sourceFed);
  pos = std::clamp(std::round(pos), 0.0, double(std::min<int64_t>(t->sourceFed, std::numeric_limits<int32_t>::max())));
  t->post(int32_t(pos), t->postUser);
}

bool ValidRatio(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

TTension* NewTension(int, int, int channels, float sampleRate, TTensionPull pull, void* user) {
  if (channels < 1 || channels > 2 || !(sampleRate >= 8000.0f && sampleRate <= 192000.0f)) return nullptr;
  auto t = std::make_unique<TTension>();
  t->channels = channels;
  t->pull = pull;
  t->pullUser = user;
  try {
    t->stretcher = std::make_unique<TStretcher>(size_t(std::lround(sampleRate)), channels, kOptions);
  } catch (...) {
    return nullptr;
  }
  if (t->stretcher->getEngineVersion() != 3) return nullptr;
  t->interleaved.assign(size_t(kBlock) * channels, 0.0f);
  t->inBuf.assign(size_t(channels), std::vector<float>(kBlock, 0.0f));
  t->outBuf.assign(size_t(channels), std::vector<float>(kBlock, 0.0f));
  for (int c = 0; c < channels; ++c) {
    t->inPtr.push_back(t->inBuf[size_t(c)].data());
    t->outPtr.push_back(t->outBuf[size_t(c)].data());
  }

  // Run the stretcher once at the extremes of the ratios, so that every
  // buffer it sizes by them exists before audio runs.
  TStretcher& rb = *t->stretcher;
  rb.setMaxProcessSize(kBlock);
  const double extremes[][3] = {{0.5, 2.0, 0.5}, {2.0, 0.5, 2.0}};
  for (const auto& e : extremes) {
    rb.setTimeRatio(e[0]);
    rb.setPitchScale(e[1]);
    rb.setFormantScale(e[2]);
    for (int i = 0; i < 4; ++i) {
      FeedSilence(t.get(), kBlock);
      while (rb.available() > 0) rb.retrieve(t->outPtr.data(), size_t(std::min(rb.available(), kBlock)));
    }
  }
  rb.reset();
  rb.setTimeRatio(1.0);
  rb.setPitchScale(1.0);
  rb.setFormantScale(0.0);
  ResetSegments(t.get());
  return t.release();
}

int Tension_setpostproc(TTension* t, TTensionPost post, void* user) {
  if (!t) return 0;
  t->post = post;
  t->postUser = user;
  return 0;
}

void Tension_set(TTension* t, int id, double value) {
  if (!t || !ValidRatio(value)) return;
  switch (id) {
    case kTensionPitch: t->pitch = value; break;
    case kTensionTempo: t->tempo = value; break;
    case kTensionTimbre: t->timbre = value; break;
    default: break;
  }
}

int Tension_process(TTension* t, float* buffer, int capacityFrames) {
  if (!t || !buffer || capacityFrames <= 0) return 0;
  TStretcher& rb = *t->stretcher;
  const int ch = t->channels;
  ApplyRatios(t);
  if (!t->started) StartStream(t);

  int produced = 0;
  while (produced < capacityFrames) {
    if (t->ended && t->outputGiven >= t->outputEnd) break;
    const int avail = rb.available();
    if (avail > 0) {
      const int take = std::min({avail, kBlock, capacityFrames - produced + int(std::min<int64_t>(t->delayLeft, kBlock))});
      const int got = int(rb.retrieve(t->outPtr.data(), size_t(take)));
      const int skip = int(std::min<int64_t>(t->delayLeft, got));
      t->delayLeft -= skip;
      int usable = std::min(got - skip, capacityFrames - produced);
      if (t->ended) usable = int(std::min<int64_t>(usable, t->outputEnd - t->outputGiven));
      float* dst = buffer + size_t(produced) * ch;
      for (int c = 0; c < ch; ++c) {
        const float* src = t->outBuf[size_t(c)].data() + skip;
        for (int i = 0; i < usable; ++i) dst[size_t(i) * ch + c] = src[i];
      }
      produced += usable;
      t->outputGiven += usable;
      continue;
    }
    if (t->ended) break;  // finished, or nothing more will come

    int need = int(std::min<size_t>(rb.getSamplesRequired(), kBlock));
    if (need <= 0) need = kBlock / 4;
    bool end = false;
    const int got = PullSource(t, need, end);
    t->sourceFed += got;
    if (end) {
      t->ended = true;
      t->outputEnd = std::max<int64_t>(0, std::llround(OutputAt(t, double(t->sourceFed))));
      rb.process(t->inPtr.data(), size_t(std::max(got, 1)), true);
    } else {
      rb.process(t->inPtr.data(), size_t(got), false);
    }
  }
  DropPassedSegments(t);
  ReportPosition(t);
  return produced;
}

int Tension_flush(TTension* t, int) {
  if (!t) return 0;
  TStretcher& rb = *t->stretcher;
  rb.reset();
  // Re-send every ratio so the restarted stream is set up exactly as before.
  rb.setTimeRatio(t->appliedTempo);
  rb.setPitchScale(t->appliedPitch);
  SetFormant(t);
  t->started = false;
  t->ended = false;
  t->delayLeft = 0;
  t->sourceFed = 0;
  t->outputGiven = 0;
  t->outputEnd = -1;
  ResetSegments(t);
  return 0;
}

int DeleteTension(TTension* t) {
  delete t;
  return 0;
}
