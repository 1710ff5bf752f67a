#pragma once
// The file readers.
//
// SongReader decodes one audio file (through Decoder) into interleaved
// 32-bit float frames and offers three kinds of access: sequential reads from
// the main stream bounded by RangeEnd (the processing chain), random access to
// single samples and short ranges through a second stream and a 128 KiB window
// (the waveform view's drawing), and the file's facts and peak cache.
// ProcessedReader is the reader a processing chain (dsp/processedsource)
// pulls from.
//
// Units: positions and lengths are frames (int64_t) of the source's own
// SampleRate; a frame holds Channels interleaved 32-bit floats. Sample
// indices (getraw) count floats: frame * Channels + channel. Nothing here is
// in bytes or in time: whoever shows a time to the user converts frames with
// SampleRate.
//
// Thread rules: the main stream (ReadRaw, Seek, SetRange) has
// one user at a time. getraw/GetRawPeaks use their own stream and are called
// from the GUI thread only. An analysis pass reads through its own stream from
// OpenAnalysisStream() and fills Peaks, which the GUI thread may query at
// the same time. Open, and the destructor, run when no other thread uses the
// reader. Decoder failures are returned (Opened false, LastError), never
// shown or thrown here: the caller decides how to tell the user.

#include <QString>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/peakcache.h"
#include "audio/decoder.h"
#include "base/audioformat.h"

namespace corvella {

class ReaderBase {
 public:
  virtual ~ReaderBase();
  virtual void Seek(int64_t frame) = 0;
  virtual void Open(const QString& fileName) = 0;

  QString FileName;     // name passed to the last Open, also when it failed
  int64_t FrameCount = 0;  // frames a full decode delivers
  int SampleRate = 0;      // Hz, the rate of every frame count here
  int Channels = 0;
  int64_t RangeEnd = 0;        // frames; ReadRaw never reads at or beyond it
  int64_t DecodePosition = 0;  // frames; position of the main stream (its user's view)
  std::atomic<int64_t> Position{0};  // frames: DecodePosition, readable from any thread
  AudioFormat Format{};    // SampleRate and Channels of the float frames read
  std::unique_ptr<PeakCache> Peaks;  // owned; a new empty one per successful Open

 protected:
  ReaderBase() = default;
  std::unique_ptr<Decoder> Stream;      // main stream: sequential reads and seeks
  std::unique_ptr<Decoder> PeekStream;  // random-access stream
};

class DecodeAhead;

class SongReader : public ReaderBase {
 public:
  static constexpr int kPeekSamples = 0x8000;  // 32768 floats (128 KiB)

  // The decoding libraries' versions are checked once by the program's entry
  // (CheckDecoderLibraries); a reader on mismatched libraries refuses every
  // file with kDecWrongVersion.
  SongReader();
  ~SongReader() override;

  // Opens fileName. On failure sets Opened false and LastError (the decoder's
  // error code, which the window turns into a sentence naming the file and
  // the reason) and keeps the previous file's streams, peak cache and peek
  // window.
  void Open(const QString& fileName) override;
  // Moves the main stream exactly to frame: the next read gives the frames a
  // sequential decode gives from there. A frame outside 0..FrameCount leaves
  // the stream where it was.
  void Seek(int64_t frame) override;

  bool Opened = false;
  int SourceBits = 16;  // the source's own resolution when 1..31 bits, else 16
  int LastError = 0;    // decoder error code of the last Open (0: opened)

  // The main stream's range: moves it to startFrame (as Seek) and stops
  // reads at endFrame (RangeEnd). A later Seek may go anywhere, also before
  // startFrame; reads stop only at the end.
  void SetRange(int64_t startFrame, int64_t endFrame);
  // Reads up to `frames` frames of the main stream into interleaved (room
  // for frames * Channels floats), never past RangeEnd. Returns the frames
  // read (0 at the range end, the file end or on an error). While Looping, a
  // read that reaches RangeEnd or the file's end goes on from the loop start
  // within the same call, so the consumer sees one unbroken stream.
  int64_t ReadRaw(float* interleaved, int64_t frames);

  // Sets the frame the main stream loops back to, zeroes LoopWraps and sets
  // Looping. Playback arms it; nothing else may leave Looping on.
  void ArmLoop(int64_t startFrame, bool on);

  // Decode-ahead: from here on a thread of the reader's own decodes the
  // main stream from its position into a bounded queue (about a second),
  // going back to the loop start at the range's end while Looping, and
  // ReadRaw takes from that queue, so that a slow decode does not hold up
  // the reader's user. What ReadRaw returns, DecodePosition, LoopWraps and
  // the range's end stay exactly as without it: a wrap decoded ahead is
  // taken only if Looping is still on when the reader's user gets there,
  // and a loop turned on after the end was decoded goes back then.
  // setup runs first on the new thread (its priority). Seek, SetRange,
  // ArmLoop, Open and StopDecodeAhead end it; StopDecodeAhead leaves the
  // main stream where the reader's user had got to.
  void StartDecodeAhead(std::function<void()> setup = {});
  void StopDecodeAhead();
  bool DecodingAhead() const { return Ahead != nullptr; }
  // Longest time a read waited for the decode-ahead thread (nanoseconds),
  // for measurements.
  std::atomic<int64_t> LongestAheadWaitNs{0};
  std::atomic<bool> Looping{false};      // written by the GUI thread, read by the stream's user
  std::atomic<int64_t> LoopWraps{0};     // times the stream went back to the loop start
  int64_t LoopStartFrame = 0;

  // The sample at index (frame * Channels + channel) through the peek
  // window; 0.0 outside the decoded data or when nothing is open.
  float getraw(int64_t index);
  float raw(int64_t i) { return getraw(i); }
  // Widens maxs[c]/mins[c] with frames firstFrame, firstFrame + step, ...
  // up to and including lastFrame (clamped to the last frame).
  void GetRawPeaks(int64_t step, float* mins, int64_t firstFrame, int64_t lastFrame, float* maxs);

  // The open source file's descriptor (-1 when nothing is open): it stays
  // the file that was opened, whatever happens to its name.
  int SourceFd() const;
  // "" while the main stream reads well; else why it stopped early (the
  // file could not be read or was changed since it was opened).
  QString StreamError() const;

  // Opens the file other has open as a second main stream of its own: a new
  // decoding stream on other's descriptor (the same file, whatever happened
  // to its name since), with other's facts, at frame 0, without the random
  // access stream or a peak cache. For a second processing chain over the
  // same song on another thread. Opened stays false when other has nothing
  // open or the stream cannot be made.
  void OpenSecondStream(const SongReader& other);

  // A new decoding stream of its own on the current file, at frame 0, for an
  // analysis pass on another thread; nullptr when nothing is open.
  std::unique_ptr<Decoder> OpenAnalysisStream() const;

  int64_t PeekStart = -1;  // first sample index held in the window; -1 when empty
  int64_t PeekEnd = -1;    // last sample index held (inclusive); -1 when empty

 protected:
  std::unique_ptr<float[]> PeekBuffer;
  void UpdatePosition();

 private:
  friend class DecodeAhead;
  int64_t ReadDirect(float* buffer, int64_t count);
  void SetDecodePosition(int64_t frame);
  std::unique_ptr<DecodeAhead> Ahead;
};

class ProcessedReader : public SongReader {
 public:
  ProcessedReader();
  ~ProcessedReader() override;
};

// The main window's four checks on an opened reader, in order: "" when the
// file can be played, else the refusal text of the first failing check.
QString CheckPlayable(const SongReader& reader);
// The window's refusal of the file at path after reader tried to open it:
// why it did not open, or the first failing check after the file's name;
// "" when it can be played.
QString RefusalForWindow(const QString& path, const SongReader& reader);

}  // namespace corvella
