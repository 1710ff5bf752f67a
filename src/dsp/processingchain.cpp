#include "dsp/processingchain.h"

#include <cmath>

TensionDSP::TensionDSP(int samplerate_, int channels_)
    : channels(channels_), samplerate(samplerate_), Processor(std::make_unique<TTension>(channels_, samplerate_)) {}

TensionDSP::~TensionDSP() = default;

void TensionDSP::Flush() { Processor->Flush(); }

double TensionDSP::PitchRatio(float semitones) { return std::pow(2.0, double(semitones) / 12.0); }
double TensionDSP::TempoRatio(float semitones) { return std::pow(2.0, -double(semitones) / 12.0); }
void TensionDSP::SetPitch(float semitones) { pitch.store(PitchRatio(semitones)); }
void TensionDSP::SetTimbre(float semitones) { timbre.store(PitchRatio(semitones)); }
void TensionDSP::SetTempo(float semitones) { tempo.store(TempoRatio(semitones)); }

void TensionDSP::SendChanged() {
  const double p = pitch.load(), t = tempo.load(), s = timbre.load();
  if (p != pitchset) {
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
