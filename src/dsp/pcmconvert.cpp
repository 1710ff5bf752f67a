// Float -> integer PCM for the export writers. The arithmetic runs on
// fixed-size chunks of plain arrays with no branches, so the compiler turns
// it into packed SSE2 instructions; only the byte packing is scalar.

#include <cstring>

#include "dsp/timestretcher.h"

namespace corvella {

namespace {

constexpr uint32_t kChunk = 256;
constexpr uint32_t kDitherSeed = 0x9E3779B9u;

// A counter-based hash: dither value i depends only on the block seed and i, which
// keeps the loop free of carried state and the output reproducible.
inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The block seed mixes in the block's first values and length, so consecutive
// blocks of an export do not repeat one noise pattern, while the same input
// always gives the same output.
uint32_t BlockSeed(const float* src, uint32_t count) {
  uint32_t seed = kDitherSeed ^ Hash(count);
  for (uint32_t i = 0; i < count && i < 8; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &src[i], 4);
    seed = Hash(seed ^ bits);
  }
  return seed;
}

inline float Clamp(float v, float lo, float hi) {
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}

// Round half away from zero via truncation, which SSE2 converts packed.
inline int32_t RoundToInt(float v) { return static_cast<int32_t>(v + (v >= 0.0f ? 0.5f : -0.5f)); }

void To16(const float* src, uint8_t* dst, uint32_t count) {
  const uint32_t seed = BlockSeed(src, count);
  int32_t tmp[kChunk];
  for (uint32_t base = 0; base < count; base += kChunk) {
    const uint32_t n = count - base < kChunk ? count - base : kChunk;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t h = Hash(seed + base + i);
      // Sum of two uniform variables: triangular over (-1, 1) LSB.
      const float dither = (static_cast<float>(h & 0xFFFFu) + static_cast<float>(h >> 16) - 65535.0f) *
                           (1.0f / 65536.0f);
      // NaN fails both comparisons inside Clamp and would pass through; x != x maps it to 0.
      const float x = src[base + i] == src[base + i] ? src[base + i] : 0.0f;
      tmp[i] = RoundToInt(Clamp(x * 32768.0f + dither, -32768.0f, 32767.0f));
    }
    // Byte stores: the destination need not be aligned for 16-bit access.
    uint8_t* out = dst + 2 * static_cast<size_t>(base);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = static_cast<uint32_t>(tmp[i]);
      out[2 * i] = static_cast<uint8_t>(v);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

void To24(const float* src, uint8_t* dst, uint32_t count) {
  int32_t tmp[kChunk];
  for (uint32_t base = 0; base < count; base += kChunk) {
    const uint32_t n = count - base < kChunk ? count - base : kChunk;
    for (uint32_t i = 0; i < n; ++i) {
      const float x = src[base + i] == src[base + i] ? src[base + i] : 0.0f;
      tmp[i] = RoundToInt(Clamp(x * 8388608.0f, -8388608.0f, 8388607.0f));
    }
    uint8_t* out = dst + 3 * static_cast<size_t>(base);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = static_cast<uint32_t>(tmp[i]);
      out[3 * i] = static_cast<uint8_t>(v);
      out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
      out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
  }
}

}  // namespace

void convertFromFloat_SSE2(const float* src, void* dst, uint8_t format, uint32_t count) {
  if (!src || !dst || count == 0) return;
  if (format == kPcm16) {
    To16(src, static_cast<uint8_t*>(dst), count);
  } else if (format == kPcm24) {
    To24(src, static_cast<uint8_t*>(dst), count);
  }
}

}  // namespace corvella
