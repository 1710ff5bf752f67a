#include "dsp/processingchain.h"

#include <cmath>

#include "audio/reader.h"

std::unique_ptr<TensionDSP> tensiondsp;
std::atomic<float> tempopercent{0.0f};

TensionDSP::TensionDSP(int samplerate_, int channels_)
    : channels(channels_), samplerate(samplerate_), Processor(std::make_unique<TTension>(channels_, samplerate_)) {
  // The processor hands a zeroed buffer and counts frames; readproc counts values.
  Processor->OnPull = [this](float* buffer, int frames) { return readproc ? readproc(buffer, frames * channels) : 0; };
}

TensionDSP::~TensionDSP() = default;

void TensionDSP::SetPostProc(std::function<void(int32_t)> proc) {
  postproc = std::move(proc);
  Processor->OnPosition = [this](int32_t value) {
    if (postproc) postproc(value);
  };
}

void TensionDSP::Flush() { Processor->Flush(); }

void TensionDSP::SetPitch(float semitones) { pitch.store(std::pow(2.0, double(semitones) / 12.0)); }
void TensionDSP::SetTimbre(float semitones) { timbre.store(std::pow(2.0, double(semitones) / 12.0)); }
void TensionDSP::SetTempo(float semitones) { tempo.store(std::pow(2.0, -double(semitones) / 12.0)); }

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

int ReadSource(TcbMP3FileReader1* reader, float* buffer, int count) {
  if (!reader || count <= 0 || reader->Channels <= 0) return 0;
  const int ch = reader->Channels;
  return int(reader->ReadRaw(buffer, count / ch) * ch);
}

void PostProcess(TBufferedReader* reader, int32_t value) {
  if (reader) reader->SetOutputSourcePosition(uint32_t(value));
}

void ProcessBlock(TensionDSP* dsp, int channels, void* buffer, uint32_t& bytes) {
  if (bytes == 0) return;
  if (!dsp || channels <= 0) {
    bytes = 0;
    return;
  }
  const uint32_t frameSize = uint32_t(channels) * 4u;
  const uint32_t frames = bytes / frameSize;
  dsp->SendChanged();
  const int produced = dsp->Processor->Process(static_cast<float*>(buffer), int(frames));
  bytes = uint32_t(produced) * frameSize;
}

void BindChain(TBufferedReader& reader, TensionDSP& dsp) {
  dsp.readproc = [&reader](float* buffer, int count) { return ReadSource(&reader, buffer, count); };
  dsp.SetPostProc([&reader](int32_t value) { PostProcess(&reader, value); });
  reader.OnProcessBlock = [&reader, &dsp](void* buffer, uint32_t& count) {
    ProcessBlock(&dsp, reader.Channels, buffer, count);
  };
}
