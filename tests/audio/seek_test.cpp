// The reader's Seek is sample-accurate: after Seek(N) the main stream gives
// exactly the samples that decoding from the start and skipping N frames
// gives, in every common format, for jumps in both directions, near the end
// and after other seeks and reads.
//
// Decoder delay and priming of the lossy formats:
// - MP3 (written with its encoder-info header): the demuxer reads the encoder
//   delay and padding from that header and marks the first packet with
//   skip_samples (the delay plus the decoder's own 529-frame delay) and the
//   last with the end padding; the decoding library drops those frames, so
//   frame 0 is the first frame of the encoded signal. The reader's packet
//   index counts each packet's first frame after that trimming, so a seek
//   lands on the same timeline as the sequential decode. The MP3 without the
//   header keeps its delay as leading frames in both decodes alike.
// - M4A (AAC): the edit list gives the 1024 priming frames; the demuxer turns
//   them into skip_samples on the first packet and shifts the timestamps so
//   that the first kept frame is at 0. After a seek the reader places frames
//   by those timestamps, so the priming is skipped the same way.
// - After a container seek the decoder starts well ahead of the target and
//   discards the frames before it, so the overlap and bit-reservoir state has
//   settled: the samples are equal, not just close (no tolerance).
#include <gtest/gtest.h>

#include <cstring>

#include "audio/songreader.h"
#include "audio_fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

const audiotest::TFormatCase& Case(const char* name) {
  for (const auto& c : audiotest::FormatCases())
    if (std::strcmp(c.name, name) == 0) return c;
  throw std::runtime_error(std::string("no format case ") + name);
}

class SeekTest : public ::testing::TestWithParam<const char*> {};

// Frames read with ReadRaw from the reader's position, up to `frames`.
std::vector<float> ReadFrames(SongReader& r, int64_t frames) {
  std::vector<float> got(size_t(frames * r.Channels));
  got.resize(size_t(r.ReadRaw(got.data(), frames) * r.Channels));
  return got;
}

TEST_P(SeekTest, SeekGivesTheSamplesOfADecodeFromTheStart) {
  fixtures::TTempDir dir;
  const QString path = audiotest::MakeFile(dir, Case(GetParam()), 4.0);
  ProcessedReader reader;
  reader.Open(path);
  ASSERT_TRUE(reader.Opened) << "error " << reader.LastError;
  const int ch = reader.Channels;
  const int64_t n = reader.FrameCount;
  ASSERT_GT(n, 3 * 44100);

  // Decoding from the start: a fresh reader reads everything in order.
  ProcessedReader fresh;
  fresh.Open(path);
  const std::vector<float> whole = audiotest::ReadToEnd(fresh);
  ASSERT_EQ(int64_t(whole.size()), n * ch);

  // The reader under test first reads the whole file, so that the first
  // seek comes from a decoder that has seen the end.
  ASSERT_EQ(audiotest::ReadToEnd(reader, 3000), whole);

  // Mid-file, backwards, a small and a large forward jump, odd frames,
  // near and at the end, the start; every seek follows other seeks and reads.
  // After reading to the end: a short step back (into what the decoder
  // last held) and a far one (the demuxer has seen the end).
  const int64_t targets[] = {n / 2,  n / 2 + 1, 12345, 12345 + 3001, 99999, n - 1000,
                             n - 37, n / 3,     1,     0,            n - 1, 70001,
                             n,      44100 * 2 + 17};
  for (int64_t target : targets) {
    reader.Seek(target);
    ASSERT_EQ(reader.DecodePosition, target) << "frame " << target;
    const int64_t want = std::min<int64_t>(4096, n - target);
    const std::vector<float> got = ReadFrames(reader, 4096);
    ASSERT_EQ(int64_t(got.size()), want * ch) << "frame " << target;
    EXPECT_EQ(std::memcmp(got.data(), whole.data() + target * ch, got.size() * 4), 0)
        << "frame " << target << ", max difference "
        << audiotest::MaxDiff(got.data(), whole.data() + target * ch, got.size());
  }
}

// SetRange moves the stream to the range's start and reads stop at its end.
TEST_P(SeekTest, SetRangeStartsAtItsStart) {
  fixtures::TTempDir dir;
  const QString path = audiotest::MakeFile(dir, Case(GetParam()), 4.0);
  ProcessedReader reader;
  reader.Open(path);
  ASSERT_TRUE(reader.Opened) << "error " << reader.LastError;
  const int ch = reader.Channels;
  ProcessedReader fresh;
  fresh.Open(path);
  const std::vector<float> whole = audiotest::ReadToEnd(fresh);

  reader.Seek(reader.FrameCount / 2);
  const int64_t start = 30011, end = 30011 + 5000;
  reader.SetRange(start, end);
  EXPECT_EQ(reader.DecodePosition, start);
  const std::vector<float> part = audiotest::ReadToEnd(reader, 1024);
  ASSERT_EQ(int64_t(part.size()), (end - start) * ch);
  EXPECT_EQ(std::memcmp(part.data(), whole.data() + start * ch, part.size() * 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekTest,
                         ::testing::Values("mp3_cbr320", "mp3_vbr_no_xing", "flac_16", "wav_s16",
                                           "ogg_vorbis", "m4a_aac"),
                         [](const auto& testCase) { return std::string(testCase.param); });

}  // namespace
