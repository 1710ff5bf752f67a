/*
 * Joins a ProcessedReader to a processing chain. The chain's stretcher pulls raw frames through
 * OnPull and reports its position through OnPosition. Each read runs the stretcher and then the
 * focus filter in place. The chainmath helpers turn bytes still queued downstream into source
 * frames at the current tempo, so FrameAtLatency can find the frame being heard. Setters forward
 * to the chain, and seeks reset the chain after moving the reader.
 */
#include "dsp/processedsource.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "audio/songreader.h"

namespace corvella {

namespace chainmath {

// 4 is the size of one float sample. For example, 8000 queued bytes at +50 % in stereo gives 12000
// / 8 = 1500 source frames; the division truncates.
int64_t SourceFramesOf(uint32_t bytes, float tempoPercent, int channels) {
  const float factor = float(1.0 + double(tempoPercent) / 100.0);
  // nearbyint rounds halves to even in the default rounding mode.
  const auto scaled = int64_t(std::nearbyint(double(bytes) * double(factor)));
  return scaled / (int64_t(channels) * 4);
}

// The frame being heard is the stretcher's source position minus the source frames still queued
// after it.
int64_t AudibleFrame(int64_t outputSourcePosition, uint32_t queuedBytes, float tempoPercent,
                     int channels) {
  return outputSourcePosition - SourceFramesOf(queuedBytes, tempoPercent, channels);
}

}  // namespace chainmath

ProcessedSource::ProcessedSource(ProcessedReader& reader)
    : Source(reader), Chain(reader.SampleRate, reader.Channels) {
  // The stretcher hands a zeroed buffer, asks for frames and counts values.
  const int channels = Chain.channels;
  Chain.Processor->OnPull = [this, channels](float* buffer, int frames) {
    if (frames <= 0) return 0;
    return int(Source.ReadRaw(buffer, frames) * channels);
  };
  Chain.Processor->OnPosition = [this](int64_t frame) { OutputPosition.store(frame); };
}

ProcessedSource::~ProcessedSource() = default;

// The chain gets the semitones, while the percent is kept in WantedTempoPercent.
void ProcessedSource::SetTempo(float semitones, float percent) {
  Chain.SetTempo(semitones);
  WantedTempoPercent.store(percent);
}

void ProcessedSource::SetPitch(float semitones) { Chain.SetPitch(semitones); }

void ProcessedSource::SetTimbre(float semitones) { Chain.SetTimbre(semitones); }

void ProcessedSource::Set(const ChainSettings& settings) {
  SetTempo(settings.tempoSemitones, settings.tempoPercent);
  SetPitch(settings.pitchSemitones);
  SetTimbre(settings.timbreSemitones);
  SetFocus(settings.focus);
}

int64_t ProcessedSource::read(float* interleaved, int64_t frames) {
  if (frames <= 0) return 0;
  // A block hook, when set, replaces the chain, and its count is clamped to 0..frames.
  if (OnProcessBlock) return std::clamp<int64_t>(OnProcessBlock(interleaved, frames), 0, frames);
  return RunChain(interleaved, frames);
}

int64_t ProcessedSource::RunChain(float* interleaved, int64_t frames) {
  if (frames <= 0) return 0;
  // Changed settings are sent before processing so that this block uses them.
  Chain.SendChanged();
  // Process takes an int, so longer requests are capped at INT_MAX.
  const int64_t made = Chain.Processor->Process(interleaved, int(std::min<int64_t>(frames, INT_MAX)));
  // Only the frames the stretcher actually made are filtered.
  Chain.Focus.Process(interleaved, made);
  return made;
}

int64_t ProcessedSource::FrameAtLatency(int64_t queuedFrames) const {
  const int channels = Chain.channels;
  // The clamp keeps the byte count within uint32: at most 536870911 frames in stereo, and
  // negatives become 0.
  const int64_t bytes = std::clamp<int64_t>(queuedFrames, 0, UINT32_MAX / (int64_t(channels) * 4)) * channels * 4;
  return chainmath::AudibleFrame(Position(), uint32_t(bytes), TempoPercent(), channels);
}

void ProcessedSource::Seek(int64_t frame) {
  Source.Seek(frame);
  // The chain is flushed after the reader moves, so stretcher output from before the seek is
  // dropped.
  Chain.Flush();
}

void ProcessedSource::SetRange(int64_t startFrame, int64_t endFrame) { Source.SetRange(startFrame, endFrame); }

void ProcessedSource::ArmLoop(int64_t loopStartFrame, bool on) { Source.ArmLoop(loopStartFrame, on); }

void ProcessedSource::SetLooping(bool on) { Source.Looping.store(on); }

void ProcessedSource::Flush() { Chain.Flush(); }

}  // namespace corvella
