#pragma once
// The processing library: time-stretching and pitch/timbre shifting of a
// pulled stream (TimeStretcher, over Rubber Band), BPM measurement of a whole file
// (a C-style surface with an opaque handle), and float -> integer PCM
// conversion.
//
// Threads: every handle is used by one thread at a time; different handles
// may run on different threads at once. Nothing here is global.
// Audio is interleaved 32-bit float frames (one sample per channel, channel 0
// first); counts named "frames" are frames, counts named "values" are floats.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace corvella {

struct BeatTrackState;
struct BeatGrid;

// Thrown when no processor can be built for a format.
class StretcherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tempo/pitch/timbre processor: one real-time stretcher for all the
// channels of a stream (1 or 2), which it pulls through OnPull as it needs
// input. Both channels go through one stretcher that treats them together,
// so every source keeps its place in the stereo image whatever the ratios.
//
// Output alignment: output frame j lies at source frame j / tempo ratio from
// the first frame on (the stretcher's start delay is dropped). The position
// reported through OnPosition is the source frame that the output handed out
// so far has reached, across tempo changes.
//
// Threads: one thread at a time (the one reading processed audio).
class TimeStretcher {
 public:
  // Pull: write up to frames * channels values into buffer (zeroed by the
  // caller), return the values read; 0 means the source is exhausted. A short
  // count is allowed; the processor asks again.
  using PullCallback = std::function<int(float* buffer, int frames)>;
  // The source frame reached, counted from creation or the last Flush.
  using PositionCallback = std::function<void(int64_t frame)>;

  // A neutral processor (all ratios 1). Throws StretcherError for channels
  // outside 1..2, a rate outside 8000..192000 Hz, or when the stretcher
  // cannot be built with the engine it needs.
  TimeStretcher(int channels, int sampleRate);
  ~TimeStretcher();
  TimeStretcher(const TimeStretcher&) = delete;
  TimeStretcher& operator=(const TimeStretcher&) = delete;

  // Wanted ratios; each takes effect when the next Process starts and applies
  // to audio produced from then on. Non-finite or non-positive values are
  // ignored. Pitch and timbre are frequency ratios (timbre: of the spectral
  // envelope, relative to the source); tempo is a duration ratio (0.5 plays
  // twice as fast).
  void SetPitch(double ratio);
  void SetTempo(double ratio);
  void SetTimbre(double ratio);

  // Fills buffer (interleaved) with up to capacityFrames processed frames and
  // returns the frames written: fewer than asked (then 0 on later calls) only
  // once the source is exhausted and the stretcher's tail has been handed
  // out. Non-finite source values are taken as silence. Reports the position
  // once at the end.
  int Process(float* buffer, int capacityFrames);
  // Drops all pending input and output and restarts the position count at
  // 0; the ratios stay.
  void Flush();

  int Channels() const { return ChannelCount; }
  // Source values that were not finite and went in as silence, since creation.
  int64_t NonFiniteInput() const { return NonFinite; }

  PullCallback OnPull;
  PositionCallback OnPosition;

 private:
  struct Segment {
    double source;  // first source frame of the segment
    double output;  // output frame that source frame maps to
    double ratio;   // output frames per source frame from there on
  };
  // Tempo segments not yet reached by the output; a slider sweep adds at most
  // one per processed block, and the output catches up within a second.
  static constexpr size_t kMaxSegments = 256;

  void ResetSegments();
  double OutputAt(double source) const;
  double SourceAt(double output) const;
  void DropPassedSegments();
  void AddTempoSegment(double ratio);
  void SetFormant();
  void ApplyRatios();
  void FeedSilence(int64_t frames);
  void StartStream();
  int PullSource(int frames, bool& end);
  void ReportPosition();

  int ChannelCount;
  std::unique_ptr<RubberBand::RubberBandStretcher> Stretcher;

  // Wanted ratios and the ones the stretcher has.
  double Pitch = 1.0, Tempo = 1.0, Timbre = 1.0;
  double AppliedPitch = 1.0, AppliedTempo = 1.0, AppliedTimbre = 1.0;

  // Stream state since creation or the last flush.
  bool Started = false;     // start pad fed
  bool Ended = false;       // final block given to the stretcher
  int64_t DelayLeft = 0;    // output frames still to drop at the start
  int64_t Lag = 0;          // the stretcher's look-ahead in source frames
  int64_t SourceFed = 0;    // source frames given to the stretcher (pad excluded)
  int64_t OutputGiven = 0;  // output frames handed out (start delay excluded)
  int64_t OutputEnd = -1;   // total output length, known once ended
  int64_t NonFinite = 0;

  std::array<Segment, kMaxSegments> Segments{};
  size_t SegmentCount = 0;

  std::vector<float> Interleaved;                 // one block of pulled frames
  std::vector<std::vector<float>> InBuf, OutBuf;  // per channel, one block each
  std::vector<float*> InPtr, OutPtr;
};

// Creates a BPM analyser for interleaved audio of the given format, or
// nullptr for channels outside 1..8 or a rate outside 8000..192000 Hz.
BeatTrackState* NewBPM2(int channels, int rate);
// Analyses frames more frames; 0 adds nothing. Memory grows only by the
// detection function (one double per 512 frames at 44.1 kHz) and the fine
// level envelope that places the beats (two bytes per 16 frames).
void BPM2_write(BeatTrackState* b, const float* buffer, int frames);
// The tempo of everything written so far in BPM, searched between low and
// high (either order); 0 when too little audio was written to tell. When
// grid is given it receives the beats at that tempo, each placed on its
// onset, in frames of the written audio (empty without a tempo).
float BPM2_value(BeatTrackState* b, float high, float low, BeatGrid* grid = nullptr);
// Frees the analyser (nullptr allowed). Returns 0.
int DeleteBPM2(BeatTrackState* b);

// Output formats of convertFromFloat_SSE2.
constexpr uint8_t kPcm16 = 1;  // signed 16-bit little-endian, TPDF-dithered
constexpr uint8_t kPcm24 = 2;  // signed 24-bit little-endian, packed 3 bytes per value

// Converts count float values (full scale +-1.0) to integer PCM in dst:
// clipped to the format's range and rounded to nearest. 16-bit output carries
// triangular dither from a fixed seed, so equal input gives equal output.
// Unknown formats write nothing.
void convertFromFloat_SSE2(const float* src, void* dst, uint8_t format, uint32_t count);

}  // namespace corvella
