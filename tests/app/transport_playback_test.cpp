// PLAY, STOP, the end of data and a press during playback through the view,
// the transport and the real player on a private JACK server: the cursor
// follows the sound and returns to where playback began.
#include <gtest/gtest.h>

#include <QTest>
#include <stdexcept>

#include "app/transport.h"
#include "audio/reader.h"
#include "dsp/processingchain.h"
#include "fixtures.h"
#include "jackharness.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"

namespace {

class TransportPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
    tempopercent = 0.0f;
    View = std::make_unique<TWaveView>();
    Transport = std::make_unique<TTransport>(*View);
    ASSERT_TRUE(Transport->SetDevice(kJackGuid)) << Transport->Failure().toStdString();
    fixtures::TSignal s;
    s.rate = 44100;
    s.channels = 2;
    for (int i = 0; i < 44100 * 2; ++i) s.samples.insert(s.samples.end(), {0.2f, -0.2f});
    fixtures::WriteWav(Dir.file("input.wav"), s, 32, true);
    Reader = std::make_unique<TBufferedReader>();
    Reader->Open(Dir.file("input.wav"));
    ASSERT_TRUE(Reader->Opened);
    Dsp = std::make_unique<TensionDSP>(44100, 2);
    BindChain(*Reader, *Dsp);
    View->Reader = Reader.get();
    View->OnCursor = [this](TWaveView*, int64_t p, int64_t) { Cursors.push_back(p); };
    View->OnPlayStatus = [this](bool a) {
      Statuses.push_back(a);
      // What the main window does whenever playback stops.
      if (!a) {
        Dsp->Flush();
        Reader->Flush();
      }
    };
    View->resize(698, 250);
    View->Repaint();
  }
  void TearDown() override {
    Transport.reset();
    View.reset();
    Dsp.reset();
    Reader.reset();
    Server.reset();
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
  std::unique_ptr<TBufferedReader> Reader;
  std::unique_ptr<TensionDSP> Dsp;
  std::unique_ptr<TWaveView> View;
  std::unique_ptr<TTransport> Transport;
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
  EXPECT_FALSE(Transport->player()->Playing());
}

TEST_F(TransportPlayback, PauseHoldsTheCursorAndResumeGoesOn) {
  View->SetCursorPos(0);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 4410; }));
  View->PausePlayback();
  ASSERT_TRUE(Transport->player()->Paused());
  const int64_t held = View->CursorPos;
  fixtures::Pump(300);
  EXPECT_EQ(View->CursorPos, held);
  EXPECT_TRUE(View->Playing());  // paused still counts as playing
  View->PausePlayback();
  EXPECT_FALSE(Transport->player()->Paused());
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

TEST_F(TransportPlayback, ARefillThatFailsStopsAndIsShown) {
  View->SetCursorPos(0);
  int blocks = 0;
  auto hook = Reader->OnProcessBlock;
  Reader->OnProcessBlock = [&](void* buffer, uint32_t& bytes) {
    // Priming fills the whole buffer at once; the third refill fails.
    if (++blocks > 3) throw std::runtime_error("the processing step gave up");
    hook(buffer, bytes);
  };
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return !Messages.texts().isEmpty(); }));
  EXPECT_EQ(Messages.texts().first(), "the processing step gave up");
  EXPECT_EQ(Messages.messages().front().icon, TMsgIcon::Error);
  EXPECT_FALSE(View->Playing());
  EXPECT_EQ(View->CursorPos, 0);
}

}  // namespace
