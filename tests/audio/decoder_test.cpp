// Every input format: its facts, an exact length, sample-accurate positioning
// and reads that stop at the range end.
#include <gtest/gtest.h>

#include "audio/songreader.h"
#include "audio_fixtures.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

namespace corvella {}
using namespace corvella;

using audiotest::FormatCases;
using audiotest::MaxDiff;
using audiotest::TFormatCase;

namespace {

// Each test gets a fresh file of its format, 3 s long by MakeFile's default, which SetUp opens and
// reads once in full. The reader then sits at the file's end.
class FormatTable : public ::testing::TestWithParam<TFormatCase> {
 protected:
  void SetUp() override {
    path = audiotest::MakeFile(dir, GetParam());
    reader.Open(path);
    ASSERT_TRUE(reader.Opened) << "error " << reader.LastError;
    ASSERT_TRUE(messages.texts().isEmpty());
    // whole is the reference that the length, positioning and random-access tests compare with.
    // Reading it leaves DecodePosition at FrameCount.
    whole = audiotest::ReadToEnd(reader);
  }

  fixtures::TTempDir dir;
  fixtures::TMessageObserver messages;
  QString path;
  ProcessedReader reader;
  std::vector<float> whole;  // the full sequential decode
};

TEST_P(FormatTable, FactsMatchTheSource) {
  const TFormatCase& c = GetParam();
  EXPECT_EQ(reader.Channels, c.channels);
  EXPECT_EQ(reader.SampleRate, c.rate);
  EXPECT_EQ(reader.SourceBits, c.sourceBits);
  EXPECT_EQ(reader.RangeEnd, reader.FrameCount);
  EXPECT_EQ(reader.Format, (AudioFormat{c.rate, c.channels}));
  // A frame is 4 bytes per channel, one float sample each.
  EXPECT_EQ(reader.Format.FrameBytes(), c.channels * 4);
  ASSERT_NE(reader.Peaks, nullptr);
  EXPECT_EQ(reader.Peaks->Channels, c.channels);
  EXPECT_EQ(reader.Peaks->PairCount(), 0);
  EXPECT_EQ(CheckPlayable(reader), "");
  // The encoders add at most a few thousand frames of delay and padding.
  EXPECT_NEAR(double(reader.FrameCount), 3.0 * c.rate, 4096.0);
}

TEST_P(FormatTable, LengthIsExactlyWhatAFullDecodeDelivers) {
  EXPECT_EQ(int64_t(whole.size()), reader.FrameCount * reader.Channels);
  EXPECT_EQ(reader.DecodePosition, reader.FrameCount);
  // The ffmpeg command-line decode must have exactly the same length. Lossy formats may differ
  // from it by less than 1e-6 per sample.
  const std::vector<float> ref = fixtures::FfmpegDecode(path);
  ASSERT_EQ(ref.size(), whole.size());
  if (GetParam().lossless)
    EXPECT_EQ(MaxDiff(ref.data(), whole.data(), ref.size()), 0.0);
  else
    EXPECT_LT(MaxDiff(ref.data(), whole.data(), ref.size()), 1e-6);
  // The lossless decodes also match the samples that were encoded.
  if (GetParam().lossless && GetParam().wavBits >= 16) {
    const auto src = audiotest::SourceSignal(GetParam().rate, GetParam().channels, 3.0);
    ASSERT_EQ(src.samples.size(), whole.size());
    // Two quantisation steps: 2/32768 for 16-bit sources and 2/8388608 for any wider one.
    EXPECT_LT(MaxDiff(src.samples.data(), whole.data(), whole.size()),
              GetParam().wavBits == 16 ? 2.0 / 32768 : 2.0 / 8388608);
  }
}

TEST_P(FormatTable, PositioningIsSampleAccurate) {
  const int ch = reader.Channels;
  const int64_t n = reader.FrameCount;
  const double tolerance = GetParam().lossless ? 0.0 : 1e-4;
  auto stream = reader.OpenAnalysisStream();
  ASSERT_NE(stream, nullptr);
  // Forward and backward jumps, short and long, near the start and the end.
  const int64_t targets[] = {n / 2, 1, 1000, n - 100, 50001, 0, 90000, 777, n / 2 + 3000, 12345, n};
  for (int64_t t : targets) {
    ASSERT_TRUE(stream->SeekFrame(t)) << t;
    EXPECT_EQ(stream->PositionFrame(), t);
    std::vector<float> got(size_t(4096 * ch));
    const int64_t read = stream->ReadFrames(got.data(), 4096);
    const int64_t frames = std::min<int64_t>(4096, n - t);
    // A seek to n, one past the last frame, succeeds, but the following read returns -1 rather
    // than 0.
    if (frames == 0) {
      EXPECT_EQ(read, -1);
      continue;
    }
    ASSERT_EQ(read, frames) << t;
    EXPECT_LE(MaxDiff(got.data(), whole.data() + t * ch, size_t(frames * ch)), tolerance)
        << "at frame " << t;
  }
  // n is the last target accepted; n + 1 and negative frames are refused.
  EXPECT_FALSE(stream->SeekFrame(n + 1));
  EXPECT_FALSE(stream->SeekFrame(-1));
}

TEST_P(FormatTable, ReaderSeekLandsOnTheFrame) {
  const int ch = reader.Channels;
  const int rate = reader.SampleRate;
  const double tolerance = GetParam().lossless ? 0.0 : 1e-4;
  for (int64_t frame : {int64_t(rate) + 17, int64_t(1), reader.FrameCount / 3, int64_t(2 * rate)}) {
    reader.Seek(frame);
    // landed is frame itself: Seek must land on the exact frame asked for.
    const int64_t landed = frame;
    ASSERT_EQ(reader.DecodePosition, landed) << frame;
    EXPECT_EQ(reader.Position.load(), landed);
    std::vector<float> got(size_t(2048 * ch));
    ASSERT_EQ(reader.ReadRaw(got.data(), 2048), 2048);
    EXPECT_LE(MaxDiff(got.data(), whole.data() + landed * ch, got.size()), tolerance);
  }
}

TEST_P(FormatTable, ReadsStopExactlyAtTheRangeEnd) {
  const int ch = reader.Channels;
  const int64_t end = reader.FrameCount / 2 + 123;
  reader.SetRange(0, end);
  EXPECT_EQ(reader.RangeEnd, end);
  reader.Seek(0);
  const std::vector<float> part = audiotest::ReadToEnd(reader, 2048);
  ASSERT_EQ(int64_t(part.size()), end * ch);
  EXPECT_EQ(MaxDiff(part.data(), whole.data(), part.size()), 0.0);
  float tail[64];
  // 64 / ch frames fit the 64-float buffer; at the range end, nothing more is read.
  EXPECT_EQ(reader.ReadRaw(tail, 64 / ch), 0);
  // A range end past the file: reads stop at the file's end.
  reader.SetRange(0, reader.FrameCount + 5000);
  reader.Seek(0);
  EXPECT_EQ(int64_t(audiotest::ReadToEnd(reader, 1000).size()), reader.FrameCount * ch);
}

TEST_P(FormatTable, RandomAccessMatchesTheSequentialDecode) {
  const int ch = reader.Channels;
  const double tolerance = GetParam().lossless ? 0.0 : 1e-4;
  reader.Seek(0);
  const int64_t last = reader.FrameCount - 1;
  for (int64_t frame : {int64_t(0), last, reader.FrameCount / 2, int64_t(5), last - 40000, int64_t(70000)}) {
    for (int c = 0; c < ch; c++) {
      const int64_t index = frame * ch + c;
      EXPECT_NEAR(reader.getraw(index), whole[size_t(frame * ch + c)], tolerance) << frame;
      // raw must give the same value as getraw for every index checked.
      EXPECT_EQ(reader.raw(index), reader.getraw(index));
    }
  }
  EXPECT_EQ(reader.DecodePosition, 0);  // peeking never moves the main stream
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(FormatCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DecoderLibraries, TheLoadedLibrariesMatchTheBuild) { EXPECT_EQ(CheckDecoderLibraries(), ""); }

TEST(DecoderLibraries, AWrongMajorVersionNamesItsLibrary) {
  const unsigned ok = LIBAVFORMAT_VERSION_INT, codec = LIBAVCODEC_VERSION_INT,
                 util = LIBAVUTIL_VERSION_INT, swr = LIBSWRESAMPLE_VERSION_INT;
  // 1 << 16 moves the major field of the packed version integer by one step. Each call therefore
  // changes one library's major version and must name that library.
  const unsigned next = 1u << 16;
  EXPECT_EQ(CheckDecoderLibraryVersions(ok, codec, util, swr), "");
  EXPECT_EQ(CheckDecoderLibraryVersions(ok + next, codec, util, swr), "libavformat");
  EXPECT_EQ(CheckDecoderLibraryVersions(ok, codec - next, util, swr), "libavcodec");
  EXPECT_EQ(CheckDecoderLibraryVersions(ok, codec, util + next, swr), "libavutil");
  // Three major steps up counts as a mismatch as well, not just one step.
  EXPECT_EQ(CheckDecoderLibraryVersions(ok, codec, util, swr + (3u << 16)), "libswresample");
}

}  // namespace
