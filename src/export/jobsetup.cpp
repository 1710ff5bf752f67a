#include "export/jobsetup.h"

#include <cmath>

#include "dsp/processingchain.h"

WAVEFORMATEX OutputFormatFor(int fileType, const TcbMP3FileReader1& reader) {
  const int bits = fileType != 1 && reader.SourceBits > 16 ? 24 : 16;
  return MakeWaveFormat(1, reader.SampleRate, reader.Channels, bits);
}

void ApplyProcessing(TSaver& job, const TensionDSP* processor, float tempoPercent) {
  job.Tempo = tempoPercent;
  TTagAdjust adjust;
  if (processor) {
    const double tempo = processor->tempo.load();
    const double pitch = processor->pitch.load();
    if (tempo > 0.0) adjust.Speed = 1.0 / tempo;
    if (pitch > 0.0) adjust.PitchSemitones = 12.0 * std::log2(pitch);
  } else {
    adjust.Speed = 1.0 + double(tempoPercent) / 100.0;
  }
  job.TagAdjust = adjust;
}
