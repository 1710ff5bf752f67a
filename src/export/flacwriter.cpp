#include "export/flacwriter.h"

#include <FLAC/stream_encoder.h>

TFLACWriter::TFLACWriter(const QString& fileName, const WAVEFORMATEX& format)
    : TAudioWriter(fileName, ".flac"),
      bitsPerSample(format.wBitsPerSample),
      channels(format.nChannels),
      bytesPerFrame((format.wBitsPerSample / 8) * format.nChannels) {
  encoder = FLAC__stream_encoder_new();
  const QByteArray name = FileName.toUtf8();
  bool ok = encoder != nullptr && (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24);
  if (ok) {
    FLAC__stream_encoder_set_verify(encoder, false);
    FLAC__stream_encoder_set_streamable_subset(encoder, false);
    FLAC__stream_encoder_set_compression_level(encoder, 3);
    FLAC__stream_encoder_set_channels(encoder, unsigned(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, unsigned(bitsPerSample));
    FLAC__stream_encoder_set_sample_rate(encoder, format.nSamplesPerSec);
    ok = FLAC__stream_encoder_init_file(encoder, name.constData(), nullptr, nullptr) ==
         FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  }
  if (!ok) {
    if (encoder) FLAC__stream_encoder_delete(encoder);
    encoder = nullptr;
    throw EWriterError("Can not initialize FLAC encoder");
  }
}

TFLACWriter::~TFLACWriter() {
  try {
    Close();
  } catch (const EWriterError&) {
    // Destruction cannot report; owners that care call Close first.
  }
}

int32_t TFLACWriter::Write(const void* buffer, uint32_t count) {
  if (!encoder) return 0;
  const uint32_t frames = count / uint32_t(bytesPerFrame);
  const size_t n = size_t(frames) * size_t(channels);
  if (n == 0) return 0;
  if (samples.size() < n) samples.resize(n);
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  int32_t* s = samples.data();
  switch (bitsPerSample) {
    case 8:
      for (size_t i = 0; i < n; ++i) s[i] = int32_t(b[i]) - 128;
      break;
    case 16:
      for (size_t i = 0; i < n; ++i) s[i] = int32_t(int8_t(b[2 * i + 1])) * 256 + b[2 * i];
      break;
    default:
      for (size_t i = 0; i < n; ++i)
        s[i] = (int32_t(int8_t(b[3 * i + 2])) * 256 + b[3 * i + 1]) * 256 + b[3 * i];
      break;
  }
  if (!FLAC__stream_encoder_process_interleaved(encoder, s, frames))
    throw EWriterError(QString("FLAC encoding failed: %1")
                           .arg(FLAC__stream_encoder_get_resolved_state_string(encoder)));
  return 0;
}

void TFLACWriter::Close() {
  if (!encoder) return;
  const bool ok = FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  encoder = nullptr;
  if (!ok) throw EWriterError(QString("Cannot finish the FLAC file \"%1\".").arg(FileName));
}
