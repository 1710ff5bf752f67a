#pragma once
// Shared audio records: the format blocks that describe decoded float data and
// the integer PCM of saved files, and the peak pair of the peak cache.

#include <cstdint>

// Audio format record with the same fields, order and meaning as the classic
// 18-byte wave format header (packed; cbSize counts the bytes that follow).
#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;       // 1 = integer PCM, 3 = IEEE float, 0xFFFE = extensible
  uint16_t nChannels;
  uint32_t nSamplesPerSec;   // Hz
  uint32_t nAvgBytesPerSec;  // nSamplesPerSec * nBlockAlign
  uint16_t nBlockAlign;      // bytes of one frame: nChannels * wBitsPerSample / 8
  uint16_t wBitsPerSample;
  uint16_t cbSize;           // bytes of extra format data after this record
};

// The 40-byte extensible form: the record above with cbSize 22, then the valid
// bits, the speaker mask and the 16-byte sub-format identifier.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  uint8_t SubFormat[16];
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// One peak pair of the peak cache: the largest sample, then the smallest.
struct Tindextype {
  float max;
  float min;
};

// Tag 3 (IEEE float) with the given rate, channels and bits per sample.
WAVEFORMATEX MakeFloatFormat(int rate, int channels, int bits = 32);
// Any tag; block align and bytes per second follow from channels and bits.
WAVEFORMATEX MakeWaveFormat(int tag, int rate, int channels, int bits);
// Extensible IEEE float: valid bits = bits, speaker mask front left (mono) or
// front left + right (stereo), sub-format the IEEE float identifier.
WAVEFORMATEXTENSIBLE MakeExtensibleFormat(int rate, int channels, int bits = 32);
