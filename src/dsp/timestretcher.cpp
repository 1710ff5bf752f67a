// The tempo/pitch/timbre processor: one real-time stretcher for every
// channel, driven by pulls. The channels are processed together
// (OptionChannelsTogether), so the stretcher takes its phase decisions for
// all of them at once and a source keeps its place between the speakers;
// separate stretchers per channel (or for mid and side) each drift to a
// phase of their own and smear every off-centre source across both sides.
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
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/timestretcher.h"

namespace corvella {

namespace {

using RubberBand::RubberBandStretcher;

// Largest block handed to process() and taken from retrieve() at once.
constexpr int kBlock = 4096;

constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionFormantPreserved | RubberBandStretcher::OptionPitchHighConsistency |
    RubberBandStretcher::OptionThreadingNever | RubberBandStretcher::OptionChannelsTogether;

bool ValidRatio(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

void TimeStretcher::ResetSegments() {
  Segments[0] = {0.0, 0.0, AppliedTempo};
  SegmentCount = 1;
}

double TimeStretcher::OutputAt(double source) const {
  size_t i = SegmentCount - 1;
  while (i > 0 && Segments[i].source > source) --i;
  const Segment& s = Segments[i];
  return s.output + (source - s.source) * s.ratio;
}

double TimeStretcher::SourceAt(double output) const {
  size_t i = SegmentCount - 1;
  while (i > 0 && Segments[i].output > output) --i;
  const Segment& s = Segments[i];
  return s.source + (output - s.output) / s.ratio;
}

// Segments wholly behind the output handed out are never looked up again.
void TimeStretcher::DropPassedSegments() {
  size_t passed = 0;
  while (passed + 1 < SegmentCount && Segments[passed + 1].output <= double(OutputGiven)) ++passed;
  if (passed == 0) return;
  std::copy(Segments.begin() + long(passed), Segments.begin() + long(SegmentCount), Segments.begin());
  SegmentCount -= passed;
}

void TimeStretcher::AddTempoSegment(double ratio) {
  if (!Started) {
    // Nothing fed yet: the stream simply starts at this ratio.
    ResetSegments();
    return;
  }
  const Segment& last = Segments[SegmentCount - 1];
  const double at = std::max(last.source, double(SourceFed - Lag));
  const Segment seg{at, OutputAt(at), ratio};
  if (seg.source == last.source || SegmentCount == kMaxSegments) {
    Segments[SegmentCount - 1] = last.source == seg.source ? Segment{last.source, last.output, ratio} : seg;
  } else {
    Segments[SegmentCount++] = seg;
  }
}

void TimeStretcher::SetFormant() {
  // The stretcher's net envelope shift is pitch scale x formant scale; 0 means
  // "preserve" (1 / pitch), which is exactly timbre 1.
  Stretcher->setFormantScale(AppliedTimbre == 1.0 ? 0.0 : AppliedTimbre / AppliedPitch);
}

void TimeStretcher::ApplyRatios() {
  bool formant = false;
  if (Pitch != AppliedPitch) {
    AppliedPitch = Pitch;
    Stretcher->setPitchScale(AppliedPitch);
    formant = true;
  }
  if (Timbre != AppliedTimbre) {
    AppliedTimbre = Timbre;
    formant = true;
  }
  if (formant) SetFormant();
  if (Tempo != AppliedTempo) {
    AppliedTempo = Tempo;
    Stretcher->setTimeRatio(AppliedTempo);
    AddTempoSegment(AppliedTempo);
  }
}

void TimeStretcher::FeedSilence(int64_t frames) {
  for (auto& ch : InBuf) std::fill(ch.begin(), ch.end(), 0.0f);
  while (frames > 0) {
    const int n = int(std::min<int64_t>(frames, kBlock));
    Stretcher->process(InPtr.data(), size_t(n), false);
    frames -= n;
  }
}

void TimeStretcher::StartStream() {
  const int64_t pad = int64_t(Stretcher->getPreferredStartPad());
  DelayLeft = int64_t(Stretcher->getStartDelay());
  // Measured on Rubber Band 3.1.2 (R3, 44.1 kHz, tempo steps between 0.6 and
  // 1.5 with clicks every 100 ms): a new ratio shows in the output from about
  // 7/8 of the start pad behind the last fed frame; with that lag the
  // reported position stays within 5 ms of the clicks.
  Lag = pad - pad / 8;
  Started = true;
  FeedSilence(pad);
}

// Pulls up to frames source frames into the per-channel input buffers.
// Returns the frames read; sets end when the source reported exhaustion.
int TimeStretcher::PullSource(int frames, bool& end) {
  const int ch = ChannelCount;
  float* buf = Interleaved.data();
  std::fill(buf, buf + size_t(frames) * size_t(ch), 0.0f);
  int filled = 0;
  end = false;
  while (filled < frames) {
    int values = OnPull ? OnPull(buf + size_t(filled) * size_t(ch), frames - filled) : 0;
    if (values <= 0) {
      end = true;
      break;
    }
    values = std::min(values, (frames - filled) * ch);
    filled += (values + ch - 1) / ch;
  }
  // One NaN or infinity would poison the stretcher's state for the rest of
  // the stream; it goes in as silence instead.
  for (int c = 0; c < ch; ++c) {
    float* dst = InBuf[size_t(c)].data();
    for (int i = 0; i < std::max(filled, 1); ++i) {
      const float v = buf[size_t(i) * size_t(ch) + size_t(c)];
      if (std::isfinite(v)) {
        dst[i] = v;
      } else {
        dst[i] = 0.0f;
        ++NonFinite;
      }
    }
  }
  return filled;
}

void TimeStretcher::ReportPosition() {
  if (!OnPosition) return;
  double pos = Started ? SourceAt(double(OutputGiven)) : 0.0;
  if (Ended && OutputGiven >= OutputEnd) pos = double(SourceFed);
  pos = std::clamp(std::round(pos), 0.0, double(SourceFed));
  OnPosition(int64_t(pos));
}

TimeStretcher::TimeStretcher(int channels, int sampleRate) : ChannelCount(channels) {
  if (channels < 1 || channels > 2 || sampleRate < 8000 || sampleRate > 192000)
    throw StretcherError("cannot build a processor for " + std::to_string(channels) + " channels at " +
                        std::to_string(sampleRate) + " Hz");
  try {
    Stretcher = std::make_unique<RubberBandStretcher>(size_t(sampleRate), size_t(channels), kOptions);
  } catch (const std::exception& e) {
    throw StretcherError(std::string("cannot build the stretcher: ") + e.what());
  }
  if (Stretcher->getEngineVersion() != 3) throw StretcherError("the stretcher lacks the engine it needs");
  Interleaved.assign(size_t(kBlock) * size_t(channels), 0.0f);
  InBuf.assign(size_t(channels), std::vector<float>(kBlock, 0.0f));
  OutBuf.assign(size_t(channels), std::vector<float>(kBlock, 0.0f));
  for (int c = 0; c < channels; ++c) {
    InPtr.push_back(InBuf[size_t(c)].data());
    OutPtr.push_back(OutBuf[size_t(c)].data());
  }

  // Run the stretcher once at the extremes of the ratios, so that every
  // buffer it sizes by them exists before audio runs.
  RubberBandStretcher& rb = *Stretcher;
  rb.setMaxProcessSize(kBlock);
  const double extremes[][3] = {{0.5, 2.0, 0.5}, {2.0, 0.5, 2.0}};
  for (const auto& e : extremes) {
    rb.setTimeRatio(e[0]);
    rb.setPitchScale(e[1]);
    rb.setFormantScale(e[2]);
    for (int i = 0; i < 4; ++i) {
      FeedSilence(kBlock);
      while (rb.available() > 0) rb.retrieve(OutPtr.data(), size_t(std::min(rb.available(), kBlock)));
    }
  }
  rb.reset();
  rb.setTimeRatio(1.0);
  rb.setPitchScale(1.0);
  rb.setFormantScale(0.0);
  ResetSegments();
}

TimeStretcher::~TimeStretcher() = default;

void TimeStretcher::SetPitch(double ratio) {
  if (ValidRatio(ratio)) Pitch = ratio;
}
void TimeStretcher::SetTempo(double ratio) {
  if (ValidRatio(ratio)) Tempo = ratio;
}
void TimeStretcher::SetTimbre(double ratio) {
  if (ValidRatio(ratio)) Timbre = ratio;
}

int TimeStretcher::Process(float* buffer, int capacityFrames) {
  if (!buffer || capacityFrames <= 0) return 0;
  RubberBandStretcher& rb = *Stretcher;
  const int ch = ChannelCount;
  ApplyRatios();
  if (!Started) StartStream();

  int produced = 0;
  while (produced < capacityFrames) {
    if (Ended && OutputGiven >= OutputEnd) break;
    const int avail = rb.available();
    if (avail > 0) {
      const int take = std::min({avail, kBlock, capacityFrames - produced + int(std::min<int64_t>(DelayLeft, kBlock))});
      const int got = int(rb.retrieve(OutPtr.data(), size_t(take)));
      const int skip = int(std::min<int64_t>(DelayLeft, got));
      DelayLeft -= skip;
      int usable = std::min(got - skip, capacityFrames - produced);
      if (Ended) usable = int(std::min<int64_t>(usable, OutputEnd - OutputGiven));
      float* dst = buffer + size_t(produced) * size_t(ch);
      for (int c = 0; c < ch; ++c) {
        const float* src = OutBuf[size_t(c)].data() + skip;
        for (int i = 0; i < usable; ++i) dst[size_t(i) * size_t(ch) + size_t(c)] = src[i];
      }
      produced += usable;
      OutputGiven += usable;
      continue;
    }
    if (Ended) break;  // finished, or nothing more will come

    int need = int(std::min<size_t>(rb.getSamplesRequired(), kBlock));
    if (need <= 0) need = kBlock / 4;
    bool end = false;
    const int got = PullSource(need, end);
    SourceFed += got;
    if (end) {
      Ended = true;
      OutputEnd = std::max<int64_t>(0, std::llround(OutputAt(double(SourceFed))));
      rb.process(InPtr.data(), size_t(std::max(got, 1)), true);
    } else {
      rb.process(InPtr.data(), size_t(got), false);
    }
  }
  DropPassedSegments();
  ReportPosition();
  return produced;
}

void TimeStretcher::Flush() {
  Stretcher->reset();
  // Re-send every ratio so the restarted stream is set up exactly as before.
  Stretcher->setTimeRatio(AppliedTempo);
  Stretcher->setPitchScale(AppliedPitch);
  SetFormant();
  Started = false;
  Ended = false;
  DelayLeft = 0;
  SourceFed = 0;
  OutputGiven = 0;
  OutputEnd = -1;
  ResetSegments();
}

}  // namespace corvella
