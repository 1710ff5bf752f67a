#pragma once
// ProcessingChain: the wanted tempo, pitch and timbre of one processor (TimeStretcher,
// dsp/timestretcher) for one sample rate and channel count, the ratios last
// sent to it, and the part focus filter (dsp/partfocus) its output passes
// through. A ProcessedSource (dsp/processedsource) owns one, joins its
// processor to a reader and runs it.
//
// Threads: SetPitch/SetTempo/SetTimbre may run on any thread and only store
// the wanted ratio (atomics). Everything else (SendChanged, Flush, the
// processor) runs on the one thread that reads the source's processed audio
// at a time.

#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/partfocus.h"
#include "dsp/timestretcher.h"

namespace corvella {

class ProcessingChain {
 public:
  // Builds a neutral processor (all ratios 1.0). Throws StretcherError when
  // the library refuses the format.
  ProcessingChain(int samplerate, int channels);
  virtual ~ProcessingChain();
  ProcessingChain(const ProcessingChain&) = delete;
  ProcessingChain& operator=(const ProcessingChain&) = delete;

  // Drops the processor's pending audio and restarts its position count;
  // ratios are kept and not sent again. The focus filter forgets its past.
  void Flush();

  // Wanted ratios from semitones (GUI thread): pitch and timbre 2^(s/12),
  // tempo as a duration ratio 2^(-s/12).
  static double PitchRatio(float semitones);
  static double TempoRatio(float semitones);
  void SetPitch(float semitones);
  void SetTimbre(float semitones);
  void SetTempo(float semitones);

  // Sends every wanted ratio that differs from the one last sent (pitch,
  // tempo, timbre, then pitch again), exactly compared. The second look at
  // the pitch only catches a pitch wanted while the others were being sent:
  // the processor stores ratios and applies them together at its next
  // Process (TimeStretcher::ApplyRatios recomputes the envelope from pitch and
  // timbre there), so the second send is not needed for the sound and a
  // pitch changed meanwhile would be taken at the next block anyway. It is
  // kept as it costs nothing: such a pitch is heard one block sooner.
  void SendChanged();

  const int channels;
  const int samplerate;
  std::unique_ptr<TimeStretcher> Processor;
  // Filters the processor's output; its setting may be set from any thread.
  PartFocus Focus;

  // Last sent to the processor (processing thread).
  double pitchset = 1.0, temposet = 1.0, timbreset = 1.0;
  // Wanted by the GUI thread.
  std::atomic<double> pitch{1.0}, tempo{1.0}, timbre{1.0};

  // Ratios sent to the processor so far (processing thread).
  int64_t SetCalls = 0;
};

}  // namespace corvella
