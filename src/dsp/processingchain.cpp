/*
 * Turns semitone controls into ratios, keeps the wanted ratios as atomics any thread may set, and
 * on the reading thread sends only the changed ones to the TimeStretcher, counting each send in
 * SetCalls.
 */
#include "dsp/processingchain.h"

#include <cmath>

namespace corvella {

ProcessingChain::ProcessingChain(int samplerate_, int channels_)
    : channels(channels_), samplerate(samplerate_), Processor(std::make_unique<TimeStretcher>(channels_, samplerate_)),
      Focus(samplerate_, channels_) {}

ProcessingChain::~ProcessingChain() = default;

void ProcessingChain::Flush() {
  Processor->Flush();
  Focus.Reset();
}

double ProcessingChain::PitchRatio(float semitones) { return std::pow(2.0, double(semitones) / 12.0); }
// Duration ratio, so +12 semitones gives 2^-1 = 0.5 (twice as fast) and -12 gives 2.0.
double ProcessingChain::TempoRatio(float semitones) { return std::pow(2.0, -double(semitones) / 12.0); }
void ProcessingChain::SetPitch(float semitones) { pitch.store(PitchRatio(semitones)); }
void ProcessingChain::SetTimbre(float semitones) { timbre.store(PitchRatio(semitones)); }
void ProcessingChain::SetTempo(float semitones) { tempo.store(TempoRatio(semitones)); }

void ProcessingChain::SendChanged() {
  // Each wanted value is loaded once, so the compare and the send below use the same number.
  const double p = pitch.load(), t = tempo.load(), s = timbre.load();
  if (p != pitchset) {
    // The assignment records the ratio as sent before the processor receives it.
    Processor->SetPitch(pitchset = p);
    ++SetCalls;
  }
  if (t != temposet) {
    Processor->SetTempo(temposet = t);
    ++SetCalls;
  }
  if (s != timbreset) {
    Processor->SetTimbre(timbreset = s);
    ++SetCalls;
  }
  const double p2 = pitch.load();
  if (p2 != pitchset) {
    Processor->SetPitch(pitchset = p2);
    ++SetCalls;
  }
}

}  // namespace corvella
