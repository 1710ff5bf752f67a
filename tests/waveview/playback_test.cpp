// PLAY, STOP and the end of data through the real player on a private JACK
// server: the cursor follows the sound and returns to where playback began.
#include <gtest/gtest.h>

#include "dsp/processingchain.h"
#include "fixtures.h"
#include "jackharness.h"
#include "view_fixture.h"

using namespace waveviewtest;

namespace {


class WaveViewPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
    tempopercent = 0.0f;
    View = std::make_unique<TWaveView>();
    View->SetDevice(kJackGuid);
    ASSERT_TRUE(View->HasPlayer());
    File = OpenSignal(Constant(44100 * 2, {0.2f, -0.2f}), false);
    Dsp = std::make_unique<TensionDSP>(44100, 2);
    BindChain(*File->reader, *Dsp);
    View->Reader = File->reader.get();
    View->OnCursor = [this](TWaveView*, int64_t p, int64_t) { Cursors.push_back(p); };
    View->OnPlayStatus = [this](bool a) {
      Statuses.push_back(a);
      // What the main window does whenever playback stops.
      if (!a) {
        Dsp->Flush();
        File->reader->Flush();
      }
    };
    View->Repaint();
  }
  void TearDown() override {
    View.reset();
    Dsp.reset();
    File.reset();
    Server.reset();
  }
  void Play() {
    Dsp->Flush();
    Cursors.clear();
    Statuses.clear();
    View->StartPlayback();
  }

  fixtures::TMessageObserver Messages;
  std::unique_ptr<TJackServer> Server;
  std::unique_ptr<TOpenFile> File;
  std::unique_ptr<TensionDSP> Dsp;
  std::unique_ptr<TWaveView> View;
  std::vector<int64_t> Cursors;
  std::vector<bool> Statuses;
};

TEST_F(WaveViewPlayback, SelectionPlaysToItsEndAndTheCursorReturns) {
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
  EXPECT_TRUE(Messages.texts().isEmpty());
}

TEST_F(WaveViewPlayback, StopReturnsTheCursorToWherePlaybackBegan) {
  View->SetCursorPos(22050);
  Play();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return View->CursorPos > 22050 + 4410; }));
  View->StopPlayback();
  fixtures::Pump(50);
  EXPECT_EQ(View->CursorPos, 22050);
  ASSERT_FALSE(Statuses.empty());
  EXPECT_FALSE(Statuses.back());
}

}  // namespace
