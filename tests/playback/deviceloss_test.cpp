// A sound server that goes away under a playing player: the player stops
// cleanly and says why, and plays again once the server is back, whether
// the server stalled or was killed and started anew.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>

#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "fixtures.h"
#include "jackharness.h"
#include "playback/streamplayer.h"

namespace corvella {}
using namespace corvella;

namespace {

constexpr int kRate = 44100;

class DeviceLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
    const QString path = Dir.file("tone.wav");
    fixtures::WriteWav(path, fixtures::Tone(440.0, 8.0, kRate, 2, 0.5f), 32, true);
    Reader = std::make_unique<ProcessedReader>();
    Reader->Open(path);
    ASSERT_TRUE(Reader->Opened);
    Dsp = std::make_unique<ProcessedSource>(*Reader);
    Player = std::make_unique<StreamPlayer>(kJackGuid);
    Player->OnPlayStatus = [this](bool action) {
      if (!action) {
        Dsp->Flush();
      }
    };
    Player->OnDeviceLost = [this](const QString& reason) { LostReasons.push_back(reason); };
    Player->OnDeviceBack = [this] { ++Backs; };
  }
  void TearDown() override {
    Player.reset();
    Dsp.reset();
    Reader.reset();
    Server.reset();
  }
  void Play() {
    Dsp->Flush();
    Player->Prepare(Dsp.get(), AudioFormat{kRate, 2}, 0, Reader->FrameCount);
    Player->Play();
  }

  fixtures::TTempDir Dir;
  std::unique_ptr<TJackServer> Server;
  std::unique_ptr<ProcessedReader> Reader;
  std::unique_ptr<ProcessedSource> Dsp;
  std::unique_ptr<StreamPlayer> Player;
  std::vector<QString> LostReasons;
  int Backs = 0;
};

// The server stops calling back (frozen) and then goes on: the watchdog
// stops playback and says why; the retry finds the device again, and the
// next PLAY is heard.
TEST_F(DeviceLossTest, AServerThatStallsIsLostAndTheNextPlayAfterItsReturnIsHeard) {
  TJackRecorder rec(2, 30.0);
  ASSERT_TRUE(rec.Ok());
  Play();
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  fixtures::Pump(500);
  ASSERT_TRUE(Player->Playing());
  Server->Signal(SIGSTOP);
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] { return !LostReasons.empty(); }))
      << "the stalled server was not noticed";
  EXPECT_FALSE(Player->Playing());
  EXPECT_TRUE(Player->DeviceLost());
  EXPECT_EQ(LostReasons.front(), "it stopped asking for sound");
  fixtures::Pump(1500);
  EXPECT_EQ(Backs, 0) << "back while the server is still frozen";
  Server->Signal(SIGCONT);
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] { return Backs > 0; })) << "the device never came back";
  EXPECT_FALSE(Player->DeviceLost());
  const int64_t before = rec.Frames();
  Play();
  ASSERT_TRUE(Player->Playing());
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return rec.Frames() > before + kRate; }));
  Player->StopAndRelease();
  rec.Stop();
  const std::vector<float> heard = rec.Samples();
  EXPECT_GE(FirstAbove(heard, 2, 0.05f, before), 0) << "nothing heard after the device came back";
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1.0f);
}

// The JACK server is killed (SIGKILL) under the playing player and a new
// one is started: the loss is noticed and said, the output ends PortAudio's
// session with the dead server and reaches the new one without a restart of
// the process, and the next PLAY is heard there. The process then ends
// without the abort PortAudio's JACK host would raise on a dead client.
TEST_F(DeviceLossTest, AKilledJackServerIsSaidAndTheNextPlayOnItsSuccessorIsHeard) {
  Play();
  fixtures::Pump(500);
  ASSERT_TRUE(Player->Playing());
  Server->Signal(SIGKILL);
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] { return !LostReasons.empty(); }))
      << "the dead server was not noticed";
  EXPECT_FALSE(Player->Playing());
  EXPECT_FALSE(LostReasons.front().isEmpty());
  EXPECT_TRUE(Player->DeviceLost());
  Server.reset();
  Server = std::make_unique<TJackServer>();
  ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
  ASSERT_TRUE(fixtures::PumpUntil(8000, [&] { return Backs > 0; }))
      << "the new server was not reached: " << Player->DeviceLostReason().toStdString();
  EXPECT_FALSE(Player->DeviceLost());

  {
    // The recorder ends before its server is killed below.
    TJackRecorder rec(2, 20.0);
    ASSERT_TRUE(rec.Ok());
    Play();
    ASSERT_TRUE(Player->Playing());
    ASSERT_TRUE(rec.ConnectPortAudio()) << "PortAudio has no ports on the new server";
    rec.Start();
    ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return rec.Frames() > kRate; }));
    Player->StopAndRelease();
    rec.Stop();
    const std::vector<float> heard = rec.Samples();
    const int64_t first = FirstAbove(heard, 2, 0.05f);
    ASSERT_GE(first, 0) << "nothing heard on the new server";
    float peak = 0;
    for (float v : heard) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
  }

  // A second loss in the same process is handled the same way.
  LostReasons.clear();
  Backs = 0;
  Play();
  fixtures::Pump(300);
  Server->Signal(SIGKILL);
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] { return !LostReasons.empty(); }));
  Server.reset();
  Server = std::make_unique<TJackServer>();
  ASSERT_TRUE(Server->Running());
  ASSERT_TRUE(fixtures::PumpUntil(8000, [&] { return Backs > 0; }))
      << Player->DeviceLostReason().toStdString();
  Play();
  EXPECT_TRUE(Player->Playing());
  fixtures::Pump(300);
  Player.reset();  // must not abort
  OutputDevices devices;
  devices.Enumerate();
  EXPECT_GE(devices.Count(), 2) << "the JACK device is listed again";
}

}  // namespace
