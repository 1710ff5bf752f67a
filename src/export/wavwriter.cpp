#include "export/wavwriter.h"

#include "export/outputfile.h"

#include <algorithm>
#include <cstring>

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

uint64_t LargestData(bool extensible, uint32_t blockAlign) {
  const uint64_t limit = 0xFFFFFFFFull - (extensible ? 60 : 36);
  const uint64_t frame = blockAlign ? blockAlign : 1;
  return limit / frame * frame;
}

}  // namespace

bool TWAVWriter::NeedsExtensible(const WAVEFORMATEX& format) {
  return format.nChannels > 2 || format.wBitsPerSample > 16;
}

uint32_t TWAVWriter::ChannelMask(int channels) {
  switch (channels) {
    case 1: return 0x1;
    case 2: return 0x3;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
  }
}

QByteArray TWAVWriter::Header(const WAVEFORMATEX& f, bool extensible, uint32_t n) {
  QByteArray h;
  h.reserve(68);
  h.append("RIFF", 4);
  if (!extensible) {
    Put32(h, n + 36);
    h.append("WAVEfmt ", 8);
    Put32(h, 16);
    Put16(h, f.wFormatTag);
    Put16(h, f.nChannels);
    Put32(h, f.nSamplesPerSec);
    Put32(h, f.nAvgBytesPerSec);
    Put16(h, uint16_t((f.wBitsPerSample >> 3) * f.nChannels));
    Put16(h, f.wBitsPerSample);
  } else {
    const uint16_t align = uint16_t((f.wBitsPerSample * f.nChannels) >> 3);
    Put32(h, n + 60);
    h.append("WAVEfmt ", 8);
    Put32(h, 40);
    Put16(h, 0xFFFE);
    Put16(h, f.nChannels);
    Put32(h, f.nSamplesPerSec);
    Put32(h, f.nSamplesPerSec * align);
    Put16(h, align);
    Put16(h, f.wBitsPerSample);
    Put16(h, 22);
    Put16(h, f.wBitsPerSample);
    Put32(h, ChannelMask(f.nChannels));
    h.append(reinterpret_cast<const char*>(kPcmSubFormat), 16);
  }
  h.append("data", 4);
  Put32(h, n);
  return h;
}

TWAVWriter::TWAVWriter(const QString& fileName, const WAVEFORMATEX& f)
    : TWAVWriter(fileName, f, UINT64_MAX) {}

TWAVWriter::TWAVWriter(const QString& fileName, const WAVEFORMATEX& f, uint64_t limit)
    : TAudioWriter(fileName, ".wav"), format(f), extensible(NeedsExtensible(f)) {
  const uint32_t align = uint32_t((f.wBitsPerSample >> 3) * f.nChannels);
  dataLimit = std::min(limit, LargestData(extensible, align));
  if (align) dataLimit = dataLimit / align * align;
  const QByteArray reserve(extensible ? 68 : 44, '\0');
  Output->Write(reserve.constData(), size_t(reserve.size()));
}

TWAVWriter::~TWAVWriter() = default;

int32_t TWAVWriter::Write(const void* buffer, uint32_t count) {
  if (finished) return 0;
  if (full) throw EWriterError("The WAV file has reached its 4 GB size limit.");
  uint32_t take = count;
  if (dataBytes + uint64_t(count) > dataLimit) {
    take = uint32_t(dataLimit - dataBytes);
    full = true;
  }
  if (take > 0) {
    Output->Write(buffer, take);
    dataBytes += take;
  }
  if (full)
    throw EWriterError(
        "The WAV file has reached its 4 GB size limit; the rest of the audio was not saved.");
  return int32_t(count);
}

void TWAVWriter::Finish() {
  if (finished) return;
  finished = true;
  const QByteArray h = Header(format, extensible, dataBytes);
  Output->WriteAt(h.constData(), size_t(h.size()), 0);
}
