#include "export/writerregistry.h"

#include "export/flacwriter.h"
#include "export/mp3writer.h"
#include "export/wavwriter.h"

std::unique_ptr<TAudioWriter> CreateWriter(OutputType type, const QString& fileName,
                                           const WAVEFORMATEX& format, const WriterSettings& settings) {
  switch (type) {
    case OutputType::Mp3: return std::make_unique<TMP3Writer>(fileName, format, settings.Mp3Bitrate);
    case OutputType::Wav: return std::make_unique<TWAVWriter>(fileName, format);
    case OutputType::Flac: return std::make_unique<TFLACWriter>(fileName, format);
  }
  throw EWriterError("Unknown output file type");
}
