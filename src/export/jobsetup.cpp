/*
 * Builds an export job from a save request: picks the output PCM format, copies the request's
 * settings onto the job and derives the tag speed and pitch shift from the ratios the chain
 * computes.
 */
#include "export/jobsetup.h"

#include <cmath>

#include "dsp/processingchain.h"

namespace corvella {

PcmFormat OutputFormatFor(OutputType type, const SongReader& reader) {
  // A 24-bit source gives 24 bits for WAV or FLAC but 16 for MP3; a 16-bit source gives 16 for
  // every type.
  const int bits = type != OutputType::Mp3 && reader.SourceBits > 16 ? 24 : 16;
  return PcmFormat{reader.SampleRate, reader.Channels, bits};
}

std::unique_ptr<ExportJob> BuildSaveJob(ProcessedReader& reader, const SaveRequest& request) {
  auto job = std::make_unique<ExportJob>(reader, request.FinalName, request.Type,
                                      OutputFormatFor(request.Type, reader), request.Chain);
  job->Mp3Bitrate = request.Mp3Bitrate;
  job->ReplaceExisting = request.ReplaceExisting;
  job->SourceFileName = reader.FileName;
  job->SourceFd = reader.SourceFd();

  // The tags' tempo and key follow what the chain really does: the ratios
  // exactly as it computes them from the semitones.
  TagAdjustment adjust;
  const double tempo = ProcessingChain::TempoRatio(request.Chain.tempoSemitones);
  const double pitch = ProcessingChain::PitchRatio(request.Chain.pitchSemitones);
  // Speed is the inverse of the tempo ratio (1.25 gives 0.8) and a pitch ratio of 2 gives 12
  // semitones; a non-positive ratio leaves that field as TagAdjustment sets it.
  if (tempo > 0.0) adjust.Speed = 1.0 / tempo;
  if (pitch > 0.0) adjust.PitchSemitones = 12.0 * std::log2(pitch);
  adjust.MeasuredKey = request.MeasuredKey;
  adjust.SongBpm = request.SongBpm;
  adjust.SongBpmChosen = request.SongBpmChosen;
  job->TagAdjust = adjust;
  return job;
}

}  // namespace corvella
