#pragma once
// The one place that knows every concrete writer: builds the writer of an
// output type. The export job and the tests build writers only through it.

#include <QString>
#include <memory>

#include "base/audioformat.h"
#include "export/outputtype.h"
#include "export/writer.h"

namespace corvella {

// What a writer is built with besides its file name and format.
struct WriterSettings {
  int Mp3Bitrate = 128;  // kb/s, constant bitrate (MP3 only)
};

// The writer for type writing fileName (its extension replaced by the type's)
// in format. Raises WriterError when the file cannot be created.
std::unique_ptr<AudioWriter> CreateWriter(OutputType type, const QString& fileName,
                                           const PcmFormat& format, const WriterSettings& settings = {});

}  // namespace corvella
