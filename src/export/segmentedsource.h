#pragma once
// A save's processing split into time segments that run at once, one
// processing chain (ProcessedSource) per segment on a thread of its own, each
// over its own decoding stream of the same file. The consumer reads the
// joined output in order, as from one chain.
//
// How a save is split (the ratios are constant during a save, so every
// segment gets the same ones):
// - Joins: near each nominal split (the song's length divided evenly) a few
//   seconds of the source are scanned; the join goes into near-silence when
//   there is some, else just before the strongest onset (the stretcher
//   starts its phases afresh there, so both chains agree from the onset on),
//   else into the quietest stretch. A join is a source frame J; its output
//   frame is O = llround(J x r), r being the chain's duration ratio.
// - Each segment i covers the output [O_i, O_i+1), with O_0 = 0 and the last
//   end O_N = llround(frames x r), which is exactly a single chain's length
//   (that chain ends at llround(source frames fed x r)). The lengths
//   therefore add up to a single chain's exactly; only inside a segment can a
//   frame sit half a frame off, as its chain starts at a whole source frame.
// - A segment's chain starts kPreRollSeconds before its join (that output
//   is discarded: the stretcher has settled by the join) and reads on
//   kPostRollSeconds past the next join, so that the stretcher's look-ahead
//   near the join sees the music that follows and not the end of a stream.
// - At each join the previous segment's output goes on for kFadeSeconds
//   past O_i and is crossfaded (raised cosine) into the next segment's first
//   frames. The gains are scaled by how alike the two sides are over the
//   fade in each channel (their correlation rho: 1 / sqrt(a^2 + b^2 + 2 rho a b)), so that
//   renders that differ in phase keep their level through the fade.
//
// Memory: later segments are produced ahead of the consumer and held as
// float until their turn (at most the song's processed audio less the first
// segment), which is why long songs use one chain (SegmentCountFor).
//
// Threads: construct, read, Delivered, StreamError and the destructor on one
// thread (the export job's); the workers run the chains. The destructor stops
// and joins the workers.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/processedsource.h"

namespace corvella {

class ProcessedReader;
class SongReader;

namespace segments {

inline constexpr double kPreRollSeconds = 3.0;
inline constexpr double kPostRollSeconds = 0.5;
inline constexpr double kFadeSeconds = 0.02;
// How far from the nominal split a join may move, either way.
inline constexpr double kSearchSeconds = 2.0;
// Songs whose processed audio would hold more than this much in memory
// are saved with one chain.
inline constexpr double kLongestSegmentedSeconds = 15 * 60.0;

enum class JoinKind { Silence, Onset, Quiet };

struct Join {
  int64_t frame = 0;  // source frame where the crossfade starts
  JoinKind kind = JoinKind::Quiet;
};

// The join within a stretch of source (interleaved, frames long, starting at
// source frame firstFrame): near-silence (a 23 ms window below -55 dBFS),
// else the crossfade ends just before the strongest onset (a rise of at
// least 10 dB over the 23 ms before it), else the quietest 23 ms, closer to
// the middle on a tie. fadeSourceFrames is the crossfade's length in source
// frames.
Join ChooseJoin(const float* interleaved, int64_t frames, int channels, int64_t firstFrame,
                int64_t fadeSourceFrames);

// How many segments a save of frames at rate uses: wanted when above 0, else
// the cores this process may run on (its affinity mask, so a save started
// under taskset or in a container limited to fewer cores does not split
// beyond them); no more than fit segments of at least minSegmentSeconds, and
// 1 for a song longer than kLongestSegmentedSeconds.
int SegmentCountFor(int64_t frames, int rate, int wanted, double minSegmentSeconds);

// The joins of a save in count segments: scans the source around each
// nominal split through reader (which it seeks). Ascending, count - 1 of them.
std::vector<Join> PlanJoins(SongReader& reader, int count, double durationRatio);

}  // namespace segments

class SegmentedSource {
 public:
  // Splits reader's song (its whole length) at joins and starts one chain
  // per segment with settings: the first over reader itself, the others
  // over second streams of the same file. reader must outlive the source.
  // Throws std::runtime_error when a stream or a chain cannot be made.
  SegmentedSource(ProcessedReader& reader, const ChainSettings& settings,
                  const std::vector<segments::Join>& joins);
  ~SegmentedSource();
  SegmentedSource(const SegmentedSource&) = delete;
  SegmentedSource& operator=(const SegmentedSource&) = delete;

  // Fills interleaved with up to frames joined frames, waiting for the
  // segment's chain when needed; fewer only at the end. Throws
  // std::runtime_error when a chain failed.
  int64_t read(float* interleaved, int64_t frames);

  int Segments() const { return int(Parts.size()); }
  // The output frame of every join (ascending), and the whole output's length.
  std::vector<int64_t> JoinOutputFrames() const;
  int64_t TotalFrames() const { return Total; }
  int64_t Delivered() const { return DeliveredFrames; }
  // "" while every stream reads well; else the first stream's reason.
  QString StreamError() const;

 private:
  struct Part;
  void Work(Part& part);

  ProcessedReader& Main;
  const int Channels;
  int64_t Total = 0;
  int64_t Fade = 0;  // output frames
  int64_t DeliveredFrames = 0;
  size_t Current = 0;          // the part being read
  int64_t PartRead = 0;        // frames of it read so far (its tail included)
  std::vector<int64_t> JoinFrames;
  QString SecondStreamError;   // of a part's own stream, kept once the part is done
  std::vector<float> Tail;     // the previous part's last Fade frames
  std::vector<double> FadeCorrelation;  // per channel, of Tail and the current part's first Fade frames
  std::vector<std::unique_ptr<Part>> Parts;
  std::atomic<bool> Stop{false};
};

}  // namespace corvella
