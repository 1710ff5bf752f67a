#pragma once
// ProcessedSource: one song heard through one processing chain. It reads the
// main stream of a reader (ProcessedReader, dsp's side of audio/reader) and
// owns the chain (ProcessingChain and its stretcher, TimeStretcher), so that every
// consumer of processed audio (the player, an export job) has a chain of its
// own and nothing is shared between two of them but the constant tables.
//
// Data flow: read() sends the wanted ratios that changed to the stretcher,
// which pulls raw frames from the reader's main stream (ReadRaw, bounded by
// the range, wrapping at the loop) and fills the caller's block; after each
// block the stretcher reports the source frame its output reached
// (Position()), and the block goes through the part focus filter. FrameAtLatency() turns that into the frame heard now.
//
// Units: frames of interleaved 32-bit float (Channels() values each) at
// SampleRate(); positions are source frames counted from the last Seek.
//
// Threads: the Set* calls of wanted values and the Wanted*/Position getters
// may run on any thread (atomics). Everything else (read, Seek, SetRange,
// ArmLoop, Flush, decode-ahead) runs on the one thread that reads the source
// at a time: the player's refill thread while playing, the export job's
// thread while saving, the owner's thread otherwise. The reader's main
// stream belongs to the source while it reads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "dsp/processingchain.h"

namespace corvella {

class ProcessedReader;

// The arithmetic of positions at a tempo, shared by the source and the
// player's tests.
namespace chainmath {
// Source frames that bytes of output (32-bit float, channels per frame)
// stand for at a tempo change in percent: round-half-even(bytes x factor)
// div (channels x 4), factor being the 32-bit float 1 + tempoPercent / 100.
int64_t SourceFramesOf(uint32_t bytes, float tempoPercent, int channels);
// The source frame heard now: the chain's position minus the queued output
// (bytes delivered and not heard yet) in source frames.
int64_t AudibleFrame(int64_t outputSourcePosition, uint32_t queuedBytes, float tempoPercent,
                     int channels);
}  // namespace chainmath

// The wanted processing of a chain as the controls give it.
struct ChainSettings {
  // The stretcher's duration ratio is 2^(-tempoSemitones / 12).
  float tempoSemitones = 0;
  // The same tempo as a change in percent (1 + tempoPercent / 100 of the
  // source speed): positions and the companion's timing use it. It is kept
  // beside the semitones, as each control computes both its own way.
  float tempoPercent = 0;
  float pitchSemitones = 0;   // pitch ratio 2^(s / 12)
  float timbreSemitones = 0;  // envelope ratio 2^(s / 12)
  // The part focus filter on the output (off: the sound is untouched).
  FocusSettings focus;
};

class ProcessedSource {
 public:
  // A neutral chain (ratios 1) for reader's format. reader must be open and
  // must outlive the source. Throws StretcherError when no chain can be built
  // for the format (channels outside 1..2, an unusual rate).
  explicit ProcessedSource(ProcessedReader& reader);
  ~ProcessedSource();
  ProcessedSource(const ProcessedSource&) = delete;
  ProcessedSource& operator=(const ProcessedSource&) = delete;

  ProcessedReader& Reader() const { return Source; }
  int Channels() const { return Chain.channels; }
  int SampleRate() const { return Chain.samplerate; }

  // Wanted values (any thread); the next read() sends what changed.
  void SetTempo(float semitones, float percent);
  void SetPitch(float semitones);
  void SetTimbre(float semitones);
  void SetFocus(const FocusSettings& focus) { Chain.Focus.Set(focus); }
  FocusSettings Focus() const { return Chain.Focus.Wanted(); }
  void Set(const ChainSettings& settings);
  float TempoPercent() const { return WantedTempoPercent.load(); }
  // Wanted ratios: tempo as a duration ratio, pitch as a frequency ratio.
  double TempoRatio() const { return Chain.tempo.load(); }
  double PitchRatio() const { return Chain.pitch.load(); }

  // Fills interleaved with up to frames processed frames and returns the
  // frames delivered: fewer only at the end of the range (then 0 on later
  // calls). Runs OnProcessBlock when set, else RunChain.
  int64_t read(float* interleaved, int64_t frames);
  // The chain's own step: sends the changed ratios, lets the stretcher fill
  // the block and passes it through the focus filter.
  int64_t RunChain(float* interleaved, int64_t frames);
  // Replaces the chain's step when set (tests: a pass-through, a stall).
  std::function<int64_t(float* interleaved, int64_t frames)> OnProcessBlock;

  // Source frame the processed audio delivered so far has reached.
  int64_t Position() const { return OutputPosition.load(); }
  // The source frame heard when queuedFrames output frames are still on
  // their way to the ear: Position() minus the queued output converted to
  // source frames at this source's wanted tempo (playmath's arithmetic:
  // round-half-even of the queued bytes times the float 1 + percent / 100).
  int64_t FrameAtLatency(int64_t queuedFrames) const;

  // Moves the main stream to frame (as the reader seeks) and drops what the
  // stretcher holds; the position count restarts at 0.
  void Seek(int64_t frame);
  // Reads end before endFrame.
  void SetRange(int64_t startFrame, int64_t endFrame);
  // Where the main stream goes on from at the range's end while looping,
  // and whether it loops now.
  void ArmLoop(int64_t loopStartFrame, bool on);
  void SetLooping(bool on);
  // Drops the stretcher's pending audio; the ratios are kept.
  void Flush();

  // The chain, for its counters (ratios sent) in measurements and tests.
  const ProcessingChain& Processing() const { return Chain; }

 private:
  ProcessedReader& Source;
  ProcessingChain Chain;
  std::atomic<float> WantedTempoPercent{0.0f};
  std::atomic<int64_t> OutputPosition{0};
};

}  // namespace corvella
