/*
 * Encodes integer PCM blocks to FLAC with libFLAC's stream encoder, whose output reaches the
 * writer's output file through three static callbacks. Write widens each block's little-endian
 * bytes to 32-bit samples in a reused buffer and hands them to the encoder. Finish flushes the
 * encoder, which seeks back to complete the stream information at the file's start. A callback
 * that fails keeps its reason in writeError, and every later Write or Finish raises that text
 * again.
 */
#include "export/flacwriter.h"

#include <FLAC/stream_encoder.h>

#include "export/outputfile.h"

namespace corvella {

// The encoder writes through the output file, so that every failure carries
// the system's reason; the seek and tell let it complete the stream
// information at the start of the file when it finishes.
FLAC__StreamEncoderWriteStatus FlacWriter::WriteCallback(const FLAC__StreamEncoder*,
                                                          const FLAC__byte buffer[], size_t bytes,
                                                          uint32_t, uint32_t, void* self) {
  auto* w = static_cast<FlacWriter*>(self);
  try {
    w->Output->Write(buffer, bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  } catch (const WriterError& e) {
    // Only the first failure is kept, so the text shown is the reason of the earliest failed
    // write.
    if (w->writeError.isEmpty()) w->writeError = e.Text();
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
}

FLAC__StreamEncoderSeekStatus FlacWriter::SeekCallback(const FLAC__StreamEncoder*,
                                                        FLAC__uint64 offset, void* self) {
  auto* w = static_cast<FlacWriter*>(self);
  try {
    w->Output->Seek(int64_t(offset));
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  } catch (const WriterError& e) {
    if (w->writeError.isEmpty()) w->writeError = e.Text();
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
}

FLAC__StreamEncoderTellStatus FlacWriter::TellCallback(const FLAC__StreamEncoder*,
                                                        FLAC__uint64* offset, void* self) {
  const int64_t at = static_cast<FlacWriter*>(self)->Output->Tell();
  // A negative position from the output file reports a failed tell to the encoder.
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = FLAC__uint64(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void FlacWriter::Fail() {
  // Prefers the file error a callback recorded; otherwise the encoder's own state text names the
  // failure. The text is also stored so that later calls raise the same error after the encoder is
  // gone.
  QString text = writeError;
  if (text.isEmpty() && encoder)
    text = QString("FLAC encoding of \"%1\" failed: %2")
               .arg(FileName, FLAC__stream_encoder_get_resolved_state_string(encoder));
  if (encoder) FLAC__stream_encoder_delete(encoder);
  encoder = nullptr;
  if (writeError.isEmpty()) writeError = text;
  throw WriterError(text);
}

FlacWriter::FlacWriter(const QString& fileName, const PcmFormat& format)
    : AudioWriter(fileName, ".flac"),
      bitsPerSample(format.bits),
      channels(format.channels) {
  encoder = FLAC__stream_encoder_new();
  // Only 8, 16 and 24 bits are accepted, matching the three conversions Write makes.
  bool ok = encoder != nullptr && (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24);
  if (ok) {
    FLAC__stream_encoder_set_verify(encoder, false);
    FLAC__stream_encoder_set_streamable_subset(encoder, false);
    FLAC__stream_encoder_set_compression_level(encoder, 3);
    FLAC__stream_encoder_set_channels(encoder, unsigned(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, unsigned(bitsPerSample));
    FLAC__stream_encoder_set_sample_rate(encoder, unsigned(format.rate));
    // No metadata callback is passed; this writer is the client data each callback casts back.
    ok = FLAC__stream_encoder_init_stream(encoder, &WriteCallback, &SeekCallback, &TellCallback,
                                          nullptr, this) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  }
  if (!ok) {
    if (encoder) FLAC__stream_encoder_delete(encoder);
    encoder = nullptr;
    throw WriterError("Can not initialize FLAC encoder");
  }
}

FlacWriter::~FlacWriter() {
  if (encoder) FLAC__stream_encoder_delete(encoder);
}

void FlacWriter::Write(const void* pcm, int64_t frames) {
  if (!writeError.isEmpty()) throw WriterError(writeError);
  if (!encoder || frames <= 0) return;
  // n counts samples over all channels: 8192 stereo frames give 16384.
  const size_t n = size_t(frames) * size_t(channels);
  if (samples.size() < n) samples.resize(n);
  const unsigned char* b = static_cast<const unsigned char*>(pcm);
  int32_t* s = samples.data();
  switch (bitsPerSample) {
    case 8:
      // Unsigned 8-bit centred on 128: byte 0 becomes -128, byte 255 becomes 127.
      for (size_t i = 0; i < n; ++i) s[i] = int32_t(b[i]) - 128;
      break;
    case 16:
      // The sign comes from the high byte: bytes FF FF give -1*256+255 = -1, bytes 34 12 give
      // 0x1234.
      for (size_t i = 0; i < n; ++i) s[i] = int32_t(int8_t(b[2 * i + 1])) * 256 + b[2 * i];
      break;
    default:
      // Reached only for 24 bits, since the constructor rejects the rest: three packed bytes, top
      // one signed, so 00 00 80 gives -128*65536 = -8388608.
      for (size_t i = 0; i < n; ++i)
        s[i] = (int32_t(int8_t(b[3 * i + 2])) * 256 + b[3 * i + 1]) * 256 + b[3 * i];
      break;
  }
  // A false return may come from a failed write callback; Fail then reports that file reason
  // rather than the encoder's state.
  if (!FLAC__stream_encoder_process_interleaved(encoder, s, uint32_t(frames))) Fail();
}

void FlacWriter::Finish() {
  if (!writeError.isEmpty()) throw WriterError(writeError);
  if (!encoder) return;
  if (!FLAC__stream_encoder_finish(encoder)) Fail();
  FLAC__stream_encoder_delete(encoder);
  encoder = nullptr;
  // A callback may record a file error during the finish pass; it is raised here as well.
  if (!writeError.isEmpty()) throw WriterError(writeError);
}

}  // namespace corvella
