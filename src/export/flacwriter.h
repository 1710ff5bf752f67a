#pragma once
// FLAC writer over libFLAC's stream encoder: no verification, compression
// level 3, the output format's channels, bits and rate; no length estimate
// or metadata (tags are added after the file is finished). Accepts 8-bit
// (unsigned), 16-bit and packed 24-bit signed little-endian samples.

#include <QString>
#include <cstdint>
#include <vector>

#include "export/writer.h"

#include <FLAC/stream_encoder.h>

namespace corvella {

class FlacWriter : public AudioWriter {
 public:
  // Raises WriterError when the file cannot be created (with the reason) or
  // "Can not initialize FLAC encoder".
  FlacWriter(const QString& fileName, const PcmFormat& format);
  ~FlacWriter() override;

  // Raises WriterError when the encoder reports a failure.
  void Write(const void* pcm, int64_t frames) override;
  void Finish() override;

 private:
  const int bitsPerSample;
  const int channels;
  FLAC__StreamEncoder* encoder = nullptr;
  std::vector<int32_t> samples;  // reused conversion buffer
  QString writeError;             // the first failed write of the encoder's output

  static FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*,
                                                      const FLAC__byte buffer[], size_t bytes,
                                                      uint32_t samples, uint32_t frame, void* self);
  static FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                    void* self);
  static FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                    void* self);
  [[noreturn]] void Fail();
};

}  // namespace corvella
