// The player's arithmetic: segment geometry, the lead, looped positions, the
// drain rule and the position correction.
#include <gtest/gtest.h>

#include "playback/streamplayer.h"

#include <QtGlobal>

namespace corvella {}
using namespace corvella;

namespace {

using namespace playmath;

TEST(PlayMathTest, SegmentGeometry) {
  const struct {
    const char* what;
    int rate, channels;
    int64_t segment, buffer;
  } cases[] = {
      {"44.1 kHz stereo", 44100, 2, 2205, 35280},
      {"48 kHz mono", 48000, 1, 2400, 38400},
      // 1102.5 frames: rounded up.
      {"22.05 kHz mono", 22050, 1, 1103, 17648},
      {"48 kHz stereo", 48000, 2, 2400, 38400},
      {"11.025 kHz stereo", 11025, 2, 552, 8832},
      {"8 kHz mono", 8000, 1, 400, 6400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AudioFormat f{c.rate, c.channels};
    const int64_t seg = SegmentFramesFor(f);
    EXPECT_EQ(seg, c.segment);
    EXPECT_EQ(kSegments * seg, c.buffer);
  }
}

TEST(PlayMathTest, LeadAndWritesInWholeFrames) {
  const struct {
    int rate, channels;
    int64_t lead, chunk;
  } cases[] = {
      {44100, 2, 4410, 441},
      {48000, 1, 4800, 480},
      {22050, 2, 2205, 220},
      {8000, 1, 800, 80},
  };
  for (const auto& c : cases) {
    const AudioFormat f{c.rate, c.channels};
    EXPECT_EQ(LeadFramesFor(f), c.lead) << c.rate;
    EXPECT_EQ(ChunkFramesFor(f), c.chunk) << c.rate;
    // Lead and one write fit the ring many times over.
    EXPECT_LT(LeadFramesFor(f) + ChunkFramesFor(f), kSegments * SegmentFramesFor(f) / 4);
  }
}

TEST(PlayMathTest, LoopedPositions) {
  // A range from frame 1000 played looped: the first pass covers 500 frames
  // (to the range's end at 1500), later passes 800 frames from frame 700
  // (-300 from the range's start).
  // The pass each frame lies in (1: the first) is what the player reports
  // as each join reaches the ear.
  const struct {
    const char* what;
    int64_t fed, wraps, expected, pass;
  } cases[] = {
      {"first pass", 120, 3, 120, 1},
      {"first pass, no wrap yet", 499, 0, 499, 1},
      {"the first wrap", 500, 1, -300, 2},
      {"inside the second pass", 900, 1, 100, 2},
      {"end of the second pass, third not begun", 1300, 1, 500, 2},
      {"third pass", 1300, 2, -300, 3},
      {"fourth pass", 2100 + 799, 3, 499, 4},
      {"the loop turned off: the last pass runs on", 2100 + 900, 3, 600, 4},
      {"no loop at all", 5000, 0, 5000, 1},
      {"before the first frame (a count-in still queued)", -700, 0, -700, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoopedFrame(c.fed, 500, -300, 800, c.wraps), c.expected) << c.what;
    EXPECT_EQ(LoopPassOf(c.fed, 500, 800, c.wraps), c.pass) << c.what;
  }
}

TEST(PlayMathTest, DrainEndsInTheSegmentHoldingTheLastAudio) {
  const int64_t seg = 2205;
  // With the cursor read exactly at a segment end (as notifications are
  // placed): finished once played >= written - segment, or played >= written
  // when everything fits in the first segment.
  const int64_t written[] = {0, 1, seg - 1, seg, seg + 1, 3 * seg - 1, 3 * seg, 3 * seg + 1, 7000};
  for (int64_t w : written)
    for (int64_t k = 1; k <= 8; ++k) {
      const int64_t played = k * seg;
      const bool expected = w > seg ? played >= w - seg : played >= w;
      EXPECT_EQ(LastAudioHeard(played, w, seg), expected) << "written " << w << " played " << played;
    }
  // Read late, one device period past the end of the second segment: 7000
  // frames end in the fourth segment, so stopping at the next notification
  // (the end of the third) would cut the end off.
  EXPECT_FALSE(LastAudioHeard(2 * seg + 1024, 7000, seg));
  EXPECT_TRUE(LastAudioHeard(3 * seg + 1024, 7000, seg));
  EXPECT_TRUE(LastAudioHeard(5 * seg, 7000, seg));
}

TEST(PlayMathTest, PositionCorrectionForQueuedAudio) {
  const struct {
    float tempo;
    int channels;
    uint32_t bytes;
    int64_t frames;
  } cases[] = {
      {0.0f, 2, 282240, 35280},
      {10.0f, 2, 282240, 38808},  // round(282240 x 1.1f) = 310464
      {-50.0f, 2, 282240, 17640},
      {100.0f, 2, 282240, 70560},
      {0.0f, 1, 153600, 38400},
      {10.0f, 2, 17640, 2425},  // one segment while draining: round(19404.0004) div 8
      {-9.75f, 2, 282240, 31840},  // round(254721.6) = 254722, div 8 truncates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tempo << "% " << c.channels << "ch " << c.bytes);
    EXPECT_EQ(SourceFramesOf(c.bytes, c.tempo, c.channels), c.frames);
  }
  EXPECT_EQ(AudibleFrame(100000, 282240, 0.0f, 2), 100000 - 35280);
  EXPECT_EQ(AudibleFrame(100000, 282240, 10.0f, 2), 100000 - 38808);
}

// Without a JACK server to talk to, a machine without a sound card (such as
// a build container) has no output at all; elsewhere this cannot be arranged.
TEST(PlayerWithoutSoundCardTest, CreationSaysThereIsNoDevice) {
  const bool had = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
  const QByteArray previous = qgetenv("JACK_DEFAULT_SERVER");
  qputenv("JACK_DEFAULT_SERVER", "corvella-no-such-server");
  OutputDevices devices;
  devices.Enumerate(true);
  if (devices.Count() == 1) {
    try {
      StreamPlayer player(QString{});
      ADD_FAILURE() << "a player was created without any output";
    } catch (const OutputError& e) {
      EXPECT_EQ(e.Kind, OutputErrorKind::NoDevice);
      EXPECT_EQ(e.Message, "No output device");
    }
  }
  if (had)
    qputenv("JACK_DEFAULT_SERVER", previous);
  else
    qunsetenv("JACK_DEFAULT_SERVER");
  if (devices.Count() > 1) GTEST_SKIP() << "this machine has a sound card";
}

}  // namespace

// The lead: doubles at trouble (once until it has been queued), up to
// 500 ms; shrinks by 10 % a second only after 20 s without trouble, and
// never below 100 ms.
TEST(PlayMathTest, LeadGrowsAtOnceAndShrinksSlowly) {
  AdaptiveLead lead;
  lead.Reset(0);
  EXPECT_EQ(lead.Look(10, 90.0, false), 100.0) << "a quiet look changes nothing";
  EXPECT_EQ(lead.Look(20, 26.0, false), 100.0) << "above a quarter of the lead is no trouble";
  EXPECT_EQ(lead.Look(30, 24.0, false), 200.0) << "below a quarter doubles the lead";
  EXPECT_EQ(lead.Look(34, 10.0, true), 200.0) << "no second growth before the new lead was queued";
  lead.Reached();
  EXPECT_EQ(lead.Look(40, 150.0, true), 400.0) << "a starved output doubles it";
  lead.Reached();
  EXPECT_EQ(lead.Look(50, 10.0, false), 500.0) << "never above 500 ms";
  lead.Reached();
  EXPECT_EQ(lead.Look(60, 0.0, true), 500.0);
  EXPECT_EQ(lead.Growths(), 3);
  lead.Reached();
  // Calm from 60 ms on: nothing changes for 20 s, then 10 % a second.
  EXPECT_EQ(lead.Look(60 + 20000, 400.0, false), 500.0);
  EXPECT_DOUBLE_EQ(lead.Look(60 + 21000, 400.0, false), 450.0);
  EXPECT_DOUBLE_EQ(lead.Look(60 + 21500, 400.0, false), 450.0);
  EXPECT_DOUBLE_EQ(lead.Look(60 + 23000, 400.0, false), 450.0 * 0.9 * 0.9);
  // Trouble in the middle of shrinking grows it again and restarts the wait.
  const double before = lead.Ms();
  EXPECT_DOUBLE_EQ(lead.Look(60 + 23100, 1.0, false), std::min(500.0, before * 2));
  lead.Reached();
  EXPECT_DOUBLE_EQ(lead.Look(60 + 23100 + 19999, 400.0, false), std::min(500.0, before * 2));
  // A long calm ends at the lead of a machine that keeps up, not below.
  EXPECT_EQ(lead.Look(60 + 23100 + 200000, 400.0, false), 100.0);
  EXPECT_EQ(lead.Look(60 + 23100 + 400000, 400.0, false), 100.0);
  lead.Reset(0);
  EXPECT_EQ(lead.Ms(), 100.0);
  EXPECT_EQ(lead.Growths(), 0);
}
