// Decode-ahead: reading the main stream through the queue a thread of the
// reader's own fills gives exactly what direct reads give (the bytes, the
// positions, the loop's wraps and the range's end), whatever the format,
// the read sizes, the seeks and the loop switched on or off on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "audio/songreader.h"
#include "audio_fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// One step of a scenario, done to both readers alike; reads compare.
struct TStep {
  enum Kind { Prepare, Read, ReadToEnd, LoopOn, LoopOff, Stop } kind;
  int64_t a = 0, b = 0, c = 0;  // Prepare: start, end, loop start (-1: no loop); Read: frames
};

struct TScenario {
  const char* name;
  std::vector<TStep> steps;
};

const std::vector<TScenario>& Scenarios() {
  static const std::vector<TScenario> all = {
      {"range_from_a_seek", {{TStep::Prepare, 30000, 90000, -1}, {TStep::ReadToEnd}}},
      {"uneven_reads_to_the_file_end",
       {{TStep::Prepare, 0, 1 << 30, -1},
        {TStep::Read, 37},
        {TStep::Read, 20000},
        {TStep::Read, 1},
        {TStep::ReadToEnd}}},
      {"loop_wraps_then_off",
       {{TStep::Prepare, 20000, 50000, 10000},
        {TStep::Read, 7000},
        {TStep::Read, 50000},
        {TStep::Read, 33333},
        {TStep::Read, 44100},
        {TStep::LoopOff},
        {TStep::ReadToEnd}}},
      {"loop_off_just_before_the_join",
       {{TStep::Prepare, 20000, 50000, 20000},
        {TStep::Read, 29000},
        {TStep::LoopOff},
        {TStep::ReadToEnd}}},
      {"loop_on_near_the_end",
       {{TStep::Prepare, 20000, 50000, -1},
        {TStep::Read, 29500},
        {TStep::LoopOn},
        {TStep::Read, 4096},
        {TStep::Read, 40000},
        {TStep::LoopOff},
        {TStep::ReadToEnd}}},
      {"stopped_midway_goes_on_directly",
       {{TStep::Prepare, 5000, 80000, -1},
        {TStep::Read, 12345},
        {TStep::Stop},
        {TStep::Read, 777},
        {TStep::ReadToEnd}}},
  };
  return all;
}

struct TCase {
  const audiotest::TFormatCase* format;
  const TScenario* scenario;
};

std::vector<TCase> Cases() {
  std::vector<TCase> v;
  for (const auto& f : audiotest::FormatCases()) {
    const std::string n = f.name;
    if (n != "mp3_cbr320" && n != "flac_16" && n != "mp3_mono_48k" && n != "wav_s16") continue;
    for (const auto& s : Scenarios()) v.push_back({&f, &s});
  }
  return v;
}

class DecodeAheadTest : public ::testing::TestWithParam<TCase> {};

// Reads frames frames (0: until a read gives nothing) from both readers in
// blocks of varying size, comparing as it goes.
void ReadBoth(SongReader& ahead, SongReader& direct, int64_t frames, int* blockTurn) {
  static const int kBlocks[] = {4096, 1000, 37, 20000, 441, 8192};
  const int ch = ahead.Channels;
  std::vector<float> x(20000 * size_t(ch)), y(x.size());
  int64_t done = 0;
  while (frames == 0 || done < frames) {
    int64_t n = kBlocks[(*blockTurn)++ % 6];
    if (frames) n = std::min(n, frames - done);
    const int64_t gx = ahead.ReadRaw(x.data(), n);
    const int64_t gy = direct.ReadRaw(y.data(), n);
    ASSERT_EQ(gx, gy) << "after " << done << " frames";
    ASSERT_EQ(std::memcmp(x.data(), y.data(), size_t(gx * ch) * sizeof(float)), 0)
        << "different audio after " << done << " frames";
    ASSERT_EQ(ahead.DecodePosition, direct.DecodePosition);
    ASSERT_EQ(ahead.Position.load(), direct.Position.load());
    ASSERT_EQ(ahead.LoopWraps.load(), direct.LoopWraps.load());
    done += gx;
    if (gx < n && frames == 0) break;
    if (gx == 0) break;
  }
}

TEST_P(DecodeAheadTest, ReadsExactlyWhatDirectReadsGive) {
  const TCase& c = GetParam();
  fixtures::TTempDir dir;
  const QString path = audiotest::MakeFile(dir, *c.format, 2.5);
  ProcessedReader ahead, direct;
  ahead.Open(path);
  direct.Open(path);
  ASSERT_TRUE(ahead.Opened && direct.Opened);
  int turn = 0;
  int64_t lastEnd = 0;
  for (const TStep& s : c.scenario->steps) {
    switch (s.kind) {
      case TStep::Prepare:
        for (ProcessedReader* r : {&ahead, &direct}) {
          r->Seek(s.a);
          r->SetRange(s.a, std::min(s.b, r->FrameCount));
          r->ArmLoop(s.c < 0 ? s.a : s.c, s.c >= 0);
        }
        lastEnd = std::min(s.b, ahead.FrameCount);
        ahead.StartDecodeAhead();
        ASSERT_TRUE(ahead.DecodingAhead());
        break;
      case TStep::Read:
        ReadBoth(ahead, direct, s.a, &turn);
        break;
      case TStep::ReadToEnd:
        ReadBoth(ahead, direct, 0, &turn);
        EXPECT_EQ(direct.DecodePosition, lastEnd)
            << "did not end at the range's end";
        break;
      case TStep::LoopOn:
        ahead.Looping = direct.Looping = true;
        break;
      case TStep::LoopOff:
        ahead.Looping = direct.Looping = false;
        break;
      case TStep::Stop:
        ahead.StopDecodeAhead();
        EXPECT_FALSE(ahead.DecodingAhead());
        EXPECT_EQ(ahead.DecodePosition, direct.DecodePosition);
        break;
    }
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeAheadTest, ::testing::ValuesIn(Cases()),
                         [](const auto& testCase) {
                           return std::string(testCase.param.format->name) + "_" +
                                  testCase.param.scenario->name;
                         });

// The loop turned on once the range's end has been decoded ahead (but not
// yet read) still goes back to the loop start when the reader gets there.
TEST(DecodeAhead, ALoopTurnedOnAfterTheEndWasDecodedStillWraps) {
  fixtures::TTempDir dir;
  const QString path = audiotest::MakeFile(dir, audiotest::FormatCases().front(), 1.0);
  ProcessedReader ahead, direct;
  for (ProcessedReader* r : {&ahead, &direct}) {
    r->Open(path);
    ASSERT_TRUE(r->Opened);
    r->Seek(1000);
    r->SetRange(1000, 5000);
    r->ArmLoop(2000, false);
  }
  ahead.StartDecodeAhead();
  // The whole 4000-frame range fits one block: let the thread reach the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int turn = 0;
  ReadBoth(ahead, direct, 3000, &turn);
  ahead.Looping = direct.Looping = true;
  ReadBoth(ahead, direct, 9000, &turn);
  EXPECT_GE(direct.LoopWraps.load(), 2);
  ahead.Looping = direct.Looping = false;
  ReadBoth(ahead, direct, 0, &turn);
}

}  // namespace
