// The readers' own rules: frame-exact seeks, positions and times, the
// processed-audio side, random access and the analysis stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "audio/songreader.h"
#include "base/audioformat.h"
#include "audio_fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// A WAV of `frames` stereo 16-bit frames whose channel 0 at frame f is
// (f mod 1000) / 1000 and channel 1 its negative: every sample tells its frame.
fixtures::TSignal Counter(int64_t frames, int rate = 44100) {
  fixtures::TSignal s;
  s.rate = rate;
  s.channels = 2;
  s.samples.resize(size_t(frames * 2));
  for (int64_t f = 0; f < frames; f++) {
    s.samples[size_t(2 * f)] = float(f % 1000) / 1000.0f;
    s.samples[size_t(2 * f + 1)] = -float(f % 1000) / 1000.0f;
  }
  return s;
}

// The float a 16-bit WAV round trip gives for v.
float Pcm16(float v) { return float(std::llround(double(v) * 32767.0)) / 32768.0f; }

class ReaderOnCounter : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("counter.wav");
    fixtures::WriteWav(path, Counter(frames), 16);
    reader.Open(path);
    ASSERT_TRUE(reader.Opened);
  }
  const int64_t frames = 100000;
  fixtures::TTempDir dir;
  QString path;
  ProcessedReader reader;
};

TEST_F(ReaderOnCounter, OpenSetsTheFacts) {
  EXPECT_EQ(reader.FileName, path);
  EXPECT_EQ(reader.FrameCount, frames);
  EXPECT_EQ(reader.RangeEnd, frames);
  EXPECT_EQ(reader.Position.load(), 0);
  EXPECT_EQ(reader.DecodePosition, 0);
  EXPECT_EQ(reader.SourceBits, 16);
  EXPECT_EQ(reader.PeekStart, -1);
  EXPECT_EQ(reader.PeekEnd, -1);
}

TEST_F(ReaderOnCounter, SeekIsFrameExact) {
  reader.Seek(1);
  EXPECT_EQ(reader.DecodePosition, 1);
  reader.Seek(44100);  // second 1
  EXPECT_EQ(reader.DecodePosition, 44100);
  EXPECT_EQ(reader.Position.load(), 44100);
  reader.Seek(44150);  // inside millisecond 1001, which starts at frame 44144
  EXPECT_EQ(reader.DecodePosition, 44150);
  float f[2];
  ASSERT_EQ(reader.ReadRaw(f, 1), 1);
  EXPECT_EQ(f[0], Pcm16(0.150f));
  EXPECT_EQ(reader.DecodePosition, 44151);
  reader.Seek(frames + 44100);  // beyond the end: the stream stays where it was
  EXPECT_EQ(reader.DecodePosition, 44151);
  reader.Seek(-1);  // before the start: likewise
  EXPECT_EQ(reader.DecodePosition, 44151);
}

TEST_F(ReaderOnCounter, ReadRawAdvancesPositionAndTime) {
  std::vector<float> buf(2048 * 2);
  EXPECT_EQ(reader.ReadRaw(buf.data(), 2048), 2048);
  EXPECT_EQ(reader.DecodePosition, 2048);
  EXPECT_EQ(reader.Position.load(), 2048);
  EXPECT_EQ(buf[2 * 999], Pcm16(0.999f));
  EXPECT_EQ(buf[2 * 1000 + 1], 0.0f);
  // A count of zero or less reads nothing.
  EXPECT_EQ(reader.ReadRaw(buf.data(), 0), 0);
  EXPECT_EQ(reader.ReadRaw(buf.data(), -5), 0);
  EXPECT_EQ(reader.DecodePosition, 2048);
  EXPECT_EQ(reader.ReadRaw(buf.data(), 3), 3);
}

TEST_F(ReaderOnCounter, RangeEndBoundsReadsFromAnyPosition) {
  reader.SetRange(500, 3000);
  EXPECT_EQ(reader.RangeEnd, 3000);
  reader.Seek(0);
  std::vector<float> buf(2048 * 2);
  EXPECT_EQ(reader.ReadRaw(buf.data(), 2048), 2048);
  EXPECT_EQ(reader.ReadRaw(buf.data(), 2048), 3000 - 2048);
  EXPECT_EQ(reader.ReadRaw(buf.data(), 2048), 0);
  reader.Seek(44100);  // past the range end: nothing to read
  EXPECT_EQ(reader.ReadRaw(buf.data(), 1), 0);
}

TEST_F(ReaderOnCounter, GetRawReadsThroughItsWindowWithoutMovingTheMainStream) {
  std::vector<float> buf(100 * 2);
  reader.ReadRaw(buf.data(), 100);
  const int64_t index = 70007 * 2 + 1;  // channel 1 of frame 70007
  EXPECT_EQ(reader.getraw(index), Pcm16(-0.007f));
  EXPECT_EQ(reader.PeekStart, 70007 * 2);  // the window starts at the frame that missed
  EXPECT_EQ(reader.PeekEnd, 70007 * 2 + SongReader::kPeekSamples - 1);
  EXPECT_EQ(reader.getraw(70123 * 2), Pcm16(0.123f));
  EXPECT_EQ(reader.PeekStart, 70007 * 2);  // inside the window: no refill
  const int64_t past = reader.PeekEnd + 1;  // the first sample past the window refills there
  EXPECT_EQ(reader.getraw(past), Pcm16(float((past / 2) % 1000) / 1000.0f));
  EXPECT_EQ(reader.PeekStart, past);
  // The last window is cut at the end of the data.
  EXPECT_EQ(reader.getraw(frames * 2 - 2), Pcm16(0.999f));
  EXPECT_EQ(reader.PeekEnd, frames * 2 - 1);
  EXPECT_EQ(reader.DecodePosition, 100);
}

TEST_F(ReaderOnCounter, GetRawOutsideTheDataIsSilence) {
  EXPECT_EQ(reader.getraw(-1), 0.0f);
  EXPECT_EQ(reader.getraw(frames * 2), 0.0f);
  EXPECT_EQ(reader.getraw(frames * 2 * 10), 0.0f);
  EXPECT_EQ(reader.getraw(INT64_MAX), 0.0f);
  EXPECT_EQ(reader.getraw(2 * 5), Pcm16(0.005f));
}

TEST_F(ReaderOnCounter, GetRawPeaksVisitsStepsAndClampsToTheLastFrame) {
  float maxs[2] = {-999, -999}, mins[2] = {999, 999};
  reader.GetRawPeaks(100, mins, 0, 950, maxs);  // frames 0, 100, ..., 900
  EXPECT_EQ(maxs[0], Pcm16(0.9f));
  EXPECT_EQ(mins[0], 0.0f);
  EXPECT_EQ(mins[1], Pcm16(-0.9f));
  // A last frame past the end examines the file's last frame (frame 99999: 0.999).
  float m2[2] = {-999, -999}, n2[2] = {999, 999};
  reader.GetRawPeaks(1, n2, frames - 3, frames + 1000000, m2);
  EXPECT_EQ(m2[0], Pcm16(0.999f));
  EXPECT_EQ(n2[0], Pcm16(0.997f));
  // A last frame before the first examines only the first frame.
  float m3[2] = {-999, -999}, n3[2] = {999, 999};
  reader.GetRawPeaks(1, n3, 500, 10, m3);
  EXPECT_EQ(m3[0], Pcm16(0.5f));
  EXPECT_EQ(n3[0], Pcm16(0.5f));
  // The step lands on the frame at the span's end: included.
  float m4[2] = {-999, -999}, n4[2] = {999, 999};
  reader.GetRawPeaks(10, n4, 0, 20, m4);
  EXPECT_EQ(m4[0], Pcm16(0.02f));
}

TEST_F(ReaderOnCounter, TheAnalysisStreamIsIndependent) {
  std::vector<float> buf(1000 * 2);
  reader.Seek(44100);
  auto stream = reader.OpenAnalysisStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->PositionFrame(), 0);
  EXPECT_EQ(stream->LengthFrames(), reader.FrameCount);
  EXPECT_EQ(stream->ReadFrames(buf.data(), 1000), 1000);
  EXPECT_EQ(buf[2 * 7], Pcm16(0.007f));
  EXPECT_EQ(reader.DecodePosition, 44100);
  ASSERT_EQ(reader.ReadRaw(buf.data(), 1), 1);
  EXPECT_EQ(buf[0], Pcm16(0.1f));  // frame 44100
}

TEST_F(ReaderOnCounter, AnAnalysisPassRunsBesidePlaybackAndDrawing) {
  // The analysis thread decodes its own stream into the peak cache while
  // this thread reads the main stream, peeks, and queries the cache.
  auto stream = reader.OpenAnalysisStream();
  ASSERT_NE(stream, nullptr);
  PeakCache* cache = reader.Peaks.get();
  std::thread analysis([&] {
    std::vector<float> block(2048 * 2);
    for (;;) {
      const int64_t got = stream->ReadFrames(block.data(), 2048);
      if (got <= 0) break;
      cache->AppendBlock(block.data(), got);
    }
    cache->Finish();
  });
  std::vector<float> buf(512 * 2);
  int64_t frame = 0;
  bool mainOk = true, peekOk = true;
  while (!cache->Finished()) {
    if (reader.ReadRaw(buf.data(), 512) == 512) {
      mainOk = mainOk && buf[2 * 10] == Pcm16(float((frame + 10) % 1000) / 1000.0f);
      frame += 512;
    }
    const int64_t probe = (frame * 7919) % frames;
    peekOk = peekOk && reader.getraw(probe * 2) == Pcm16(float(probe % 1000) / 1000.0f);
    float maxs[2] = {-999, -999}, mins[2] = {999, 999};
    cache->GetPeaks(1, mins, 0, cache->PairCount(), maxs);
  }
  analysis.join();
  EXPECT_TRUE(mainOk);
  EXPECT_TRUE(peekOk);
  ASSERT_EQ(cache->PairCount(), (frames + 1023) / 1024);
  // Block k holds frames 1024k..1024k+1023, whose channel-0 values run through
  // (f mod 1000) / 1000: every full block passes 999 and 0.
  EXPECT_EQ(cache->Pair(0, 5).max, Pcm16(0.999f));
  EXPECT_EQ(cache->Pair(0, 5).min, 0.0f);
  EXPECT_EQ(cache->Pair(1, 5).min, Pcm16(-0.999f));
  // The last pair: frames 99328..99999, values 0.328..0.999.
  EXPECT_EQ(cache->Pair(0, 97).min, Pcm16(0.328f));
}

TEST(BufferedReader, NothingOpenReadsNothing) {
  ProcessedReader reader;
  EXPECT_FALSE(reader.Opened);
  EXPECT_EQ(reader.OpenAnalysisStream(), nullptr);
  float buf[8];
  EXPECT_EQ(reader.ReadRaw(buf, 4), 0);
  EXPECT_EQ(reader.getraw(0), 0.0f);
  float maxs[2] = {-999, -999}, mins[2] = {999, 999};
  reader.GetRawPeaks(1, mins, 0, 100, maxs);
  EXPECT_EQ(maxs[0], -999.0f);
  reader.Seek(100);
  EXPECT_EQ(reader.DecodePosition, 0);
}

}  // namespace
