#pragma once
// TensionDSP: the wanted tempo, pitch and timbre of one processor (TTension,
// dsp/processinglib) for one sample rate and channel count, and the pull
// chain that joins it to the reader.
//
// The chain: a consumer asks the reader for processed bytes (ReadProcessed);
// the reader's hook runs ProcessBlock, which sends changed ratios to the
// processor and lets it fill the block; the processor pulls raw decoded
// values through readproc (ReadSource on the reader's main stream) and
// reports the source position it reached through postproc (PostProcess into
// the reader's OutputSourcePosition).
//
// Threads: SetPitch/SetTempo/SetTimbre run on the GUI thread and only store
// the wanted ratio (atomics). Everything else (ProcessBlock, SendChanged,
// Flush, both callbacks) runs on the one thread that reads processed audio
// at a time: the player's refill thread during playback, the export job's
// thread during a save, the GUI thread while neither runs (a reset after a
// stop).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "dsp/processinglib.h"

class TcbMP3FileReader1;
class TBufferedReader;

class TensionDSP {
 public:
  // Builds a neutral processor (all ratios 1.0). Throws ETensionError when
  // the library refuses the format.
  TensionDSP(int samplerate, int channels);
  virtual ~TensionDSP();
  TensionDSP(const TensionDSP&) = delete;
  TensionDSP& operator=(const TensionDSP&) = delete;

  // Stores the post-processing callback.
  void SetPostProc(std::function<void(int32_t value)> proc);
  // Drops the processor's pending audio and restarts its position count;
  // ratios are kept and not sent again.
  void Flush();

  // Wanted ratios from semitones (GUI thread): pitch and timbre 2^(s/12),
  // tempo as a duration ratio 2^(-s/12).
  void SetPitch(float semitones);
  void SetTimbre(float semitones);
  void SetTempo(float semitones);

  // Sends every wanted ratio that differs from the one last sent (pitch,
  // tempo, timbre, then pitch again), exactly compared.
  void SendChanged();

  const int channels;
  const int samplerate;
  std::unique_ptr<TTension> Processor;

  // Last sent to the processor (processing thread).
  double pitchset = 1.0, temposet = 1.0, timbreset = 1.0;
  // Wanted by the GUI thread.
  std::atomic<double> pitch{1.0}, tempo{1.0}, timbre{1.0};

  // Pull callback: (buffer, count of values) -> values read; 0 at the end.
  std::function<int(float* buffer, int count)> readproc;
  // Post-processing callback: the source frame reached.
  std::function<void(int32_t value)> postproc;

  // Ratios sent to the processor so far (processing thread).
  int64_t SetCalls = 0;
};

// The current processor, replaced by the main window on every open.
extern std::unique_ptr<TensionDSP> tensiondsp;
// Tempo change in percent from the tempo slider; the player plays at
// 1 + tempopercent / 100 of the source speed.
extern std::atomic<float> tempopercent;

// Reads count raw float values from the reader's main stream at its current
// position, bounded by its range end; returns the values read (0 without a
// reader or at the end).
int ReadSource(TcbMP3FileReader1* reader, float* buffer, int count);
// Stores a reported source position in the reader, zero-extended.
void PostProcess(TBufferedReader* reader, int32_t value);
// The reader's processing hook: bytes in is the request, out the bytes of
// processed frames written (whole frames of channels floats, never more
// than asked; 0 for a request of 0 or without a processor).
void ProcessBlock(TensionDSP* dsp, int channels, void* buffer, uint32_t& bytes);
// Wires dsp's readproc and postproc to reader and reader's OnProcessBlock to
// dsp, for consumers without a main window. Both must outlive the binding.
void BindChain(TBufferedReader& reader, TensionDSP& dsp);
