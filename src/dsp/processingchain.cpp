#include "dsp/processingchain.h"

#include <cmath>
#include <cstring>

#include "audio/reader.h"

std::unique_ptr<TensionDSP> tensiondsp;
std::atomic<float> tempopercent{0.0f};

// The library's own parameters; its first two creation arguments carry no
// meaning for it but are passed as every caller of the library does.
constexpr int kTensionMode = 203;
constexpr int kTensionQuality = 301;

TensionDSP::TensionDSP(int samplerate_, int channels_) : channels(channels_), samplerate(samplerate_) {
  handle = NewTension(kTensionMode, kTensionQuality, channels, float(samplerate), &PullTrampoline, this);
  if (!handle)
    throw ETensionError("cannot build a processor for " + std::to_string(channels) + " channels at " +
                        std::to_string(samplerate) + " Hz");
}

TensionDSP::~TensionDSP() { DeleteTension(handle); }

void TensionDSP::SetPostProc(std::function<void(int32_t)> proc) {
  postproc = std::move(proc);
  Tension_setpostproc(handle, &PostTrampoline, this);
}

void TensionDSP::Flush() { Tension_flush(handle, 1); }

void TensionDSP::SetPitch(float semitones) { pitch.store(std::pow(2.0, double(semitones) / 12.0)); }
void TensionDSP::SetTimbre(float semitones) { timbre.store(std::pow(2.0, double(semitones) / 12.0)); }
void TensionDSP::SetTempo(float semitones) { tempo.store(std::pow(2.0, -double(semitones) / 12.0)); }

void TensionDSP::Send(int id, double value) {
  ++SetCalls;
  Tension_set(handle, id, value);
}

void TensionDSP::SendChanged() {
  const double p = pitch.load(), t = tempo.load(), s = timbre.load();
  if (p != pitchset) Send(kTensionPitch, pitchset = p);
  if (t != temposet) Send(kTensionTempo, temposet = t);
  if (s != timbreset) Send(kTensionTimbre, timbreset = s);
  const double p2 = pitch.load();
  if (p2 != pitchset) Send(kTensionPitch, pitchset = p2);
}

int TensionDSP::PullTrampoline(float* buffer, int frames, void* user) {
  auto* self = static_cast<TensionDSP*>(user);
  std::memset(buffer, 0, size_t(frames) * size_t(self->channels) * sizeof(float));
  return self->readproc ? self->readproc(buffer, frames * self->channels) : 0;
}

void TensionDSP::PostTrampoline(int32_t value, void* user) {
  auto* self = static_cast<TensionDSP*>(user);
  if (self->postproc) self->postproc(value);
}

int ReadSource(TcbMP3FileReader1* reader, float* buffer, int count) {
  if (!reader || count <= 0) return 0;
  return int(reader->ReadRaw(buffer, uint32_t(count) * 4u) / 4u);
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
  const int produced = Tension_process(dsp->handle, static_cast<float*>(buffer), int(frames));
  bytes = uint32_t(produced) * frameSize;
}

void BindChain(TBufferedReader& reader, TensionDSP& dsp) {
  dsp.readproc = [&reader](float* buffer, int count) { return ReadSource(&reader, buffer, count); };
  dsp.SetPostProc([&reader](int32_t value) { PostProcess(&reader, value); });
  reader.OnProcessBlock = [&reader, &dsp](void* buffer, uint32_t& count) {
    ProcessBlock(&dsp, reader.Channels, buffer, count);
  };
}
