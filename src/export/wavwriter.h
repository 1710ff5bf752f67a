#pragma once
// RIFF/WAVE writer. Integer PCM of the output format is written straight to
// the file behind a reserved header area; Close writes the header: the 44-byte
// form for up to 2 channels of up to 16 bits, the 68-byte extensible form
// otherwise (with the speaker mask for 1, 2, 6 and 8 channels, 0 for others).
//
// The RIFF size fields are 32-bit, so the data may not pass 4 GiB minus the
// header: a Write that would cross that limit stores the whole frames that
// still fit, raises WriterError and refuses further data; the file is then
// finalised with correct sizes for what it holds.

#include <QString>
#include <cstdint>

#include "export/writer.h"

namespace corvella {

class WavWriter : public AudioWriter {
 public:
  // Starts the file under the ".wav" extension; raises WriterError with the
  // file system's reason when it cannot be created.
  WavWriter(const QString& fileName, const PcmFormat& format);
  // As above with a smaller data size limit in bytes (for tests of the limit).
  WavWriter(const QString& fileName, const PcmFormat& format, uint64_t dataLimit);
  ~WavWriter() override;

  void Write(const void* pcm, int64_t frames) override;
  void Finish() override;

  bool Extensible() const { return extensible; }
  uint32_t DataBytes() const { return dataBytes; }

  // The header for format and n data bytes: 44 bytes (plain) or 68 (extensible).
  static QByteArray Header(const PcmFormat& format, bool extensible, uint32_t n);
  static bool NeedsExtensible(const PcmFormat& format);
  static uint32_t ChannelMask(int channels);

 private:
  const PcmFormat format;
  const bool extensible;
  uint64_t dataLimit;
  uint32_t dataBytes = 0;
  bool full = false;
  bool finished = false;
};

}  // namespace corvella
