// A sound server that goes away under a playing player: the player stops
// cleanly and says why, and plays again once the server is back. A JACK
// server that is killed cannot be reached again by PortAudio within the
// process; the player says so and the process ends without a crash.
//
// (Each case runs as a process of its own under CTest; the killed server
// leaves PortAudio unusable for the rest of its process, so that case
// comes last.)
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

// The JACK server is killed under the playing player and started again:
// the loss is noticed and said, PLAY says that the device is away (PortAudio
// cannot reach a new JACK server from this process), and the player and
// PortAudio are torn down without the abort PortAudio's JACK host would
// raise.
TEST_F(DeviceLossTest, AKilledJackServerIsSaidAndTheProcessEndsCleanly) {
  Play();
  fixtures::Pump(500);
  ASSERT_TRUE(Player->Playing());
  Server->Signal(SIGKILL);
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] { return !LostReasons.empty(); }))
      << "the dead server was not noticed";
  EXPECT_FALSE(Player->Playing());
  EXPECT_FALSE(LostReasons.front().isEmpty());
  Server.reset();
  Server = std::make_unique<TJackServer>();
  ASSERT_TRUE(Server->Running());
  EXPECT_FALSE(Player->Reopen());
  EXPECT_TRUE(Player->DeviceLostReason().contains("restart"))
      << Player->DeviceLostReason().toStdString();
  Player.reset();  // must not abort
  OutputDevices devices;
  devices.Enumerate();
  EXPECT_GE(devices.Count(), 1);
}

}  // namespace
