/*
 * Reads a decoded audio file as interleaved 32-bit float bytes for playback and drawing. Open
 * builds a decoder and a duplicate used only for random peeks. From the decoder it derives the
 * byte length, frame count, duration in 100-ns ticks and a fresh peak cache. ReadRaw streams bytes
 * up to RangeEnd and, when a loop is armed, jumps back to the loop start; Seek, SetRange and
 * UpdatePosition move or limit the position it reads from. getraw and GetRawPeaks read single
 * values through a cached window of the peek stream without moving playback.
 */
#include "audio/reader.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

namespace {
// 100-ns ticks of a time in seconds, cut towards zero.
int64_t Ticks(double seconds) { return int64_t(std::trunc(seconds * 1000.0 * 10000.0)); }
}  // namespace

TBaseReader::~TBaseReader() = default;

TcbMP3FileReader1::TcbMP3FileReader1() = default;

TcbMP3FileReader1::~TcbMP3FileReader1() = default;

void TcbMP3FileReader1::Open(const QString& fileName) {
  FileName = fileName;
  int error = kDecOk;
  // The previous file's streams stay until the new file is known to open, so
  // that a failed open leaves the previous waveform drawable.
  std::unique_ptr<TDecoder> stream = TDecoder::Open(fileName, error);
  if (!stream) {
    Opened = false;
    LastError = error;
    return;
  }
  LastError = kDecOk;
  PeekStream.reset();
  Stream = std::move(stream);
  Opened = true;
  ByteLength = Stream->GetLength();
  Duration = Ticks(Stream->Bytes2Seconds(ByteLength));
  PeekStream = Stream->Duplicate();
  const int bits = Stream->SourceBits();
  // Bit depths outside 1..31, including 0, are reported as 16.
  SourceBits = (bits > 0 && bits < 32) ? bits : 16;
  SampleRate = int(std::nearbyint(Stream->SampleRate()));
  Channels = Stream->Channels();
  Format = MakeFloatFormat(SampleRate, Channels, 32);
  // Each frame is Channels floats of 4 bytes: a stereo stream of 8,000,000 bytes holds 1,000,000
  // frames.
  FrameCount = ByteLength / (int64_t(Channels) * 4);
  RangeEnd = ByteLength;
  Position = 0;
  DecodePosition = 0;
  // Resetting first frees the old cache before the new one is allocated, so both are never held at
  // once.
  PeakCache.reset();
  PeakCache = std::make_unique<TFilter>(Channels, FrameCount);
  PeekStart = PeekEnd = -1;
  PeekBuffer.reset(new uint8_t[kPeekBytes]);
}

int TcbMP3FileReader1::SourceFd() const { return Stream ? Stream->Fd() : -1; }

QString TcbMP3FileReader1::StreamError() const {
  if (!Stream) return {};
  int code = Stream->Error();
  // A file that changed under the reader is reported even when the decoder shows no error; any
  // other error code is described with the text for EIO.
  if (code == kDecOk && Stream->FileChanged()) code = kDecFileChanged;
  if (code == kDecOk) return {};
  const QString reason = code == kDecFileChanged
                             ? QStringLiteral("the file was changed while it was being read")
                             : QString::fromLocal8Bit(std::strerror(EIO));
  return QStringLiteral("Reading \"%1\" failed: %2").arg(FileName, reason);
}

void TcbMP3FileReader1::UpdatePosition() {
  DecodePosition = Stream->GetPosition();
  Position = Ticks(Stream->Bytes2Seconds(DecodePosition));
}

void TcbMP3FileReader1::SetRange(int64_t startFrame, int64_t endFrame) {
  (void)startFrame;
  // Only the end is kept, in bytes, and the start frame is unused: stereo endFrame 1000 gives
  // 8000.
  RangeEnd = endFrame * Channels * 4;
}

uint32_t TcbMP3FileReader1::ReadRaw(void* buffer, uint32_t count) {
  if (!Stream) return 0;
  uint32_t total = 0;
  bool wrapped = false;  // the last thing done was going back to the loop start
  while (total < count) {
    // At or past RangeEnd, want is 0 and no read happens, which the code below treats as the
    // range's end.
    const int64_t remaining = std::max<int64_t>(RangeEnd - DecodePosition, 0);
    const uint32_t want = uint32_t(std::min<int64_t>(count - total, remaining));
    const int64_t n = want > 0 ? Stream->Read(static_cast<uint8_t*>(buffer) + total, want) : 0;
    UpdatePosition();
    if (n > 0) {
      total += uint32_t(n);
      wrapped = false;
    }
    // Without an armed loop, any short read ends the call with fewer bytes than asked.
    if (total >= count || !Looping.load()) break;
    // A short read inside the range: read on.
    if (n > 0 && DecodePosition < RangeEnd) continue;
    // The range's end or the file's end: go on from the loop start, unless
    // the loop gave nothing since the last time (an empty loop) or the file
    // cannot be read any more.
    if (wrapped || Stream->Error() != kDecOk) break;
    const int64_t frameBytes = int64_t(Channels) * 4;
    if (!Stream->SetPosition(LoopStartFrame * frameBytes)) break;
    UpdatePosition();
    LoopWraps.fetch_add(1);
    wrapped = true;
  }
  return total;
}

void TcbMP3FileReader1::ArmLoop(int64_t startFrame, bool on) {
  LoopStartFrame = std::max<int64_t>(0, startFrame);
  // Arming clears the wrap count, so it counts only jumps back since this call.
  LoopWraps.store(0);
  Looping.store(on);
}

void TcbMP3FileReader1::Seek(int64_t frame) {
  if (!Stream || SampleRate <= 0) return;
  // Frames are rounded down to whole milliseconds before conversion: at 44100 Hz, frames 22050 and
  // 22051 both give 500 ms.
  const int64_t ms = (frame * 1000) / SampleRate;
  const int64_t bytes = Stream->Seconds2Bytes(double(ms) / 1000.0);
  Stream->SetPosition(bytes);
  UpdatePosition();
}

float TcbMP3FileReader1::getraw(int64_t index) {
  if (index >= PeekStart && index <= PeekEnd && PeekStart >= 0) {
    float v;
    std::memcpy(&v, PeekBuffer.get() + (index - PeekStart), 4);
    return v;
  }
  if (!PeekStream || !PeekBuffer || index < 0 || index >= ByteLength) return 0.0f;
  // The window starts at the frame holding the missed index.
  const int64_t frameBytes = int64_t(Channels) * 4;
  // With stereo's 8-byte frames, a miss at byte 21 starts the window at byte 16.
  const int64_t start = index - index % frameBytes;
  const int64_t n = std::min<int64_t>(ByteLength - start, kPeekBytes);
  // The window is marked empty before reading, so a failed seek or short read leaves no stale
  // range.
  PeekStart = PeekEnd = -1;
  if (!PeekStream->SetPosition(start)) return 0.0f;
  const int64_t got = PeekStream->Read(PeekBuffer.get(), uint32_t(n));
  if (got <= index - start) return 0.0f;
  PeekStart = start;
  PeekEnd = start + got - 1;
  float v;
  std::memcpy(&v, PeekBuffer.get() + (index - start), 4);
  return v;
}

void TcbMP3FileReader1::GetRawPeaks(int64_t step, float* mins, int64_t firstByte, int64_t lastByte,
                                    float* maxs) {
  if (ByteLength <= 0 || Channels <= 0) return;
  const int64_t frameBytes = int64_t(Channels) * 4;
  if (step < 1) step = 1;
  // A lastByte past the end is pulled back to the first byte of the last frame.
  if (lastByte >= ByteLength) lastByte = ByteLength - frameBytes;
  // span counts frames, and the loop below includes both ends: firstByte 0 and lastByte 80 in
  // stereo give span 10 and read frames 0 to 10.
  const int64_t span = std::max<int64_t>((lastByte - firstByte) / frameBytes, 0);
  for (int64_t i = 0; i <= span; i += step) {
    const int64_t at = firstByte + i * frameBytes;
    for (int c = 0; c < Channels; c++) {
      const float v = getraw(at + int64_t(c) * 4);
      if (v > maxs[c]) maxs[c] = v;
      if (v < mins[c]) mins[c] = v;
    }
  }
}

std::unique_ptr<TDecoder> TcbMP3FileReader1::OpenAnalysisStream() const {
  if (!Opened || !Stream) return nullptr;
  return Stream->Duplicate();
}

TBufferedReader::TBufferedReader() : LeftoverStore(new uint8_t[kLeftoverBytes]) {
  LeftoverPointer = LeftoverStore.get();
}

TBufferedReader::~TBufferedReader() = default;

void TBufferedReader::Open(const QString& fileName) {
  TcbMP3FileReader1::Open(fileName);
  // Leftover data is dropped after any open, even one that failed.
  Flush();
}

void TBufferedReader::Seek(int64_t frame) {
  // Leftover bytes belong to the old position, so they are dropped before seeking.
  Flush();
  TcbMP3FileReader1::Seek(frame);
}

void TBufferedReader::Flush() {
  LeftoverPointer = LeftoverStore.get();
  LeftoverCount = 0;
}

uint32_t TBufferedReader::ReadProcessed(void* buffer, uint32_t count) {
  uint32_t result = count;
  // With no hook set, count is returned and the buffer is left as it is.
  if (OnProcessBlock) OnProcessBlock(buffer, result);
  return result;
}

uint32_t TBufferedReader::ReadLeftover(void* buffer) {
  // Copies LeftoverCount bytes from LeftoverPointer without advancing it or clearing the count.
  if (LeftoverCount != 0) std::memcpy(buffer, LeftoverPointer, LeftoverCount);
  return LeftoverCount;
}


QString CheckPlayable(const TcbMP3FileReader1& reader) {
  // Checks run in this order and the first failing one's message is returned; an empty string
  // means playable.
  if (!reader.Opened) return "This audio format not supported";
  if (reader.Duration == 0) return "Audio file is empty.";
  if (reader.SampleRate > 48000) return "Sampling rates higher than 48000 Hz are not supported.";
  if (reader.Channels > 2)
    return "Multi-channel audio files are not supported. Please select only STEREO or MONO files.";
  return {};
}
