#include "audio/songreader.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstring>

#include "audio/openerror.h"

namespace corvella {

namespace {
// Frames asked of the decoder in one call, so that one call's work stays bounded.
constexpr int64_t kMaxDecoderFrames = int64_t(1) << 20;
}  // namespace

ReaderBase::~ReaderBase() = default;

// The queue between the decode-ahead thread (producer) and the reader's
// user (consumer): a fixed pool of blocks handed back and forth by index,
// so that neither side allocates while playing. Each block remembers the
// stream position of its first frame, whether the stream went back to the
// loop start just before it, and whether nothing follows it.
class DecodeAhead {
 public:
  static constexpr int kBlocks = 16;
  static constexpr int kBlockFrames = 4096;

  DecodeAhead(SongReader& reader, std::function<void()> setup)
      : R(reader), Position(reader.DecodePosition) {
    const size_t samples = size_t(kBlockFrames) * size_t(std::max(1, reader.Channels));
    for (auto& b : Pool) b.data.resize(samples);
    for (int i = 0; i < kBlocks; ++i) FreeList[i] = i;
    FreeCount = kBlocks;
    Thread = std::thread([this, setup = std::move(setup)] {
      if (setup) setup();
      Run();
    });
  }
  ~DecodeAhead() {
    {
      std::lock_guard<std::mutex> g(M);
      Quit = true;
    }
    Cv.notify_all();
    Thread.join();
  }
  // Where the consumer has got to (frames of the stream).
  int64_t ConsumerPosition() const { return Position; }
  int64_t Read(float* buffer, int64_t count);

 private:
  struct DecodedBlock {
    std::vector<float> data;  // interleaved frames
    int64_t used = 0;         // frames
    int64_t taken = 0;        // frames
    int64_t start = 0;        // stream frame of data[0]
    bool wrapBefore = false;
    bool end = false;
  };
  void Run();
  // Reads one block's worth on the producer thread (no lock held).
  void Produce(DecodedBlock& b, bool& pendingWrap, int64_t& pos);

  SongReader& R;
  std::mutex M;
  std::condition_variable Cv;
  std::array<DecodedBlock, kBlocks> Pool;
  std::array<int, kBlocks> FreeList{};
  int FreeCount = 0;
  std::array<int, kBlocks> FullRing{};  // queue of filled blocks, oldest at FullHead
  int FullHead = 0;
  int FullCount = 0;
  bool Quit = false;
  bool Done = false;           // the producer queued the block after which nothing follows
  bool RestartAtLoop = false;  // the consumer wants the loop start decoded after the end
  bool Ended = false;          // the consumer reached the end for good
  int64_t Position;            // consumer's stream position (frames)
  std::thread Thread;
};

void DecodeAhead::Produce(DecodedBlock& b, bool& pendingWrap, int64_t& pos) {
  Decoder& stream = *R.Stream;
  b.used = b.taken = 0;
  b.start = pos;
  b.end = false;
  b.wrapBefore = pendingWrap;
  const int64_t remaining = std::max<int64_t>(R.RangeEnd - pos, 0);
  const int64_t want = std::min<int64_t>(kBlockFrames, remaining);
  const int64_t got = want > 0 ? stream.ReadFrames(b.data.data(), want) : 0;
  const int64_t n = std::max<int64_t>(got, 0);
  if (n > 0) {
    b.used = n;
    pendingWrap = false;
  }
  pos = stream.PositionFrame();
  if (n > 0 && pos < R.RangeEnd) return;  // inside the range: read on
  // The range's end or the file's end: on from the loop start while
  // looping, unless the loop gave nothing since the last wrap or the file
  // cannot be read any more. Whether the wrap is heard is decided when
  // the consumer gets there.
  const bool emptyLoop = b.wrapBefore && n <= 0;
  if (R.Looping.load() && !emptyLoop && stream.Error() == kDecOk &&
      stream.SeekFrame(R.LoopStartFrame)) {
    pos = stream.PositionFrame();
    pendingWrap = true;
    return;
  }
  b.end = true;
}

void DecodeAhead::Run() {
  std::unique_lock<std::mutex> lk(M);
  int64_t pos = Position;
  bool pendingWrap = false;
  while (!Quit) {
    if (Done) {
      Cv.wait(lk, [this] { return Quit || RestartAtLoop; });
      if (Quit) break;
      RestartAtLoop = false;
      lk.unlock();
      const bool ok = R.Stream->SeekFrame(R.LoopStartFrame);
      pos = R.Stream->PositionFrame();
      lk.lock();
      if (ok) {
        Done = false;
        pendingWrap = true;
      } else {
        Cv.notify_all();  // stays done: the consumer ends
      }
      continue;
    }
    Cv.wait(lk, [this] { return Quit || FreeCount > 0; });
    if (Quit) break;
    const int index = FreeList[size_t(--FreeCount)];
    lk.unlock();
    DecodedBlock& b = Pool[size_t(index)];
    Produce(b, pendingWrap, pos);
    lk.lock();
    if (b.used == 0 && !b.end) {
      FreeList[size_t(FreeCount++)] = index;  // only a wrap: the next block carries it
      continue;
    }
    FullRing[size_t((FullHead + FullCount) % kBlocks)] = index;
    ++FullCount;
    if (b.end) Done = true;
    Cv.notify_all();
  }
}

int64_t DecodeAhead::Read(float* buffer, int64_t count) {
  const int64_t ch = std::max(1, R.Channels);
  std::unique_lock<std::mutex> lk(M);
  int64_t total = 0;
  bool restarted = false;  // asked for the loop start in this call without getting audio since
  while (total < count && !Ended) {
    if (FullCount == 0) {
      if (Done && !RestartAtLoop) {
        // Everything decoded has been taken. A loop turned on since the
        // producer stopped at the end goes back now, as a direct read would.
        if (R.Looping.load() && !restarted && R.Stream->Error() == kDecOk) {
          RestartAtLoop = true;
          restarted = true;
          Cv.notify_all();
        } else {
          Ended = true;
          break;
        }
      }
      const auto waitFrom = std::chrono::steady_clock::now();
      Cv.wait(lk, [this] { return FullCount > 0 || (Done && !RestartAtLoop); });
      const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - waitFrom)
                                 .count();
      if (waited > R.LongestAheadWaitNs.load()) R.LongestAheadWaitNs = waited;
      continue;
    }
    const int index = FullRing[size_t(FullHead)];
    DecodedBlock& b = Pool[size_t(index)];
    if (b.taken == 0 && b.wrapBefore && b.used > 0) {
      if (!R.Looping.load()) {
        // The loop was turned off before the stream got back to its
        // start: the range ends here.
        Ended = true;
        break;
      }
      R.LoopWraps.fetch_add(1);
      b.wrapBefore = false;
    }
    const int64_t n = std::min(b.used - b.taken, count - total);
    if (n > 0) {
      std::memcpy(buffer + total * ch, b.data.data() + b.taken * ch, size_t(n * ch) * sizeof(float));
      b.taken += n;
      total += n;
      restarted = false;
    }
    Position = b.start + b.taken;
    if (b.taken >= b.used) {
      FullHead = (FullHead + 1) % kBlocks;
      --FullCount;
      FreeList[size_t(FreeCount++)] = index;
      Cv.notify_all();
    }
  }
  lk.unlock();
  R.SetDecodePosition(Position);
  return total;
}

SongReader::SongReader() = default;

SongReader::~SongReader() { Ahead.reset(); }

void SongReader::StartDecodeAhead(std::function<void()> setup) {
  StopDecodeAhead();
  if (!Stream) return;
  Ahead = std::make_unique<DecodeAhead>(*this, std::move(setup));
}

void SongReader::StopDecodeAhead() {
  if (!Ahead) return;
  const int64_t at = Ahead->ConsumerPosition();
  Ahead.reset();
  // The stream goes on from where the reader's user got to.
  if (Stream) {
    Stream->SeekFrame(at);
    UpdatePosition();
  }
}

void SongReader::SetDecodePosition(int64_t frame) {
  DecodePosition = frame;
  Position = frame;
}

void SongReader::Open(const QString& fileName) {
  StopDecodeAhead();
  FileName = fileName;
  int error = kDecOk;
  // The previous file's streams stay until the new file is known to open, so
  // that a failed open leaves the previous waveform drawable.
  std::unique_ptr<Decoder> stream = Decoder::Open(fileName, error);
  if (!stream) {
    Opened = false;
    LastError = error;
    return;
  }
  LastError = kDecOk;
  PeekStream.reset();
  Stream = std::move(stream);
  Opened = true;
  PeekStream = Stream->Duplicate();
  const int bits = Stream->SourceBits();
  SourceBits = (bits > 0 && bits < 32) ? bits : 16;
  SampleRate = int(std::nearbyint(Stream->SampleRate()));
  Channels = Stream->Channels();
  Format = AudioFormat{SampleRate, Channels};
  FrameCount = Stream->LengthFrames();
  RangeEnd = FrameCount;
  Position = 0;
  DecodePosition = 0;
  Peaks.reset();
  Peaks = std::make_unique<PeakCache>(Channels, FrameCount);
  PeekStart = PeekEnd = -1;
  PeekBuffer.reset(new float[kPeekSamples]);
}

void SongReader::OpenSecondStream(const SongReader& other) {
  StopDecodeAhead();
  Opened = false;
  FileName = other.FileName;
  std::unique_ptr<Decoder> stream = other.Opened && other.Stream ? other.Stream->Duplicate() : nullptr;
  if (!stream) {
    LastError = other.Opened ? kDecFileUnreadable : other.LastError;
    return;
  }
  LastError = kDecOk;
  PeekStream.reset();
  Peaks.reset();
  PeekBuffer.reset();
  PeekStart = PeekEnd = -1;
  Stream = std::move(stream);
  Opened = true;
  SourceBits = other.SourceBits;
  SampleRate = other.SampleRate;
  Channels = other.Channels;
  Format = other.Format;
  FrameCount = other.FrameCount;
  RangeEnd = FrameCount;
  Position = 0;
  DecodePosition = 0;
}

int SongReader::SourceFd() const { return Stream ? Stream->Fd() : -1; }

QString SongReader::StreamError() const {
  if (!Stream) return {};
  int code = Stream->Error();
  if (code == kDecOk && Stream->FileChanged()) code = kDecFileChanged;
  if (code == kDecOk) return {};
  const int system = Stream->SystemError();
  const QString reason = code == kDecFileChanged ? QStringLiteral("the file was changed while it was being read")
                         : system != 0           ? QString::fromLocal8Bit(std::strerror(system))
                                                 : QStringLiteral("the file could not be read");
  return QStringLiteral("Reading \"%1\" failed: %2").arg(FileName, reason);
}

void SongReader::UpdatePosition() { SetDecodePosition(Stream->PositionFrame()); }

void SongReader::SetRange(int64_t startFrame, int64_t endFrame) {
  StopDecodeAhead();
  RangeEnd = endFrame;
  Seek(startFrame);
}

int64_t SongReader::ReadRaw(float* interleaved, int64_t frames) {
  if (frames <= 0) return 0;
  if (Ahead) return Ahead->Read(interleaved, frames);
  return ReadDirect(interleaved, frames);
}

int64_t SongReader::ReadDirect(float* buffer, int64_t count) {
  if (!Stream) return 0;
  int64_t total = 0;
  bool wrapped = false;  // the last thing done was going back to the loop start
  while (total < count) {
    const int64_t remaining = std::max<int64_t>(RangeEnd - DecodePosition, 0);
    const int64_t want = std::min({count - total, remaining, kMaxDecoderFrames});
    const int64_t got = want > 0 ? Stream->ReadFrames(buffer + total * Channels, want) : 0;
    const int64_t n = std::max<int64_t>(got, 0);
    UpdatePosition();
    if (n > 0) {
      total += n;
      wrapped = false;
    }
    if (total >= count) break;
    // A full read cut short only by the per-call cap: read on.
    if (n > 0 && n == want && want == kMaxDecoderFrames && DecodePosition < RangeEnd) continue;
    if (!Looping.load()) break;
    // A short read inside the range: read on.
    if (n > 0 && DecodePosition < RangeEnd) continue;
    // The range's end or the file's end: go on from the loop start, unless
    // the loop gave nothing since the last time (an empty loop) or the file
    // cannot be read any more.
    if (wrapped || Stream->Error() != kDecOk) break;
    if (!Stream->SeekFrame(LoopStartFrame)) break;
    UpdatePosition();
    LoopWraps.fetch_add(1);
    wrapped = true;
  }
  return total;
}

void SongReader::ArmLoop(int64_t startFrame, bool on) {
  StopDecodeAhead();
  LoopStartFrame = std::max<int64_t>(0, startFrame);
  LoopWraps.store(0);
  Looping.store(on);
}

void SongReader::Seek(int64_t frame) {
  StopDecodeAhead();
  if (!Stream || SampleRate <= 0 || frame < 0) return;
  // The decoder positions sample-accurately (a container seek ahead of the
  // frame, then decoding and discarding up to it); a frame past the end
  // leaves the stream where it was.
  Stream->SeekFrame(frame);
  UpdatePosition();
}

float SongReader::getraw(int64_t index) {
  if (PeekStart >= 0 && index >= PeekStart && index <= PeekEnd) return PeekBuffer[size_t(index - PeekStart)];
  const int64_t samples = FrameCount * Channels;
  if (!PeekStream || !PeekBuffer || index < 0 || index >= samples) return 0.0f;
  // The window starts at the frame holding the missed sample.
  const int64_t start = index - index % Channels;
  const int64_t n = std::min<int64_t>(samples - start, kPeekSamples);
  PeekStart = PeekEnd = -1;
  if (!PeekStream->SeekFrame(start / Channels)) return 0.0f;
  const int64_t got = PeekStream->ReadFrames(PeekBuffer.get(), n / Channels) * Channels;
  if (got <= index - start) return 0.0f;
  PeekStart = start;
  PeekEnd = start + got - 1;
  return PeekBuffer[size_t(index - start)];
}

void SongReader::GetRawPeaks(int64_t step, float* mins, int64_t firstFrame, int64_t lastFrame,
                                    float* maxs) {
  if (FrameCount <= 0 || Channels <= 0) return;
  if (step < 1) step = 1;
  if (lastFrame >= FrameCount) lastFrame = FrameCount - 1;
  const int64_t span = std::max<int64_t>(lastFrame - firstFrame, 0);
  for (int64_t i = 0; i <= span; i += step) {
    const int64_t at = (firstFrame + i) * Channels;
    for (int c = 0; c < Channels; c++) {
      const float v = getraw(at + c);
      if (v > maxs[c]) maxs[c] = v;
      if (v < mins[c]) mins[c] = v;
    }
  }
}

std::unique_ptr<Decoder> SongReader::OpenAnalysisStream() const {
  if (!Opened || !Stream) return nullptr;
  return Stream->Duplicate();
}

ProcessedReader::ProcessedReader() = default;

ProcessedReader::~ProcessedReader() = default;

QString CheckPlayable(const SongReader& reader) {
  if (!reader.Opened) return "This audio format not supported";
  if (reader.FrameCount == 0) return "Audio file is empty.";
  if (reader.SampleRate > 48000) return "Sampling rates higher than 48000 Hz are not supported.";
  if (reader.Channels > 2)
    return "Multi-channel audio files are not supported. Please select only STEREO or MONO files.";
  return {};
}

QString RefusalForWindow(const QString& path, const SongReader& reader) {
  if (!reader.Opened) return DescribeOpenErrorForWindow(path, reader.LastError);
  const QString refusal = CheckPlayable(reader);
  if (refusal.isEmpty()) return refusal;
  return QString("\"%1\": %2").arg(QFileInfo(path).fileName(), refusal);
}

}  // namespace corvella
