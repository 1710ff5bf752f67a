/*
 * Maps each output type to its writer; only the MP3 writer receives the settings.
 */
#include "export/writerregistry.h"

#include "export/flacwriter.h"
#include "export/mp3writer.h"
#include "export/wavwriter.h"

namespace corvella {

std::unique_ptr<AudioWriter> CreateWriter(OutputType type, const QString& fileName,
                                           const PcmFormat& format, const WriterSettings& settings) {
  switch (type) {
    case OutputType::Mp3: return std::make_unique<Mp3Writer>(fileName, format, settings.Mp3Bitrate);
    case OutputType::Wav: return std::make_unique<WavWriter>(fileName, format);
    case OutputType::Flac: return std::make_unique<FlacWriter>(fileName, format);
  }
  // Reached only for a value outside the three enumerators.
  throw WriterError("Unknown output file type");
}

}  // namespace corvella
