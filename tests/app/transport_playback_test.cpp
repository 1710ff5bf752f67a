// PLAY, STOP, the end of data and a press during playback through the view,
// the transport and the real player on a private JACK server: the cursor
// follows the sound and returns to where playback began.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/speedtrainer.h"
#include "app/transport.h"
#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "fixtures.h"
#include "jackharness.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"

namespace corvella {}
using namespace corvella;

namespace {

class TransportPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
    View = std::make_unique<WaveView>();
    Player = std::make_unique<Transport>(*View);
    ASSERT_TRUE(Player->SetDevice(kJackGuid)) << Player->Failure().toStdString();
    fixtures::TSignal s;
    s.rate = 44100;
    s.channels = 2;
    for (int i = 0; i < 44100 * 2; ++i) s.samples.insert(s.samples.end(), {0.2f, -0.2f});
    fixtures::WriteWav(Dir.file("input.wav"), s, 32, true);
    Reader = std::make_unique<ProcessedReader>();
    Reader->Open(Dir.file("input.wav"));
    ASSERT_TRUE(Reader->Opened);
    Dsp = std::make_unique<ProcessedSource>(*Reader);
    Player->SetSource(Dsp.get());
    View->Reader = Reader.get();
    View->OnCursor = [this](WaveView*, int64_t p, int64_t) { Cursors.push_back(p); };
    View->OnPlayStatus = [this](bool a) {
      Statuses.push_back(a);
      // What the main window does whenever playback stops.
      if (!a) {
        Dsp->Flush();
      }
    };
    View->resize(698, 250);
    View->Repaint();
  }
  void TearDown() override {
    Player.reset();
    View.reset();
    Dsp.reset();
    Reader.reset();
    Server.reset();
  }
  // Opens a 4 s centred stereo tone at half scale as the transport's
  // source, through a fresh chain.
  void OpenCentredTone(double hz, const QString& name) {
    fixtures::TSignal s;
    s.rate = 44100;
    s.channels = 2;
    for (int i = 0; i < 44100 * 4; ++i) {
      const float v = 0.5f * float(std::sin(2 * M_PI * hz * i / 44100.0));
      s.samples.insert(s.samples.end(), {v, v});
    }
    fixtures::WriteWav(Dir.file(name), s, 32, true);
    OpenSong(name);
  }
  // Opens the file name of the test's folder as the playing song, with a
  // fresh chain for it, and shows it whole.
  void OpenSong(const QString& name) {
    Reader->Open(Dir.file(name));
    ASSERT_TRUE(Reader->Opened);
    Player->SetSource(nullptr);
    Dsp = std::make_unique<ProcessedSource>(*Reader);
    Player->SetSource(Dsp.get());
    View->InvalidateCache();
    View->ShowWholeFile();
  }
  void Play() {
    Dsp->Flush();
    Cursors.clear();
    Statuses.clear();
    View->StartPlayback();
  }

  fixtures::TMessageObserver Messages;
  fixtures::TTempDir Dir;
  std::unique_ptr<TJackServer> Server;
  std::unique_ptr<ProcessedReader> Reader;
  std::unique_ptr<ProcessedSource> Dsp;
  std::unique_ptr<WaveView> View;
  std::unique_ptr<Transport> Player;
  std::vector<int64_t> Cursors;
  std::vector<bool> Statuses;
};

TEST_F(TransportPlayback, SelectionPlaysToItsEndAndTheCursorReturns) {
  View->SetSelection(true, 8820, 8820 + 44100);  // 1 s from 0.2 s
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return !Statuses.empty() && !Statuses.back(); }));
  EXPECT_TRUE(Statuses.front());
  // The cursor moved forward inside the selection while playing ...
  int64_t furthest = 0;
  for (int64_t p : Cursors) furthest = std::max(furthest, p);
  EXPECT_GT(furthest, 8820 + 11025);
  EXPECT_LE(furthest, 8820 + 44100);
  // ... and stands at the selection's start again.
  fixtures::Pump(50);
  EXPECT_EQ(View->CursorPos, 8820);
  EXPECT_FALSE(View->Playing());
  EXPECT_TRUE(Messages.texts().isEmpty());
}

TEST_F(TransportPlayback, StopReturnsTheCursorToWherePlaybackBegan) {
  View->SetCursorPos(22050);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 22050 + 4410; }));
  EXPECT_TRUE(View->Playing());
  View->StopPlayback();
  fixtures::Pump(50);
  EXPECT_EQ(View->CursorPos, 22050);
  ASSERT_FALSE(Statuses.empty());
  EXPECT_FALSE(Statuses.back());
  EXPECT_FALSE(Player->player()->Playing());
}

TEST_F(TransportPlayback, PauseHoldsTheCursorAndResumeGoesOn) {
  View->SetCursorPos(0);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 4410; }));
  View->PausePlayback();
  ASSERT_TRUE(Player->player()->Paused());
  const int64_t held = View->CursorPos;
  fixtures::Pump(300);
  EXPECT_EQ(View->CursorPos, held);
  EXPECT_TRUE(View->Playing());  // paused still counts as playing
  View->PausePlayback();
  EXPECT_FALSE(Player->player()->Paused());
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > held + 4410; }));
}

TEST_F(TransportPlayback, APressDuringPlaybackPlaysOnFromThePress) {
  View->SetCursorPos(0);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 2205; }));
  // Column 330 of a 663-column wave area over 88200 frames.
  const int x = 330;
  QTest::mousePress(View.get(), Qt::LeftButton, {}, QPoint(x, 120));
  QTest::mouseRelease(View.get(), Qt::LeftButton, {}, QPoint(x, 120));
  const int64_t pressed = View->CursorPos;
  EXPECT_GT(pressed, 40000);
  EXPECT_TRUE(View->Playing());
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > pressed + 4410; }));
  View->StopPlayback();
  fixtures::Pump(50);
  EXPECT_EQ(View->CursorPos, pressed);
  EXPECT_TRUE(Messages.texts().isEmpty());
}

// With the loop on and no selection, playback from the cursor goes on from
// the song's start at its end, the cursor with it; turned off, it runs on to
// the end and the cursor returns to where playback began.
TEST_F(TransportPlayback, TheLoopWithoutASelectionGoesOnFromTheSongsStart) {
  const int64_t from = 66150;  // 1.5 s of 2 s
  View->SetCursorPos(from);
  Player->SetLoop(true);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return View->CursorPos > from + 4410; }));
  // After the song's end the cursor is near the song's start.
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return View->CursorPos < 22050; }));
  EXPECT_TRUE(View->Playing());
  EXPECT_GE(*std::min_element(Cursors.begin(), Cursors.end()), 0);
  Player->SetLoop(false);
  EXPECT_FALSE(Player->Loop());
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] { return !Statuses.empty() && !Statuses.back(); }));
  fixtures::Pump(50);
  EXPECT_EQ(View->CursorPos, from);
  EXPECT_FALSE(View->Playing());
  EXPECT_TRUE(Messages.texts().isEmpty());
}

TEST_F(TransportPlayback, ARefillThatFailsStopsAndIsShown) {
  View->SetCursorPos(0);
  std::atomic<int> blocks{0};
  ProcessedSource* chain = Dsp.get();
  Dsp->OnProcessBlock = [&, chain](float* buffer, int64_t frames) {
    // Priming writes the first lead in a few blocks; a refill on the
    // player's own thread fails later, during playback.
    if (++blocks > 20) throw std::runtime_error("The processing step gave up.");
    return chain->RunChain(buffer, frames);
  };
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return !Messages.texts().isEmpty(); }));
  EXPECT_EQ(Messages.texts().first(), "Playback stopped. The processing step gave up.");
  EXPECT_EQ(Messages.messages().front().icon, MessageIcon::Error);
  EXPECT_FALSE(View->Playing());
  EXPECT_EQ(View->CursorPos, 0);
}

// The volume reaches the sound card: set before PLAY it holds for the new
// buffer, changed during playback it applies at once, and the lowest
// setting is silence.
TEST_F(TransportPlayback, TheVolumeSetsTheLevelHeardAndItsLowestIsSilence) {
  ASSERT_NO_FATAL_FAILURE(OpenCentredTone(440.0, "tone.wav"));
  const double sourceRms = 0.5 / std::sqrt(2.0);

  TJackRecorder rec(2, 6.0);
  ASSERT_TRUE(rec.Ok());
  Player->SetVolume(-3000);
  EXPECT_EQ(Player->Volume(), -3000);
  // A first prepare opens the device's stream so that the recorder can be
  // connected before any audio plays; PLAY reuses that stream.
  Player->player()->Prepare(Dsp.get(), AudioFormat{44100, 2}, 0, 1);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  View->SetCursorPos(0);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 22050; }));
  fixtures::Pump(400);
  const TClock::time_point louder = TClock::now();
  Player->SetVolume(-1000);
  fixtures::Pump(700);
  const TClock::time_point muted = TClock::now();
  Player->SetVolume(StreamPlayer::kVolumeMin);
  fixtures::Pump(600);
  const TClock::time_point stopped = TClock::now();
  ASSERT_TRUE(View->Playing()) << "the song ended before the test did";
  View->StopPlayback();
  fixtures::Pump(50);
  rec.Stop();

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0) << "nothing was heard";
  // Output latency is a few device periods: leave 150 ms after each change.
  const int64_t margin = 6615;
  const auto levelDb = [&](int64_t from, int64_t to) {
    EXPECT_GT(to - from, 4410) << "too short a stretch to measure";
    return 20 * std::log10(Rms(heard, 2, 0, from, to - from) / sourceRms);
  };
  const double quiet = levelDb(first + 2205, rec.FrameAt(louder) - 2205);
  const double loud = levelDb(rec.FrameAt(louder) + margin, rec.FrameAt(muted) - 2205);
  EXPECT_NEAR(quiet, -30.0, 1.0);
  EXPECT_NEAR(loud, -10.0, 1.0);
  EXPECT_NEAR(loud - quiet, 20.0, 0.5);
  float peak = 0;
  for (int64_t i = rec.FrameAt(muted) + margin; i < rec.FrameAt(stopped); ++i)
    peak = std::max(peak, std::fabs(heard[size_t(2 * i)]));
  EXPECT_EQ(peak, 0.0f) << "muted playback was heard";
  EXPECT_TRUE(Messages.texts().isEmpty());
}

// The part focus set while playing is heard at the next refill: a centred
// tone taken down by centre reduce through the real player, then back.
TEST_F(TransportPlayback, APartFocusChangeIsHeardWhilePlaying) {
  ASSERT_NO_FATAL_FAILURE(OpenCentredTone(880.0, "centre.wav"));

  TJackRecorder rec(2, 6.0);
  ASSERT_TRUE(rec.Ok());
  Player->player()->Prepare(Dsp.get(), AudioFormat{44100, 2}, 0, 1);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  View->SetCursorPos(0);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 22050; }));
  fixtures::Pump(300);
  const TClock::time_point reduced = TClock::now();
  Dsp->SetFocus({FocusSettings::Mode::CentreReduce});
  fixtures::Pump(700);
  const TClock::time_point back = TClock::now();
  Dsp->SetFocus({});
  fixtures::Pump(500);
  const TClock::time_point stopped = TClock::now();
  ASSERT_TRUE(View->Playing()) << "the song ended before the test did";
  View->StopPlayback();
  fixtures::Pump(50);
  rec.Stop();

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0) << "nothing was heard";
  const int64_t margin = 6615;  // 150 ms for the output latency
  const int64_t atReduce = rec.FrameAt(reduced), atBack = rec.FrameAt(back), atStop = rec.FrameAt(stopped);
  const double full = Rms(heard, 2, 0, first + 2205, atReduce - first - 2205);
  ASSERT_GT(full, 0.01);
  const auto db = [&](int64_t from, int64_t to, int c) { return 20 * std::log10(Rms(heard, 2, c, from, to - from) / full); };
  const double during = std::max(db(atReduce + margin, atBack - 441, 0), db(atReduce + margin, atBack - 441, 1));
  const double after = db(atBack + margin, atStop - 441, 0);
  // When the reduction was first heard: the first 10 ms window 30 dB down.
  int64_t heardAt = -1;
  for (int64_t i = atReduce; i + 441 < atBack; i += 441)
    if (20 * std::log10(Rms(heard, 2, 0, i, 441) / full) < -30) {
      heardAt = i;
      break;
    }
  std::printf("part focus through the player: centred tone %.1f dB while reduced, %.2f dB after; heard %.0f ms "
              "after the change\n",
              during, after, heardAt < 0 ? -1.0 : (heardAt - atReduce) * 1000.0 / 44100.0);
  EXPECT_LT(during, -35.0);
  EXPECT_NEAR(after, 0.0, 0.5);
  ASSERT_GE(heardAt, 0);
  // The volume test above leaves 150 ms for the output latency; twice that
  // here keeps a loaded machine from failing a change that was heard.
  EXPECT_LT(heardAt - atReduce, 2 * margin) << "heard later than the output latency";
  EXPECT_TRUE(Messages.texts().isEmpty());
}

// The speed trainer on a looped click track through the real player: the
// passes are counted from the player's join reports, and the tempo heard
// in every pass (from the spacing of its clicks in the recording) is the
// plan's within 0.5 %, with no silence at any join, on a busy machine.
TEST_F(TransportPlayback, TheSpeedTrainerStepsThePassesHeardAsPlanned) {
  constexpr int64_t kRate = 44100;
  constexpr int64_t kClick = 11025;  // a click every 0.25 s of the song
  constexpr int kClicksPerPass = 8;
  fixtures::TSignal s = fixtures::Tone(220.0, 4.0, kRate, 2, 0.1f);
  for (int64_t i = 0; i < s.frames(); i += kClick)
    for (int c = 0; c < 2; ++c) s.samples[size_t(2 * i + c)] = 0.9f;
  fixtures::WriteWav(Dir.file("clicks.wav"), s, 32, true);
  ASSERT_NO_FATAL_FAILURE(OpenSong("clicks.wav"));

  // The window's part: the trainer moves the tempo the chain plays.
  QWidget window;
  const TrainerPlan plan{-20, 5, 2, 0};
  bool playing = false;
  SpeedTrainer trainer(window, {[&](double percent) {
                                  Dsp->SetTempo(float(12 * std::log2(1 + percent / 100)), float(percent));
                                },
                                [&] { return playing; }, [&] { return Player->Loop(); },
                                [](const QString&) {}, {}, {}});
  trainer.SetPlan(plan);
  std::vector<int64_t> passes;
  Player->OnPass = [&](int64_t pass) {
    passes.push_back(pass);
    trainer.PassHeard(pass);
  };

  TJackRecorder rec(2, 40.0);
  ASSERT_TRUE(rec.Ok());
  Player->player()->Prepare(Dsp.get(), AudioFormat{44100, 2}, 0, 1);
  ASSERT_TRUE(rec.ConnectPortAudio());
  TCpuLoad load;
  trainer.SetOn(true);
  ASSERT_NEAR(Dsp->TempoPercent(), -20.0, 1e-3);
  const int64_t start = 3 * kClick;  // the loop: 8 clicks, 2 s of the song
  View->SetSelection(true, start, start + kClicksPerPass * kClick);
  Player->SetLoop(true);
  rec.Start();
  Play();
  playing = true;
  // Plan -20, -20, -15, -15, -10, -10, -5, -5, 0: nine passes and a bit.
  constexpr int kPasses = 9;
  double heardSeconds = 0;
  for (int p = 1; p <= kPasses; ++p) heardSeconds += 2.0 / (1 + TrainerTempoAt(plan, p) / 100);
  // A stop before the end is told apart: the device said away, or the
  // player's own stop.
  QStringList notes;
  Player->OnStatusNote = [&](const QString& text) { notes << text; };
  ASSERT_TRUE(fixtures::PumpUntil(90000, [&] {
    return !View->Playing() || rec.Frames() > int64_t((heardSeconds + 0.6) * kRate);
  }));
  EXPECT_TRUE(View->Playing()) << "stopped after " << passes.size() << " passes; notes: "
                               << notes.join(" | ").toStdString() << "; server xruns " << rec.ServerXruns();
  View->StopPlayback();
  fixtures::Pump(50);
  rec.Stop();
  std::printf("speed trainer: %s; the trainer counted %lld passes\n", load.Describe().toUtf8().constData(),
              (long long)trainer.Pass());
  load.Stop();
  EXPECT_GE(trainer.Pass(), kPasses);
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(passes.front(), 1);
  for (size_t k = 1; k < passes.size(); ++k) EXPECT_EQ(passes[k], passes[k - 1] + 1) << "a join not reported";

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  ASSERT_GE(first, 0) << "nothing was heard";
  std::vector<int64_t> clicks;
  for (int64_t i = first; i < int64_t(heard.size() / 2); ++i)
    if (std::fabs(heard[size_t(2 * i)]) > 0.12f) {
      clicks.push_back(i);
      i += kClick / 2;
    }
  ASSERT_GE(clicks.size(), size_t(kPasses * kClicksPerPass)) << "too few clicks heard";
  // Each pass's tempo from its clicks 2 to 7: the first quarter-second of a
  // pass may still be at the tempo queued before the join was heard.
  for (int p = 1; p <= kPasses; ++p) {
    const size_t a = size_t((p - 1) * kClicksPerPass + 2), b = size_t((p - 1) * kClicksPerPass + 7);
    const double span = double(clicks[b] - clicks[a]);
    const double percent = 100.0 * (double(5 * kClick) / span - 1);
    const double planned = TrainerTempoAt(plan, p);
    std::printf("  pass %d: planned %+.1f %%, heard %+.2f %%\n", p, planned, percent);
    EXPECT_NEAR((1 + percent / 100) / (1 + planned / 100), 1.0, 0.005) << "pass " << p;
  }
  // The tone goes on through every join and every step: no silence over 2 ms.
  const TGap gap = LongestSilence(heard, 2, first, clicks.back());
  EXPECT_LE(gap.length, kRate / 500) << "a gap at frame " << gap.start;
  EXPECT_TRUE(Messages.texts().isEmpty());
}

}  // namespace
