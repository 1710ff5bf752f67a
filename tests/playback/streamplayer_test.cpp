// The player on the real output path: a generated file decoded by the
// reader, processed by the tension chain, played by the player through
// PortAudio's JACK device on a private dummy server and recorded there.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <atomic>
#include <cmath>
#include <thread>

#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "fixtures.h"
#include "jackharness.h"
#include "playback/streamplayer.h"

namespace corvella {}
using namespace corvella;

namespace {

constexpr int kRate = 44100;
constexpr int64_t kSegmentFrames = 2205;
const double kGain = std::pow(10.0, -1000 / 2000.0);  // the player's -10 dB

struct TStamped {
  TClock::time_point at;
  int64_t value;
  int64_t late = 0;  // frames the cursor was past its segment's end when reported
};

// A sine sweeping linearly from f0 to f1 Hz: its frequency tells which
// source moment is heard, whatever the tempo.
fixtures::TSignal Sweep(double seconds, double f0, double f1, float amp = 0.5f) {
  fixtures::TSignal s{kRate, 2, {}};
  const int64_t n = std::llround(seconds * kRate);
  s.samples.resize(size_t(n * 2));
  const double k = (f1 - f0) / seconds;
  for (int64_t i = 0; i < n; ++i) {
    const double t = double(i) / kRate;
    const float v = amp * float(std::sin(2 * M_PI * (f0 * t + 0.5 * k * t * t)));
    s.samples[size_t(2 * i)] = s.samples[size_t(2 * i + 1)] = v;
  }
  return s;
}

// Frequency of channel 0 around frame at, from the first and last zero
// crossing (linearly interpolated) in a window of the given length.
double FrequencyAt(const std::vector<float>& s, int64_t at, int64_t window) {
  const int64_t from = std::max<int64_t>(1, at - window / 2);
  const int64_t to = std::min<int64_t>(int64_t(s.size()) / 2, at + window / 2);
  double first = -1, last = -1;
  int crossings = 0;
  for (int64_t i = from; i < to; ++i) {
    const float a = s[size_t(2 * (i - 1))], b = s[size_t(2 * i)];
    if ((a < 0) != (b < 0)) {
      const double x = double(i - 1) + double(a) / double(a - b);
      if (first < 0) first = x;
      last = x;
      ++crossings;
    }
  }
  if (crossings < 3) return 0;
  return (crossings - 1) / 2.0 / ((last - first) / kRate);
}

class PlayerTest : public ::testing::Test {
 protected:
  // The rate the JACK server (the sound card) runs at, and how it keeps time.
  virtual int DeviceRate() const { return kRate; }
  virtual TJackClock Clock() const { return TJackClock::Forgiving; }
  void SetUp() override {
    Server = std::make_unique<TJackServer>(DeviceRate(), 1024, Clock());
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
    Reader = std::make_unique<ProcessedReader>();
    Player = std::make_unique<StreamPlayer>(kJackGuid);
    Player->OnPlay = [this](int64_t index) {
      // The n-th report belongs to the end of the n-th segment; how far the
      // cursor has gone beyond it tells how late the report is.
      int64_t late = 0;
      if (RingPlayback* b = Player->Playback()) {
        const int64_t played = int64_t(b->Ring.Read());
        late = played - int64_t(Reports.size() + 1) * Player->SegmentFrames;
      }
      Reports.push_back({TClock::now(), index, late});
    };
    Player->OnPlayStatus = [this](bool action) {
      Statuses.push_back({TClock::now(), action ? 1 : 0});
      // What the main window does whenever playback stops: reset the chain.
      if (!action && Dsp) {
        Dsp->Flush();
      }
    };
  }
  void TearDown() override {
    Player.reset();
    Dsp.reset();
    Reader.reset();
    Server.reset();
  }

  void Open(const fixtures::TSignal& s) {
    Source = s;
    const QString path = Dir.file("source.wav");
    fixtures::WriteWav(path, s, 32, true);
    Reader->Open(path);
    ASSERT_TRUE(Reader->Opened);
    ASSERT_EQ(Reader->FrameCount, s.frames());
    Dsp = std::make_unique<ProcessedSource>(*Reader);
  }

  // Prepares and starts playback of count frames from start, with the
  // recorder listening from before the first frame.
  void Start(int64_t start, int64_t count, TJackRecorder& rec) {
    Dsp->Flush();
    Player->Prepare(Dsp.get(), AudioFormat{Source.rate, Source.channels}, start, count);
    ASSERT_TRUE(rec.ConnectPortAudio());
    rec.Start();
    fixtures::Pump(60);
    Reports.clear();
    Statuses.clear();
    PlayedAt = TClock::now();
    Player->Play();
  }

  bool WaitForStop(int ms) {
    return fixtures::PumpUntil(ms, [&] {
      for (const auto& s : Statuses)
        if (s.value == 0) return true;
      return false;
    });
  }

  std::vector<int64_t> StatusValues() const {
    std::vector<int64_t> v;
    for (const auto& s : Statuses) v.push_back(s.value);
    return v;
  }

  fixtures::TTempDir Dir;
  fixtures::TSignal Source;
  std::unique_ptr<TJackServer> Server;
  std::unique_ptr<ProcessedReader> Reader;
  std::unique_ptr<ProcessedSource> Dsp;
  std::unique_ptr<StreamPlayer> Player;
  std::vector<TStamped> Reports;
  std::vector<TStamped> Statuses;
  TClock::time_point PlayedAt;
};

// How far the source frame heard at heard frame h lies from expected:
// the lag (within +-search) at which 2048 heard frames best match the source.
int64_t SourceOffset(const std::vector<float>& heard, int64_t h, const fixtures::TSignal& source,
                     int64_t expected, int64_t search, double* peak) {
  const int64_t window = 2048;
  const int64_t from = std::max<int64_t>(0, expected - search);
  const int64_t to = std::min<int64_t>(source.frames(), expected + search + window);
  if ((h + window) * 2 > int64_t(heard.size()) || to - from < window) return INT64_MAX;
  const std::vector<float> needle(heard.begin() + h * 2, heard.begin() + (h + window) * 2);
  const std::vector<float> hay(source.samples.begin() + from * 2, source.samples.begin() + to * 2);
  return BestLag(hay, needle, 2, 0, to - from - window, peak) + from - expected;
}

TEST_F(PlayerTest, PlaysTheRangeFromTheStartFrameAndStopsAtItsEnd) {
  Open(fixtures::Noise(3.0, kRate, 2, 0.4f, 11));
  const int64_t start = kRate;  // 1 s, a whole millisecond
  const int64_t count = Source.frames() - start;
  TJackRecorder rec(2, 4.0);
  ASSERT_TRUE(rec.Ok());
  Start(start, count, rec);
  EXPECT_TRUE(Player->Playing());
  ASSERT_TRUE(WaitForStop(5000)) << "playback never ended";
  const TClock::time_point stoppedAt = Statuses.back().at;
  fixtures::Pump(150);
  rec.Stop();
  EXPECT_FALSE(Player->Playing());

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  const int64_t last = LastAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0) << "nothing was heard";
  // The whole range is heard once, and it matches the source from the start frame.
  EXPECT_NEAR(double(last - first + 1), double(count), 0.01 * kRate);
  // Heard frame first + k is source frame start + k + offset, with one offset
  // throughout (nothing skipped or repeated) that is no more than the
  // processing step's fade-in at the very start.
  double peak = 0;
  const int64_t offset = SourceOffset(heard, first + 3000, Source, start + 3000, 600, &peak);
  EXPECT_LE(std::llabs(offset), 128) << "playback did not start at the start frame";
  EXPECT_GT(peak, 0.9);
  // Every stretch of 2048 frames, the end included (where the last refill
  // comes up short while the segment before it is playing).
  int64_t mismatched = 0;
  for (int64_t k = 3000; k + 2048 + 64 < count; k += 2048) {
    if (std::llabs(SourceOffset(heard, first + k, Source, start + k + offset, 4, &peak)) > 2 ||
        peak < 0.9) {
      ADD_FAILURE() << "heard frames " << k << ".." << k + 2048 << " are not the source (peak "
                    << peak << ")";
      if (++mismatched > 5) break;
    }
  }
  const double dB = 20 * std::log10(Rms(heard, 2, 0, first + 4410, 44100) /
                                    (kGain * Rms(Source.samples, 2, 0, start + 4410, 44100)));
  EXPECT_NEAR(dB, 0.0, 1.0) << "level differs from the source at -10 dB";

  // Natural end: stopped within one segment after the last real audio
  // (plus one device period for the notification), reporting false and 0.
  const int64_t stopFrame = rec.FrameAt(stoppedAt);
  EXPECT_GE(stopFrame, last - 1024);
  EXPECT_LE(stopFrame, last + kSegmentFrames + 2 * 1024);
  ASSERT_GE(Statuses.size(), 2u);
  EXPECT_EQ(Statuses.front().value, 1);
  EXPECT_EQ(Statuses.back().value, 0);
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.back().value, 0);
  // Positions before the end grow and stay within the range.
  int64_t previous = -1;
  for (size_t i = 0; i + 1 < Reports.size() && Reports[i].value != 0; ++i) {
    EXPECT_GE(Reports[i].value, previous);
    EXPECT_LE(Reports[i].value, count + kSegmentFrames);
    previous = Reports[i].value;
  }
}

TEST_F(PlayerTest, ShortAndEmptyRangesStopAfterTheirAudio) {
  Open(fixtures::Noise(1.0, kRate, 2, 0.4f, 5));
  const struct {
    const char* what;
    int64_t count;
    int64_t stopAfter;  // frames after Play when playback stops
  } cases[] = {
      // Ends inside the fourth segment: stops at the end of that segment.
      {"shorter than the buffer", 7000, 4 * kSegmentFrames},
      // Fits in the first segment: stops at the end of the second.
      {"shorter than a segment", 1000, 2 * kSegmentFrames},
      {"empty", 0, 2 * kSegmentFrames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJackRecorder rec(2, 2.0);
    ASSERT_TRUE(rec.Ok());
    Start(22050, c.count, rec);
    ASSERT_TRUE(WaitForStop(3000));
    const TClock::time_point stoppedAt = Statuses.back().at;
    fixtures::Pump(100);
    rec.Stop();
    const std::vector<float> heard = rec.Samples();
    const int64_t first = FirstAbove(heard, 2, 1e-4f);
    if (c.count == 0) {
      EXPECT_EQ(first, -1) << "an empty range played audio";
    } else {
      ASSERT_GE(first, 0);
      EXPECT_NEAR(double(LastAbove(heard, 2, 1e-4f) - first + 1), double(c.count), 64.0);
    }
    const int64_t elapsed = rec.FrameAt(stoppedAt) - rec.FrameAt(PlayedAt);
    EXPECT_GE(elapsed, c.stopAfter - 1024);
    EXPECT_LE(elapsed, c.stopAfter + 3 * 1024);
    EXPECT_EQ(Statuses.front().value, 1);
    EXPECT_EQ(Statuses.back().value, 0);
    EXPECT_EQ(Reports.back().value, 0);
    Player->StopAndRelease();
  }
}

TEST_F(PlayerTest, PauseAndResumeContinueWhereTheyStopped) {
  Open(fixtures::Noise(2.0, kRate, 2, 0.4f, 9));
  TCpuLoad load;  // a busy machine
  TJackRecorder rec(2, 4.0);
  Start(0, Source.frames(), rec);
  fixtures::Pump(700);
  // The pause in frames the server ran meanwhile (a loaded server may run
  // slower than the wall clock).
  const int64_t pausedAt = rec.Frames();
  Player->PauseResume();
  EXPECT_TRUE(Player->Paused());
  EXPECT_TRUE(Player->Playing());
  fixtures::Pump(400);
  const int64_t resumedAt = rec.Frames();
  Player->PauseResume();
  EXPECT_FALSE(Player->Paused());
  ASSERT_TRUE(WaitForStop(4000));
  fixtures::Pump(100);
  rec.Stop();
  // Only the start and the end are reported.
  std::vector<int64_t> statuses = StatusValues();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), 1);
  statuses.erase(statuses.begin());
  for (int64_t s : statuses) EXPECT_EQ(s, 0) << "a status was reported around the pause";

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0);
  // The gap: the longest run of silence inside the heard audio.
  const int64_t last = LastAbove(heard, 2, 1e-4f);
  int64_t gapStart = -1, gapLength = 0;
  int gaps = 0;  // silent runs of 32 frames or more
  for (int64_t i = first, run = 0; i < last; ++i) {
    const bool silent = std::fabs(heard[size_t(2 * i)]) <= 1e-4f && std::fabs(heard[size_t(2 * i + 1)]) <= 1e-4f;
    run = silent ? run + 1 : 0;
    if (run == 32) ++gaps;
    if (run > gapLength) {
      gapLength = run;
      gapStart = i - run + 1;
    }
  }
  const int64_t pauseFrames = resumedAt - pausedAt;
  EXPECT_NEAR(double(gapLength), double(pauseFrames), 2 * 1024.0) << "a gap beyond the pause";
  // The audio on both sides of the gap follows the source with one and the
  // same offset: nothing was repeated or skipped at the resume.
  double peak = 0;
  const int64_t offset = SourceOffset(heard, first + 3000, Source, 3000, 600, &peak);
  ASSERT_LE(std::llabs(offset), 128);
  const int64_t beforeGap = gapStart - 2048 - 100;
  EXPECT_NEAR(double(SourceOffset(heard, beforeGap, Source, beforeGap - first + offset, 600, &peak)),
              0.0, 2.0);
  const int64_t afterGap = gapStart + gapLength + 100;
  EXPECT_NEAR(double(SourceOffset(heard, afterGap, Source, afterGap - gapLength - first + offset,
                                  600, &peak)),
              0.0, 2.0)
      << "audio was repeated or skipped at the resume";
  EXPECT_GT(peak, 0.9);
  EXPECT_NEAR(double(last - first + 1 - gapLength), double(Source.frames()),
              0.01 * kRate);
}

TEST_F(PlayerTest, PositionsFollowWhatIsHeardAtAFasterTempo) {
  // 300 Hz rising 1000 Hz per second: 50 ms of source is 50 Hz.
  Open(Sweep(3.0, 300, 3300));
  const float semitones = float(12 * std::log2(1.1));
  const float r = float(std::pow(2.0, -double(semitones) / 12.0));
  Dsp->SetTempo(semitones, float((1.0f / r) * 100.0f - 100.0f));
  TJackRecorder rec(2, 4.0);
  Start(0, Source.frames(), rec);
  ASSERT_TRUE(WaitForStop(5000));
  fixtures::Pump(100);
  rec.Stop();
  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0);
  // Faster: the source plays in about 1/1.1 of its length.
  EXPECT_NEAR(double(LastAbove(heard, 2, 1e-4f) - first + 1), Source.frames() / 1.1, 0.03 * kRate);
  // Reports handed over late because this thread was busy (a loaded
  // machine) describe an earlier moment; they are counted, not checked.
  int checked = 0, late = 0;
  double worstMs = 0;
  for (const auto& report : Reports) {
    if (report.value <= 0) continue;
    if (report.late > 1536) {
      ++late;
      continue;
    }
    const int64_t at = rec.FrameAt(report.at);
    if (at - first < 4096 || at + 2048 > LastAbove(heard, 2, 1e-4f)) continue;
    const double f = FrequencyAt(heard, at, 2048);
    ASSERT_GT(f, 0);
    const double sourceSeconds = (f - 300.0) / 1000.0;
    const double errorMs = (double(report.value) / kRate - sourceSeconds) * 1000.0;
    worstMs = std::max(worstMs, std::fabs(errorMs));
    ++checked;
  }
  EXPECT_GE(checked, 10) << late << " of " << checked + late << " reports came too late to judge";
  EXPECT_LE(worstMs, 50.0) << "a reported position is more than 50 ms from the heard frame";
  RecordProperty("worst_position_error_ms", int(std::lround(worstMs)));
}

// A pitch change made during playback the way the window makes it (the
// wanted value written on the GUI thread) is heard within 150 ms: the
// recorded frequency of a steady tone crosses half-way to the new one soon
// after the moment of the change.
TEST_F(PlayerTest, APitchChangeIsHeardWithinATenthAndAHalfOfASecond) {
  Open(fixtures::Tone(440.0, 12.0, kRate, 2, 0.5f));
  TJackRecorder rec(2, 14.0);
  ASSERT_TRUE(rec.Ok());
  Start(0, Source.frames(), rec);
  // Every 700 ms the pitch goes up 5 semitones or back to 0.
  struct PendingChange {
    TClock::time_point at;
    double from, to;
  };
  std::vector<PendingChange> changes;
  fixtures::Pump(600);
  for (int i = 0; i < 12; ++i) {
    const bool up = i % 2 == 0;
    changes.push_back({TClock::now(), up ? 440.0 : 440.0 * std::pow(2.0, 5.0 / 12),
                       up ? 440.0 * std::pow(2.0, 5.0 / 12) : 440.0});
    Dsp->SetPitch(up ? 5.0f : 0.0f);
    fixtures::Pump(700);
  }
  Player->StopAndRelease();
  fixtures::Pump(100);
  rec.Stop();
  const std::vector<float> heard = rec.Samples();
  std::vector<double> latencies;
  for (const auto& c : changes) {
    const int64_t at = rec.FrameAt(c.at);
    ASSERT_GT(at, 0);
    // The first window from the change on whose frequency lies nearer the
    // new one, and stays there for the next 20 ms.
    const double middle = 0.5 * (c.from + c.to);
    const auto isNew = [&](int64_t f) {
      const double hz = FrequencyAt(heard, f, 512);
      return c.to > c.from ? hz > middle : (hz > 0 && hz < middle);
    };
    int64_t found = -1;
    for (int64_t f = at; f < at + kRate / 2; f += 32) {
      bool steady = true;
      for (int64_t k = 0; k <= 882 && steady; k += 147) steady = isNew(f + k);
      if (steady) {
        found = f;
        break;
      }
    }
    ASSERT_GE(found, 0) << "a change was not heard within 500 ms";
    latencies.push_back(double(found - at) * 1000.0 / kRate);
  }
  std::sort(latencies.begin(), latencies.end());
  std::string text;
  for (double l : latencies) text += std::to_string(int(std::lround(l))) + " ";
  RecordProperty("change_latencies_ms", text);
  std::printf("pitch change heard after (ms, sorted): %s\n", text.c_str());
  // Twelve changes: the 95th percentile is the second worst; the worst may
  // meet a busy machine.
  EXPECT_LE(latencies[latencies.size() - 2], 150.0) << text;
  EXPECT_LE(latencies.back(), 250.0) << text;
  EXPECT_EQ(Player->StarvedCount(), 0) << "the output ran dry";
}

// Playback does not wait for the GUI thread: a selection played at tempo
// +25 % while that thread is blocked for 500 ms goes on without a gap, a
// repeat or a skip (the frequency of a sweep follows the source throughout).
TEST_F(PlayerTest, ABlockedGuiThreadDoesNotInterruptTheSound) {
  // 300 Hz rising 1000 Hz per second.
  Open(Sweep(3.0, 300, 3300));
  const float semitones = float(12 * std::log2(1.25));
  Dsp->SetTempo(semitones, 25.0f);
  TJackRecorder rec(2, 5.0);
  ASSERT_TRUE(rec.Ok());
  // A selection from 0.2 s to 2.7 s.
  const int64_t start = kRate / 5, count = int64_t(2.5 * kRate);
  Start(start, count, rec);
  fixtures::Pump(400);
  const TClock::time_point blockedAt = TClock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TClock::time_point freedAt = TClock::now();
  ASSERT_TRUE(WaitForStop(6000));
  fixtures::Pump(100);
  rec.Stop();
  EXPECT_EQ(Player->StarvedCount(), 0) << "the output ran dry";

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  const int64_t last = LastAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0);
  // No silence longer than 2 ms between the first and the last sound.
  int64_t run = 0, longest = 0;
  for (int64_t i = first; i <= last; ++i) {
    const bool silent = std::fabs(heard[size_t(2 * i)]) <= 1e-4f;
    run = silent ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, kRate / 500) << "a gap in the sound";
  // The whole selection was heard, 1.25 times faster.
  EXPECT_NEAR(double(last - first + 1), count / 1.25, 0.02 * kRate);
  // Before, during and after the block, every heard moment is the source
  // moment it should be: a repeat or a skip of 20 ms would move the
  // frequency by 20 Hz.
  const int64_t blocked = rec.FrameAt(blockedAt), freed = rec.FrameAt(freedAt);
  ASSERT_GT(freed, blocked);
  int checkedInBlock = 0;
  for (int64_t h = first + 2048; h + 2048 < last; h += 441) {
    const double sourceSeconds = double(start) / kRate + 1.25 * double(h - first) / kRate;
    const double expected = 300.0 + 1000.0 * sourceSeconds;
    const double f = FrequencyAt(heard, h, 1024);
    EXPECT_NEAR(f, expected, 15.0) << "heard frame " << h - first;
    if (h >= blocked && h <= freed) ++checkedInBlock;
  }
  EXPECT_GE(checkedInBlock, 40) << "too little of the block was heard to judge";
}

// A looped selection wraps inside the stretcher's feed: a click track over a
// quiet tone, looped over 2.0 s at tempo -20 %, keeps the spacing of its
// clicks across ten loop points, with no silence at the joins; the reported
// positions wrap with the sound; turned off, playback runs on to the
// selection's end and stops.
TEST_F(PlayerTest, ALoopedSelectionKeepsItsBeatAcrossTheJoins) {
  constexpr int64_t kClick = 11025;  // a click every 0.25 s
  const int64_t start = 3 * kClick, count = 2 * kRate;  // 8 clicks, 440 cycles of the tone
  fixtures::TSignal s = fixtures::Tone(220.0, 4.0, kRate, 2, 0.1f);
  for (int64_t i = 0; i < s.frames(); i += kClick)
    for (int c = 0; c < 2; ++c) s.samples[size_t(2 * i + c)] = 0.9f;
  Open(s);
  const float semitones = float(-12 * std::log2(1.25));
  Dsp->SetTempo(semitones, -20.0f);
  Player->SetLoop(true);
  TCpuLoad load;                          // a busy machine
  const double heardLoop = count * 1.25;  // frames of one pass as heard
  TJackRecorder rec(2, 40.0);
  ASSERT_TRUE(rec.Ok());
  Start(start, count, rec);
  // Ten loop points, then half a pass more before the loop is turned off.
  // (Counted in recorded frames: a loaded machine may slow the server.)
  ASSERT_TRUE(fixtures::PumpUntil(60000, [&] { return rec.Frames() > int64_t(10.5 * heardLoop) + kRate / 10; }));
  EXPECT_FALSE(Statuses.empty() ? false : Statuses.back().value == 0) << "a looped play stopped";
  Player->SetLoop(false);
  const TClock::time_point offAt = TClock::now();
  ASSERT_TRUE(WaitForStop(int(2000 + 1000 * heardLoop / kRate)));
  fixtures::Pump(100);
  rec.Stop();
  EXPECT_EQ(Player->StarvedCount(), 0) << "the output ran dry";

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  const int64_t last = LastAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0);
  // Clicks: where the level first rises well above the tone's.
  std::vector<int64_t> clicks;
  const float threshold = 0.12f;
  for (int64_t i = first; i <= last; ++i) {
    if (std::fabs(heard[size_t(2 * i)]) > threshold) {
      clicks.push_back(i);
      i += kClick / 2;
    }
  }
  const double spacing = kClick * 1.25;
  ASSERT_GE(clicks.size(), size_t(8 * 11)) << "too few clicks heard";
  int loopPoints = 0;
  for (size_t k = 1; k < clicks.size(); ++k) {
    const double d = double(clicks[k] - clicks[k - 1]);
    EXPECT_NEAR(d, spacing, 0.005 * kRate) << "between clicks " << k - 1 << " and " << k;
    if (k % 8 == 0) ++loopPoints;  // the first click of a pass after a join
  }
  EXPECT_GE(loopPoints, 10);
  // The tone goes on through every join: no silence longer than 2 ms.
  int64_t run = 0, longest = 0;
  for (int64_t i = first; i <= last; ++i) {
    run = std::fabs(heard[size_t(2 * i)]) <= 1e-4f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, kRate / 500) << "a gap in the sound";
  // Played through: ten and a half passes, then the rest of the eleventh
  // and twelfth at most (the loop was turned off half-way).
  const double passes = double(last - first + 1) / heardLoop;
  EXPECT_GT(passes, 11.0 - 0.05);
  EXPECT_LT(passes, 12.0 + 0.05);
  // Positions stay inside the selection and wrap with the sound.
  int wraps = 0;
  int64_t previous = -1;
  for (const auto& r : Reports) {
    if (r.at > offAt) break;
    EXPECT_GE(r.value, 0);
    EXPECT_LE(r.value, count);
    if (previous >= 0 && r.value < previous - count / 2) ++wraps;
    previous = r.value;
  }
  EXPECT_GE(wraps, 10);
}

TEST_F(PlayerTest, AFailedDeviceChangeLeavesNoDeviceUntilTheNextOneWorks) {
  Open(fixtures::Noise(0.5, kRate, 2, 0.4f, 3));
  // No reader yet: stopping reports nothing.
  Player->StopAndRelease();
  EXPECT_TRUE(Statuses.empty());
  EXPECT_TRUE(Reports.empty());

  try {
    Player->SetDevice(QStringLiteral("No host/no such device"));
    FAIL() << "a missing device was opened";
  } catch (const OutputError& e) {
    EXPECT_EQ(e.Kind, OutputErrorKind::NoDevice);
  }
  EXPECT_EQ(Player->Device(), nullptr);
  try {
    Player->Prepare(Dsp.get(), Reader->Format, 0, Reader->FrameCount);
    FAIL() << "prepared without a device";
  } catch (const OutputError& e) {
    EXPECT_EQ(e.Kind, OutputErrorKind::NoDevice);
  }
  EXPECT_EQ(Player->Playback(), nullptr);
  Statuses.clear();
  Player->Play();
  EXPECT_FALSE(Player->Playing());
  EXPECT_EQ(StatusValues(), std::vector<int64_t>({0}));

  Player->SetDevice(kJackGuid);
  ASSERT_NE(Player->Device(), nullptr);
  TJackRecorder rec(2, 2.0);
  Start(0, Source.frames(), rec);
  EXPECT_TRUE(Player->Playing());
  ASSERT_TRUE(WaitForStop(3000));
  fixtures::Pump(80);
  rec.Stop();
  EXPECT_GE(FirstAbove(rec.Samples(), 2, 1e-4f), 0) << "nothing heard after the device came back";
}

// A music-like signal whose channels differ: chords, a beat and noise.
fixtures::TSignal Music(double seconds, int rate, int channels, uint32_t seed) {
  fixtures::TSignal s = fixtures::Noise(seconds, rate, channels, 0.05f, seed);
  const double chord[3] = {261.6, 329.6, 392.0};
  for (int64_t i = 0; i < s.frames(); ++i) {
    const double t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += 0.1 * std::sin(2 * M_PI * chord[k] * (1 + 0.5 * c) * t);
      const double beat = std::fmod(t + 0.1 * c, 0.5);
      v += 0.3 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 80.0 * beat);
      s.samples[size_t(i * channels + c)] += float(v);
    }
  }
  return s;
}

// Normalised correlation of channel c of a (from frame fa) with channel d
// of b (from frame fb) over n frames.
double Correlation(const std::vector<float>& a, int ca, int c, int64_t fa, const std::vector<float>& b, int cb,
                   int d, int64_t fb, int64_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = a[size_t((fa + i) * ca + c)], y = b[size_t((fb + i) * cb + d)];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

struct TRateCase {
  const char* name;
  int fileRate;
  int deviceRate;
  int channels;
};
void PrintTo(const TRateCase& c, std::ostream* os) { *os << c.name; }

class PlayerRateTest : public PlayerTest, public ::testing::WithParamInterface<TRateCase> {
 protected:
  int DeviceRate() const override { return GetParam().deviceRate; }
};

// A song is heard at its own speed and pitch whatever rate the device runs
// at, and a mono song on both speakers: the recording matches the file
// decoded at the device's rate by the command-line decoder.
TEST_P(PlayerRateTest, IsHeardAsTheSongOnBothChannelsAtAnyDeviceRate) {
  const TRateCase& c = GetParam();
  Open(Music(2.5, c.fileRate, c.channels, 21));
  TCpuLoad load;  // a busy machine
  QString reference = Dir.file("source.wav");
  if (c.fileRate != c.deviceRate) {
    reference = Dir.file("reference.wav");
    fixtures::Ffmpeg({"-i", Dir.file("source.wav"), "-ar", QString::number(c.deviceRate), "-c:a", "pcm_f32le",
                      reference});
  }
  const std::vector<float> want = fixtures::FfmpegDecode(reference);
  const int64_t wantFrames = int64_t(want.size()) / c.channels;
  TJackRecorder rec(2, 4.5);
  ASSERT_TRUE(rec.Ok());
  ASSERT_EQ(rec.Rate(), c.deviceRate);
  Start(0, Source.frames(), rec);
  ASSERT_TRUE(WaitForStop(6000)) << "playback never ended";
  fixtures::Pump(100);
  rec.Stop();
  EXPECT_EQ(Player->Device()->StreamRate(), c.deviceRate);
  EXPECT_EQ(Player->Device()->StreamChannels(), 2);

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0) << "nothing was heard";
  // As long as the song: neither faster nor slower.
  EXPECT_NEAR(double(LastAbove(heard, 2, 1e-4f) - first + 1), double(wantFrames), 0.01 * c.deviceRate);
  // Aligned on the reference, every channel is the song's channel (the one
  // channel of a mono song on both); the match covers the whole song but
  // for the processing step's fade-in.
  const int64_t skip = c.deviceRate / 10;
  const int64_t n = wantFrames - 2 * skip;
  ASSERT_GT(int64_t(heard.size()) / 2, first + skip + n + 400);
  int64_t lag = 0;
  double best = -1;
  for (int64_t l = -400; l <= 400; ++l) {
    const double r = Correlation(heard, 2, 0, first + skip + l, want, c.channels, 0, skip, 4096);
    if (r > best) {
      best = r;
      lag = l;
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const double r = Correlation(heard, 2, ch, first + skip + lag, want, c.channels, std::min(ch, c.channels - 1), skip, n);
    EXPECT_GT(r, 0.9) << "channel " << ch << " is not the song";
    RecordProperty(ch == 0 ? "correlation_left_x1000" : "correlation_right_x1000", int(std::lround(r * 1000)));
  }
  if (c.channels == 1) {
    const double l = Rms(heard, 2, 0, first + skip, n), r = Rms(heard, 2, 1, first + skip, n);
    EXPECT_NEAR(20 * std::log10(r / l), 0.0, 0.1) << "a mono song is louder on one side";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PlayerRateTest,
    ::testing::Values(TRateCase{"file_44k1_on_device_48k", 44100, 48000, 2},
                      TRateCase{"file_48k_on_device_44k1", 48000, 44100, 2},
                      TRateCase{"mono_44k1_on_device_48k", 44100, 48000, 1},
                      TRateCase{"mono_at_the_device_rate", 44100, 44100, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A PLAY after a PLAY reuses the device's stream: the sound server sees the
// same two ports, so a connection made once carries every later PLAY.
TEST_F(PlayerTest, EveryPlayGoesOutThroughTheSamePorts) {
  Open(fixtures::Noise(1.0, kRate, 2, 0.4f, 13));
  TJackRecorder rec(2, 6.0);
  ASSERT_TRUE(rec.Ok());
  Dsp->Flush();
  Player->Prepare(Dsp.get(), AudioFormat{kRate, 2}, 0, kRate / 2);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  const QStringList ports = rec.PortsOf(QStringLiteral("^PortAudio:out_"));
  EXPECT_EQ(ports.size(), 2);
  int heardPlays = 0;
  for (int play = 0; play < 5; ++play) {
    SCOPED_TRACE(play);
    if (play > 0) {
      Dsp->Flush();
      Player->Prepare(Dsp.get(), AudioFormat{kRate, 2}, 0, kRate / 2);
    }
    const int64_t before = rec.Frames();
    Statuses.clear();
    Player->Play();
    ASSERT_TRUE(WaitForStop(3000));
    fixtures::Pump(60);
    const std::vector<float> heard = rec.Samples();
    if (FirstAbove(heard, 2, 1e-4f, before) >= 0) ++heardPlays;
    Player->StopAndRelease();
  }
  rec.Stop();
  EXPECT_EQ(heardPlays, 5) << "a later PLAY did not reach the connection made at the first";
  EXPECT_EQ(rec.PortsOf(QStringLiteral("^PortAudio:out_")), ports);
  EXPECT_EQ(Player->Device()->StreamsOpened(), 1);
}

// When the refills stop for longer than the queued audio (the refill
// thread held up by a slow disk or a starved processor), the output goes
// silent until the refills come, and then the song carries on from where it
// was: the old contents of the buffer are never heard again.
TEST_F(PlayerTest, MissedRefillsGiveSilenceThenTheSongCarriesOn) {
  Open(fixtures::Noise(3.0, kRate, 2, 0.4f, 17));
  TCpuLoad load;  // a busy machine
  TJackRecorder rec(2, 6.0);
  ASSERT_TRUE(rec.Ok());
  std::atomic<bool> stall{false};
  ProcessedSource* chain = Dsp.get();
  Dsp->OnProcessBlock = [&stall, chain](float* buffer, int64_t frames) {
    // One refill is held up for longer than the whole 800 ms buffer.
    if (stall.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    return chain->RunChain(buffer, frames);
  };
  Start(0, Source.frames(), rec);
  fixtures::Pump(500);
  stall = true;
  // The starved output widened the lead at once.
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return Player->LeadMs() >= 2 * playmath::kLeadMs; }))
      << "the lead stayed at " << Player->LeadMs() << " ms";
  ASSERT_TRUE(WaitForStop(6000));
  fixtures::Pump(100);
  rec.Stop();
  EXPECT_GT(Player->Playback() ? Player->StarvedCount() : 1, 0);

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  const int64_t last = LastAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0);
  int64_t gapStart = -1, gapLength = 0;
  int gaps = 0;  // silent runs of 32 frames or more
  for (int64_t i = first, run = 0; i < last; ++i) {
    const bool silent = std::fabs(heard[size_t(2 * i)]) <= 1e-4f && std::fabs(heard[size_t(2 * i + 1)]) <= 1e-4f;
    run = silent ? run + 1 : 0;
    if (run == 32) ++gaps;
    if (run > gapLength) {
      gapLength = run;
      gapStart = i - run + 1;
    }
  }
  // About 1.3 s held up less the little queued; generous for a loaded machine.
  EXPECT_GT(gapLength, kRate / 5) << "no silence where the refills were missing";
  // One gap: the output does not come back with a fragment and fall silent
  // again while the refills catch up.
  EXPECT_EQ(gaps, 1);
  // Every stretch of audio heard is the song, before and after the gap with
  // one offset: nothing old was repeated and nothing skipped.
  double peak = 0;
  const int64_t offset = SourceOffset(heard, first + 3000, Source, 3000, 600, &peak);
  ASSERT_LE(std::llabs(offset), 128);
  int64_t mismatched = 0;
  for (int64_t h = first + 3000; h + 2048 + 64 < last; h += 2048) {
    if (h + 2048 > gapStart && h < gapStart + gapLength) continue;
    const int64_t expected = (h < gapStart ? h : h - gapLength) - first + offset;
    if (std::llabs(SourceOffset(heard, h, Source, expected, 8, &peak)) > 2 || peak < 0.9) {
      ADD_FAILURE() << "heard frames " << h - first << ".. are not the song where it left off (peak " << peak << ")";
      if (++mismatched > 5) break;
    }
  }
  EXPECT_NEAR(double(last - first + 1 - gapLength), double(Source.frames()), 0.01 * kRate);
}

// A server that keeps wall-clock time like a sound card, at 48 kHz, on a
// machine busy with three loops per processor.
class PlayerUnderLoadTest : public PlayerTest {
 protected:
  int DeviceRate() const override { return 48000; }
  TJackClock Clock() const override { return TJackClock::LikeACard; }
};

// An MP3 at tempo +25 %, pitch +3 on the busy machine: the sound goes on
// without a gap longer than 2 ms and nothing above full scale for 12 s,
// the output never ran dry, and the refill thread says how it is scheduled.
TEST_F(PlayerUnderLoadTest, AFastHighSongPlaysOnWithoutGapsOnABusyMachine) {
  if (!Server->RealtimeThreads())
    GTEST_SKIP()
        << "the JACK server got no real-time threads here, so it would drop periods itself";
  Source = Music(17.0, kRate, 2, 5);
  const QString wav = Dir.file("music.wav"), mp3 = Dir.file("music.mp3");
  fixtures::WriteWav(wav, Source, 16);
  fixtures::Ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3});
  Reader->Open(mp3);
  ASSERT_TRUE(Reader->Opened);
  Dsp = std::make_unique<ProcessedSource>(*Reader);
  Dsp->SetTempo(float(12 * std::log2(1.25)), 25.0f);
  Dsp->SetPitch(3.0f);
  const QString priority = Player->RefillPriority();
  ASSERT_FALSE(priority.isEmpty());
  RecordProperty("refill_priority", priority.toStdString());
  TCpuLoad load;
  ASSERT_EQ(load.Alive(), load.Processes());
  TJackRecorder rec(2, 20.0);
  ASSERT_TRUE(rec.Ok());
  Start(0, Reader->FrameCount, rec);
  constexpr int kSeconds = 12;
  ASSERT_TRUE(fixtures::PumpUntil(kSeconds * 1000 + 8000,
                                  [&] { return rec.Frames() >= int64_t(kSeconds) * 48000; }));
  const int64_t starved = Player->Playback() ? Player->StarvedCount() : -1;
  const int lead = Player->LeadMs();
  rec.Stop();
  EXPECT_TRUE(Player->Playing()) << "playback stopped early";
  EXPECT_EQ(load.Alive(), load.Processes()) << "the load ended before the test";
  const std::string during = load.Describe().toStdString();
  load.Stop();
  Player->StopAndRelease();

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0) << "nothing was heard";
  ASSERT_LT(first, 48000 / 2) << "the sound started late";
  const int64_t last = int64_t(heard.size()) / 2 - 1;
  const TGap longest = LongestSilence(heard, 2, first, last);
  EXPECT_EQ(CountGaps(heard, 2, first, last, 48000 / 500 + 1), 0)
      << "longest silence " << longest.length * 1000.0 / 48000 << " ms at "
      << double(longest.start) / 48000 << " s; " << during << "; refill thread at "
      << priority.toStdString();
  EXPECT_EQ(CountAbove(heard, 1.0f), 0) << "samples above full scale";
  EXPECT_EQ(starved, 0) << "the output ran dry; the lead grew to " << lead << " ms";
}

}  // namespace

// The beat click and the count-in through the real player at tempo -20 %:
// a song with a click on its left channel every 0.5 s (the grid's beats)
// and a quiet tone under it, nothing on the right, so every tick on the
// right channel is the player's. One bar of count-in ticks leads into the
// first beat at the beat length heard, and then a tick lands on every
// click of the song as heard, within a few milliseconds, never over full
// scale.
TEST_F(PlayerTest, TheBeatClickLandsOnTheGridBeatsAsHeard) {
  constexpr int64_t kBeat = kRate / 2;
  fixtures::TSignal s;
  s.rate = kRate;
  s.channels = 2;
  const int64_t frames = 6 * kRate;
  s.samples.assign(size_t(2 * frames), 0.0f);
  for (int64_t i = 0; i < frames; ++i) s.samples[size_t(2 * i)] = 0.1f * float(std::sin(2 * M_PI * 220.0 * i / kRate));
  ClickPlan plan;
  for (int64_t b = 0; b < frames; b += kBeat) {
    s.samples[size_t(2 * b)] = 0.9f;
    plan.beats.push_back(b);
    plan.barStarts.push_back(uint8_t(b / kBeat % 4 == 0));
  }
  plan.beatFrames = kBeat;
  plan.beatsPerBar = 4;
  Open(s);
  const double speed = 0.8;
  Dsp->SetTempo(float(12 * std::log2(speed)), -20.0f);
  Player->SetClickPlan(plan);
  Player->SetClick(true);
  Player->SetCountIn(true);
  const int64_t start = 2 * kBeat, count = 8 * kBeat;  // beats 2 .. 9
  TJackRecorder rec(2, 12.0);
  ASSERT_TRUE(rec.Ok());
  Start(start, count, rec);
  EXPECT_EQ(Player->CountInFrames(), 4 * std::llround(kBeat / speed));
  ASSERT_TRUE(WaitForStop(15000)) << "playback never ended";
  fixtures::Pump(100);
  rec.Stop();

  const std::vector<float> heard = rec.Samples();
  EXPECT_EQ(CountAbove(heard, 1.0f), 0);
  // The song's clicks: left minus right (the ticks are on both channels).
  // The player's ticks: where the right channel first rises over 0.03 (the
  // quietest tick, at the lowest level, peaks at about 0.046).
  std::vector<int64_t> songClicks, ticks;
  for (int64_t i = 0; i < int64_t(heard.size() / 2); ++i)
    if (std::fabs(heard[size_t(2 * i)] - heard[size_t(2 * i + 1)]) > 0.12f) {
      songClicks.push_back(i);
      i += kBeat / 4;
    }
  for (int64_t i = 0; i < int64_t(heard.size() / 2); ++i)
    if (std::fabs(heard[size_t(2 * i + 1)]) > 0.03f) {
      ticks.push_back(i);
      i += kBeat / 4;
    }
  ASSERT_EQ(songClicks.size(), 8u) << "the song's clicks heard";
  ASSERT_EQ(ticks.size(), 4u + 8u) << "one bar of count-in and a tick per beat";
  const double period = kBeat / speed;
  for (size_t k = 1; k < 4; ++k)
    EXPECT_NEAR(double(ticks[k] - ticks[k - 1]), period, 0.001 * kRate) << "count-in tick " << k;
  // The count-in leads into the first beat on the beat.
  EXPECT_NEAR(double(songClicks[0] - ticks[3]), period, 0.003 * kRate);
  double worst = 0;
  for (size_t k = 0; k < songClicks.size(); ++k) {
    const double off = double(ticks[4 + k] - songClicks[k]);
    worst = std::max(worst, std::fabs(off));
    EXPECT_NEAR(off, 0.0, 0.003 * kRate) << "beat " << k;
  }
  std::printf("beat click: worst tick %.2f ms from the song's beat as heard at -20 %%\n", worst * 1000.0 / kRate);
  // The bar's first beat has the higher tick: more zero crossings.
  const auto crossings = [&](int64_t at) {
    int n = 0;
    for (int64_t i = at + 1; i < at + kRate / 200; ++i)
      n += (heard[size_t(2 * i + 1)] > 0) != (heard[size_t(2 * i - 1)] > 0);
    return n;
  };
  EXPECT_GT(crossings(ticks[0]), crossings(ticks[1]) + 5) << "the count-in's first tick is not the bar's";
}
