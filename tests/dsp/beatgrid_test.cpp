// The beat grid from the analysis pass over real files: a metronome of
// known tempo and accents, at the analysers' rate and at another one, and a
// rendered song with a drum kit. Beats must land on the ticks within a
// millisecond, and bars start where the accents are.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/songreader.h"
#include "dsp/analysispass.h"
#include "dsp/beatgrid.h"
#include "bpmpieces.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

BeatGrid Analyse(const QString& path, float* bpm = nullptr) {
  SongReader reader;
  reader.Open(path);
  EXPECT_TRUE(reader.Opened) << path.toStdString();
  std::atomic<bool> stop{false};
  BeatGrid grid;
  const float measured = RunAnalysisPass(reader, stop, {}, nullptr, &grid);
  if (bpm) *bpm = measured;
  return grid;
}

// Distance in frames from frame to the nearest of the sorted points.
int64_t Distance(const std::vector<int64_t>& points, int64_t frame) {
  const auto it = std::lower_bound(points.begin(), points.end(), frame);
  int64_t d = INT64_MAX;
  if (it != points.end()) d = *it - frame;
  if (it != points.begin()) d = std::min(d, frame - *(it - 1));
  return d;
}

}  // namespace

TEST(BeatGridPass, MetronomeBeatsLandOnTheTicksAndBarsOnTheAccents) {
  struct TCase { double bpm; int rate; double first; int beatsPerBar; };
  // Tempos whose beats fall between the tracker's steps, a first tick off
  // the step grid, a rate the analysers convert from, and bars of 3.
  for (const TCase c : {TCase{120, 44100, 0.3137, 4}, TCase{97, 48000, 1.2071, 4}, TCase{136, 44100, 0.05, 3}}) {
    SCOPED_TRACE(testing::Message() << c.bpm << " BPM at " << c.rate << " Hz, bars of " << c.beatsPerBar);
    fixtures::TTempDir dir;
    const fixtures::TMetronome m = fixtures::Metronome(c.bpm, 24.0, c.first, c.beatsPerBar, c.rate);
    fixtures::WriteWav(dir.file("tick.wav"), m.signal, 16);
    float bpm = 0;
    const BeatGrid grid = Analyse(dir.file("tick.wav"), &bpm);
    EXPECT_NEAR(bpm, c.bpm, 0.01 * c.bpm);
    ASSERT_TRUE(grid.Valid());
    EXPECT_EQ(grid.rate, c.rate);
    const int64_t ms = c.rate / 1000;
    // Every beat of the grid sits on a tick ...
    for (int64_t b : grid.beats) EXPECT_LE(Distance(m.frames, b), ms) << "beat at frame " << b;
    // ... and (past the first second, where the tracker settles) every
    // tick has its beat.
    size_t covered = 0, ticks = 0;
    for (int64_t f : m.frames) {
      if (f < c.rate) continue;
      ++ticks;
      covered += Distance(grid.beats, f) <= ms;
    }
    EXPECT_GE(covered, ticks - 1) << covered << " of " << ticks << " ticks have a beat";
    // Bars start on the accented ticks only, in bars of the metronome's length.
    for (size_t i = 0; i < grid.beats.size(); ++i) {
      const auto tick = std::lower_bound(m.frames.begin(), m.frames.end(), grid.beats[i] - ms);
      ASSERT_NE(tick, m.frames.end());
      EXPECT_EQ(grid.BarStart(i, c.beatsPerBar), bool(m.accented[size_t(tick - m.frames.begin())]))
          << "beat " << i << " at frame " << grid.beats[i];
    }
  }
}

TEST(BeatGridPass, DrumKitSongBeatsLandOnTheKickAndSnare) {
  // Rock at 118 BPM: kick on 1 and 3, snare on 2 and 4, hi-hat eighths,
  // bass and guitar. The beats of the written score sound at n * 60 / 118 s.
  const bpmpieces::TPiece piece{"rock-118", bpmpieces::TStyle::Rock, 118};
  fixtures::TTempDir dir;
  bpmpieces::Render(piece, 30.0, dir.file("rock.mid"), dir.file("rock.wav"));
  float bpm = 0;
  const BeatGrid grid = Analyse(dir.file("rock.wav"), &bpm);
  EXPECT_NEAR(bpm, 118, 1.0);
  ASSERT_TRUE(grid.Valid());
  const double period = 44100 * 60.0 / 118;
  std::vector<int64_t> written;
  for (int n = 0; n * period < 30 * 44100; ++n) written.push_back(std::llround(n * period));
  // The score's notes are humanised by up to 6 ticks of 480 a beat (6.4 ms)
  // and the drum samples take a moment to sound: nine beats in ten lie
  // within 12 ms of the written beat, none further than a sixteenth away.
  // (The tracker may carry beats on into the instruments' ringing after the
  // score's end; those are not compared.)
  std::vector<int64_t> errors;
  for (int64_t b : grid.beats)
    if (b <= written.back() + period / 2) errors.push_back(Distance(written, b));
  ASSERT_FALSE(errors.empty());
  std::sort(errors.begin(), errors.end());
  const double ms = 44100 / 1000.0;
  EXPECT_LE(errors[errors.size() * 9 / 10] / ms, 12.0);
  EXPECT_LE(errors.back() / ms, period / 4 / ms);
  EXPECT_GE(grid.beats.size(), written.size() * 9 / 10);
  // Bars of 4 begin on a written bar's first beat or, as the kick sounds on
  // 1 and 3 alike, on its third: a bar start is on an odd beat (a snare) never.
  for (size_t i = 0; i < grid.beats.size(); ++i) {
    if (!grid.BarStart(i, 4)) continue;
    const long n = std::lround(double(grid.beats[i]) / period);
    EXPECT_EQ(n % 2, 0) << "bar starts on written beat " << n;
  }
}

TEST(BeatGridMath, NearestNextAndBars) {
  BeatGrid g;
  g.rate = 1000;
  g.beats = {100, 600, 1100, 1600, 2100, 2600, 3100, 3600, 4100};
  g.firstStrong = 1;  // no low-band strengths: bars of 4 start at 600, 2600, 4600 (extended)
  EXPECT_EQ(g.Nearest(0), 100);
  EXPECT_EQ(g.Nearest(349), 100);
  EXPECT_EQ(g.Nearest(351), 600);
  EXPECT_EQ(g.Nearest(99999), 4100);
  EXPECT_EQ(g.Next(600, 1), 1100);
  EXPECT_EQ(g.Next(600, -1), 100);
  EXPECT_EQ(g.Next(50, -1), 50);
  EXPECT_EQ(g.BeatLength(), 500);
  struct TCase { int64_t at; int perBar; int bars; int64_t start, end; };
  const TCase cases[] = {
      {1000, 4, 1, 600, 2600},  {2600, 4, 1, 2600, 4600}, {2599, 4, 2, 600, 4600},
      {50, 4, 1, 0, 600},       {4300, 4, 1, 2600, 4600}, {1200, 3, 1, 600, 2100},
      {5000, 4, 8, 4600, 6000},  // past the last beat: bars go on at the beat length, up to the song's end
  };
  for (const TCase& c : cases) {
    int64_t s = -1, e = -1;
    ASSERT_TRUE(g.BarsAt(c.at, c.perBar, c.bars, 6000, s, e)) << c.at;
    EXPECT_EQ(s, c.start) << c.at << " in bars of " << c.perBar;
    EXPECT_EQ(e, c.end) << c.at << " in bars of " << c.perBar;
  }
  EXPECT_TRUE(g.BarStart(1, 4));
  EXPECT_TRUE(g.BarStart(5, 4));
  EXPECT_FALSE(g.BarStart(0, 4));
  // A phase of clearly stronger low-band onsets is the downbeat, for the
  // bar length asked; phases that do not stand out leave firstStrong.
  g.lows = {1, 1, 1, 3, 1, 1, 1, 3, 1};
  EXPECT_EQ(g.FirstDownbeat(4), 3);
  EXPECT_EQ(g.FirstDownbeat(3), 1);
  g.lows = {1, 1, 3, 1, 1, 3, 1, 1, 3};
  EXPECT_EQ(g.FirstDownbeat(3), 2);
  // Kicks on 1 and 3: the first strong beat of the kick phase.
  g.lows = {1, 3, 1, 3, 1, 3, 1, 3, 1};
  g.firstStrong = 2;
  EXPECT_EQ(g.FirstDownbeat(4), 3);
  BeatGrid empty;
  int64_t s = 0, e = 0;
  EXPECT_FALSE(empty.BarsAt(100, 4, 1, 6000, s, e));
  EXPECT_EQ(empty.Nearest(123), 123);
}
