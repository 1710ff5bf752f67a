/*
 * Writes PCM frames straight into the output file after a zero-filled area the size of the header,
 * counting data bytes against a limit that keeps every RIFF size field within 32 bits. Finish then
 * writes the real header over that area at offset 0. Write and Finish share the full and finished
 * flags: once the limit is hit, Write raises on each call, and after Finish it ignores data.
 */
#include "export/wavwriter.h"

#include "export/outputfile.h"

#include <algorithm>
#include <cstring>

namespace corvella {

namespace {

void Put16(QByteArray& b, uint16_t v) {
  b.append(char(v & 0xFF));
  b.append(char(v >> 8));
}

void Put32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

// The integer PCM sub-format 00000001-0000-0010-8000-00aa00389b71 in its
// little-endian 16-byte layout.
const unsigned char kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Largest data size whose RIFF size (the data plus the 36 or 60 header bytes after the first 8)
// fits in 32 bits, in whole frames. Example: plain form with 4-byte frames, 4294967259 rounds down
// to 4294967256.
uint64_t LargestData(bool extensible, uint32_t blockAlign) {
  const uint64_t limit = 0xFFFFFFFFull - (extensible ? 60 : 36);
  const uint64_t frame = blockAlign ? blockAlign : 1;
  return limit / frame * frame;
}

}  // namespace

bool WavWriter::NeedsExtensible(const PcmFormat& format) {
  return format.channels > 2 || format.bits > 16;
}

uint32_t WavWriter::ChannelMask(int channels) {
  switch (channels) {
    case 1: return 0x1;
    case 2: return 0x3;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
  }
}

QByteArray WavWriter::Header(const PcmFormat& f, bool extensible, uint32_t n) {
  QByteArray h;
  h.reserve(68);
  h.append("RIFF", 4);
  // The fmt chunk: format tag, channels, rate, bytes per second, bytes per
  // frame, bits; the extensible form adds its size, the valid bits, the
  // speaker mask and the sub-format.
  const uint16_t channels = uint16_t(f.channels);
  const uint16_t bits = uint16_t(f.bits);
  const uint16_t align = uint16_t(f.FrameBytes());
  const uint32_t rate = uint32_t(f.rate);
  // The RIFF size counts everything after its own 8 bytes: n plus 36 (plain) or 60 (extensible).
  Put32(h, n + (extensible ? 60 : 36));
  h.append("WAVEfmt ", 8);
  Put32(h, extensible ? 40 : 16);
  // Format tag 1 is plain PCM; 0xFFFE is the extensible form.
  Put16(h, extensible ? 0xFFFE : 1);
  Put16(h, channels);
  Put32(h, rate);
  Put32(h, rate * align);
  Put16(h, align);
  Put16(h, bits);
  if (extensible) {
    // 22 extra bytes follow: the valid bits, the mask and the sub-format.
    Put16(h, 22);
    Put16(h, bits);
    Put32(h, ChannelMask(f.channels));
    h.append(reinterpret_cast<const char*>(kPcmSubFormat), 16);
  }
  h.append("data", 4);
  Put32(h, n);
  return h;
}

WavWriter::WavWriter(const QString& fileName, const PcmFormat& f)
    : WavWriter(fileName, f, UINT64_MAX) {}

WavWriter::WavWriter(const QString& fileName, const PcmFormat& f, uint64_t limit)
    : AudioWriter(fileName, ".wav"), format(f), extensible(NeedsExtensible(f)) {
  const uint32_t align = uint32_t(f.FrameBytes());
  dataLimit = std::min(limit, LargestData(extensible, align));
  // Rounded again so that a smaller test limit also holds only whole frames.
  if (align) dataLimit = dataLimit / align * align;
  // The data starts after this zero-filled space, which Finish overwrites with the real header.
  const QByteArray reserve(extensible ? 68 : 44, '\0');
  Output->Write(reserve.constData(), size_t(reserve.size()));
}

WavWriter::~WavWriter() = default;

void WavWriter::Write(const void* pcm, int64_t frames) {
  if (finished || frames <= 0) return;
  if (full) throw WriterError("The WAV file has reached its 4 GB size limit.");
  const uint64_t align = uint64_t(format.FrameBytes());
  const uint64_t count = uint64_t(frames) * align;
  uint64_t take = count;
  // Example: limit 100, 96 bytes already written and 4-byte frames; a write of 3 frames (12 bytes)
  // stores 1 frame and sets full.
  if (dataBytes + count > dataLimit) {
    // Only whole frames go in before the limit.
    take = (dataLimit - dataBytes) / align * align;
    full = true;
  }
  if (take > 0) {
    Output->Write(pcm, size_t(take));
    // take never exceeds dataLimit, which is below 2^32, so the cast keeps the value.
    dataBytes += uint32_t(take);
  }
  // The frames that fit are stored before the throw, so Finish can still write a header that
  // matches them.
  if (full)
    throw WriterError(
        "The WAV file has reached its 4 GB size limit; the rest of the audio was not saved.");
}

void WavWriter::Finish() {
  if (finished) return;
  finished = true;
  const QByteArray h = Header(format, extensible, dataBytes);
  Output->WriteAt(h.constData(), size_t(h.size()), 0);
}

}  // namespace corvella
