/*
 * Builds the packed wave format records. MakeWaveFormat derives block align and byte rate from
 * channels and bits, and the float and extensible builders set their tag through it and add their
 * own fields.
 */
#include "base/waveformat.h"

#include <cstring>

WAVEFORMATEX MakeWaveFormat(int tag, int rate, int channels, int bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = uint16_t(tag);
  f.nChannels = uint16_t(channels);
  f.nSamplesPerSec = uint32_t(rate);
  // Example: stereo at 32 bits gives 8 bytes a frame, and at 44100 Hz 352800 bytes a second.
  f.nBlockAlign = uint16_t(channels * bits / 8);
  f.nAvgBytesPerSec = uint32_t(rate) * f.nBlockAlign;
  f.wBitsPerSample = uint16_t(bits);
  f.cbSize = 0;
  return f;
}

WAVEFORMATEX MakeFloatFormat(int rate, int channels, int bits) {
  return MakeWaveFormat(kWaveFormatIeeeFloat, rate, channels, bits);
}

WAVEFORMATEXTENSIBLE MakeExtensibleFormat(int rate, int channels, int bits) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format = MakeWaveFormat(kWaveFormatExtensible, rate, channels, bits);
  // 22 bytes follow the 18-byte record: 2 of valid bits, 4 of mask and 16 of sub-format.
  x.Format.cbSize = 22;
  x.wValidBitsPerSample = uint16_t(bits);
  // Channel counts other than one or two get mask 0.
  x.dwChannelMask = channels == 1 ? 0x4u : (channels == 2 ? 0x3u : 0u);
  // IEEE float sub-format: 00000003-0000-0010-8000-00AA00389B71, little-endian fields.
  static const uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(x.SubFormat, kFloatGuid, 16);
  return x;
}
