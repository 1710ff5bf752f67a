#pragma once
// Shared audio records: the shape of a stream of float frames, the integer PCM
// of saved files, and the peak pair of the peak cache.

namespace corvella {

// A stream of interleaved 32-bit float frames: frames per second and samples
// per frame. Decoded, processed and played audio all take this shape.
struct AudioFormat {
  int rate = 0;
  int channels = 0;

  int FrameBytes() const { return channels * int(sizeof(float)); }
  bool operator==(const AudioFormat&) const = default;
};

// Interleaved little-endian signed integer PCM of `bits` bits per sample, as
// the save job hands it to a writer.
struct PcmFormat {
  int rate = 0;
  int channels = 0;
  int bits = 16;

  int FrameBytes() const { return channels * (bits / 8); }
  bool operator==(const PcmFormat&) const = default;
};

// One peak pair of the peak cache: the largest sample, then the smallest.
struct PeakPair {
  float max;
  float min;
};

}  // namespace corvella
