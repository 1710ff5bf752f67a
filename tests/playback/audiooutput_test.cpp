// The output layer on a real output path: PortAudio's JACK device on a
// private dummy-driver server, with what it plays recorded by a client of
// the test's own.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "fixtures.h"
#include "jackharness.h"
#include "playback/audiooutput.h"

namespace corvella {}
using namespace corvella;

namespace {

constexpr int kRate = 44100;

// Writes frames of noise whose first frame is loud into the ring, then
// silence behind it as the player writes while it drains (a callback plays
// only whole periods); returns the noise written.
std::vector<float> WriteNoise(FrameRing& ring, uint32_t frames, uint32_t seed = 7) {
  std::vector<float> song(size_t(frames) * size_t(ring.Channels()));
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (float& v : song) v = d(gen);
  for (int c = 0; c < ring.Channels(); ++c) song[size_t(c)] = 0.5f;
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = 0;
    float* at = ring.WriteSpan(frames - done, &n);
    if (n == 0) break;
    std::copy(song.begin() + done * ring.Channels(), song.begin() + (done + n) * ring.Channels(),
              at);
    ring.Commit(n);
    done += n;
  }
  song.resize(size_t(done) * size_t(ring.Channels()));
  for (uint32_t tail = 0; tail < 4096;) {
    uint32_t n = 0;
    float* at = ring.WriteSpan(4096 - tail, &n);
    if (n == 0) break;
    std::fill(at, at + size_t(n) * size_t(ring.Channels()), 0.0f);
    ring.Commit(n);
    tail += n;
  }
  return song;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
  }
  void TearDown() override {
    Output.reset();
    Server.reset();
  }
  std::unique_ptr<TJackServer> Server;
  std::unique_ptr<AudioOutput> Output;
};

TEST_F(OutputTest, ListsTheJackOutputWithAStableIdentifier) {
  OutputDevices devices;
  devices.Enumerate();
  ASSERT_GE(devices.Count(), 2);
  EXPECT_TRUE(devices.GetItem(0).Id.isEmpty());
  EXPECT_EQ(devices.GetItem(0).Name, "System default");
  const int found = devices.IndexOf(kJackGuid);
  ASSERT_GT(found, 0);
  EXPECT_EQ(devices.GetItem(found).Name, "system");
  EXPECT_EQ(devices.GetItem(found).HostApi, "JACK Audio Connection Kit");
  EXPECT_FALSE(devices.GetItem(found).Alias);

  OutputDevices again;
  again.Enumerate();
  ASSERT_EQ(again.Count(), devices.Count());
  for (int i = 0; i < devices.Count(); ++i) EXPECT_EQ(again.GetItem(i).Id, devices.GetItem(i).Id);

  EXPECT_NO_THROW({ AudioOutput byId(kJackGuid); });
  EXPECT_NO_THROW({ AudioOutput byDefault(QString{}); });
}

// The ring is heard sample for sample at the gain set, a pause holds it,
// and it goes on from the same frame; the latency the server granted is
// reported.
TEST_F(OutputTest, PlaysTheRingAtItsGainAndAPauseHoldsIt) {
  Output = std::make_unique<AudioOutput>(kJackGuid);
  Output->SetGainDb(-10.0);
  RingPlayback& p = Output->Prepare(kRate, 2, 2 * kRate);
  EXPECT_EQ(Output->StreamRate(), kRate);
  EXPECT_EQ(Output->StreamChannels(), 2);
  // What the server granted (the dummy driver counts no latency beyond its
  // period, which PortAudio does not count).
  EXPECT_GE(Output->GrantedLatency(), 0.0);
  EXPECT_LT(Output->GrantedLatency(), 0.2);
  const std::vector<float> song = WriteNoise(p.Ring, kRate);  // 1 s
  TJackRecorder rec(2, 4.0);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  Output->Start();
  fixtures::Pump(400);
  Output->Pause(true);
  const uint64_t held = p.Ring.Read();
  fixtures::Pump(300);
  EXPECT_EQ(p.Ring.Read(), held) << "the ring moved while paused";
  Output->Pause(false);
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return p.Ring.Read() >= uint64_t(kRate); }));
  // The period that took the last frames ended short; none before it did.
  EXPECT_LE(p.Starved.load(), 1);
  fixtures::Pump(100);
  Output->Stop();
  rec.Stop();

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-6f);
  ASSERT_GE(first, 0) << "nothing was heard";
  const float gain = float(std::pow(10.0, -10.0 / 20.0));
  // The song with one silent stretch (the pause) inside it.
  int64_t songFrame = 0, gaps = 0, mismatches = 0;
  for (int64_t i = first; i < int64_t(heard.size()) / 2 && songFrame < kRate; ++i) {
    if (heard[size_t(2 * i)] == 0.0f && heard[size_t(2 * i + 1)] == 0.0f) {
      if (i > first && heard[size_t(2 * i - 2)] != 0.0f) ++gaps;
      continue;
    }
    for (int c = 0; c < 2; ++c)
      if (std::fabs(heard[size_t(2 * i + c)] - song[size_t(2 * songFrame + c)] * gain) > 1e-6f)
        ++mismatches;
    ++songFrame;
  }
  EXPECT_EQ(songFrame, kRate) << "not all of the song was heard";
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(gaps, 1) << "silence other than the pause";
}

// Fifty PLAYs on a stream opened and started anew each time: the first
// callback plays silence or the song, never what PortAudio's buffers held
// before (values far above full scale were heard that way).
TEST_F(OutputTest, EveryFirstCallbackIsSilenceOrTheSong) {
  Output = std::make_unique<AudioOutput>(kJackGuid);
  Output->SetRestPolicy(AudioOutput::RestMode::Close);
  Output->SetGainDb(0.0);
  int bad = 0, heardSong = 0;
  for (int play = 0; play < 50; ++play) {
    SCOPED_TRACE(play);
    RingPlayback& p = Output->Prepare(kRate, 2, kRate / 2);
    const std::vector<float> song = WriteNoise(p.Ring, kRate / 10, uint32_t(play + 1));
    TJackRecorder rec(2, 1.0);
    ASSERT_TRUE(rec.ConnectPortAudio());
    rec.Start();
    Output->Start();
    ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return p.Ring.Read() >= uint64_t(kRate / 10); }));
    fixtures::Pump(30);
    Output->Stop();
    rec.Stop();
    const std::vector<float> heard = rec.Samples();
    float peak = 0;
    for (float v : heard) peak = std::max(peak, std::fabs(v));
    if (peak > 1.0f) ++bad;
    // After any leading silence, exactly the song from its first frame.
    const int64_t first = FirstAbove(heard, 2, 0.0f);
    if (first < 0) continue;
    bool same = true;
    for (int64_t i = 0; i < kRate / 10 && (first + i) * 2 + 1 < int64_t(heard.size()); ++i)
      for (int c = 0; c < 2; ++c)
        if (heard[size_t((first + i) * 2 + c)] != song[size_t(i * 2 + c)]) same = false;
    if (same) ++heardSong;
    EXPECT_TRUE(same) << "the first sound was not the song's first frame";
  }
  EXPECT_EQ(bad, 0) << "openings with a sample above full scale";
  EXPECT_EQ(heardSong, 50);
  EXPECT_EQ(Output->StreamsOpened(), 50);
}

// At rest the stream stops calling back: with the closing policy (ALSA's)
// it is closed and nothing runs; on JACK by default it keeps running so
// that the ports keep their connections.
TEST_F(OutputTest, AtRestTheStreamIsClosedOrKeptAsItsHostWants) {
  Output = std::make_unique<AudioOutput>(kJackGuid);
  EXPECT_EQ(Output->RestPolicy(), AudioOutput::RestMode::KeepRunning);
  Output->SetRestPolicy(AudioOutput::RestMode::Close);
  RingPlayback& p = Output->Prepare(kRate, 1, kRate);
  WriteNoise(p.Ring, kRate / 5);
  Output->Start();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return p.Ring.Read() > 0; }));
  EXPECT_TRUE(Output->StreamRunning());
  Output->Stop();
  EXPECT_FALSE(Output->StreamRunning());
  const int64_t calls = Output->CallbackCount();
  fixtures::Pump(300);
  EXPECT_EQ(Output->CallbackCount(), calls) << "the stream called back at rest";
  TJackRecorder probe(1, 0.1);
  EXPECT_TRUE(probe.PortsOf("^PortAudio:out_").isEmpty()) << "the closed stream left its ports";
  // The next play opens it again and is heard.
  RingPlayback& again = Output->Prepare(kRate, 1, kRate);
  WriteNoise(again.Ring, kRate / 5);
  Output->Start();
  ASSERT_TRUE(fixtures::PumpUntil(3000, [&] { return again.Ring.Read() >= uint64_t(kRate / 5); }));
  EXPECT_EQ(Output->StreamsOpened(), 2);
  Output->Stop();

  // JACK's own policy: the same stream, running, across plays.
  Output->SetRestPolicy(AudioOutput::RestMode::KeepRunning);
  Output->Prepare(kRate, 1, kRate);
  Output->Start();
  Output->Stop();
  EXPECT_TRUE(Output->StreamRunning());
  Output->Prepare(kRate, 1, kRate);
  EXPECT_EQ(Output->StreamsOpened(), 3);
}

}  // namespace

// A ring at another rate than the device's, starved: the rate conversion
// never reaches into ring memory that was not written. A loud lap is
// played up to its last whole period, then 100 ms of silence is written
// where the output waits: the rest of the lap follows, the lap is heard
// once in all, and after it the output is silent, while starved too.
TEST(StarvedOutputTest, AConvertedRingNeverPlaysWhatWasNotWritten) {
  TJackServer server(48000);
  ASSERT_TRUE(server.Running()) << server.Error().toStdString();
  AudioOutput output(kJackGuid);
  output.SetGainDb(0.0);
  RingPlayback& p = output.Prepare(kRate, 2, 16 * 2205);
  ASSERT_EQ(output.StreamRate(), 48000);
  const auto write = [&](float value, uint32_t frames) {
    uint32_t done = 0;
    while (done < frames) {
      uint32_t n = 0;
      float* at = p.Ring.WriteSpan(frames - done, &n);
      ASSERT_GT(n, 0u);
      std::fill(at, at + size_t(n) * 2, value);
      p.Ring.Commit(n);
      done += n;
    }
  };
  const uint32_t lap = 16 * 2205 - FrameRing::kHistory;
  write(0.9f, lap);
  TJackRecorder rec(2, 3.0);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  output.Start();
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return p.Starved.load() > 2; }));
  const int64_t starvedBefore = p.Starved.load();
  write(0.0f, 4410);  // 100 ms
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return p.Starved.load() > starvedBefore + 3; }));
  fixtures::Pump(100);
  rec.Stop();
  output.Stop();
  const std::vector<float> heard = rec.Samples();
  const int64_t lapStart = FirstAbove(heard, 2, 0.5f);
  ASSERT_GE(lapStart, 0) << "the loud lap was not heard";
  int64_t lapEnd = lapStart, loud = 0;
  for (int64_t i = lapStart; i < int64_t(heard.size()) / 2; ++i)
    if (std::fabs(heard[size_t(2 * i)]) > 0.5f) {
      ++loud;
      lapEnd = i;
    }
  EXPECT_NEAR(double(loud), lap * 48000.0 / kRate, 64.0) << "the lap was not played once";
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1.0f);
  // The lap's last frames wait for the frames after them (the kernel looks
  // ahead), so they fade out once the silence is written; after that,
  // silence only.
  int64_t resumed = -1;
  for (int64_t i = lapEnd + 1; i < int64_t(heard.size()) / 2; ++i)
    if (heard[size_t(2 * i)] == 0.0f && heard[size_t(2 * i + 1)] == 0.0f) {
      resumed = FirstAbove(heard, 2, 0.0f, i);
      break;
    }
  const int64_t from = resumed >= 0 ? resumed + 40 : lapEnd + 40;
  const int64_t loudAfter = FirstAbove(heard, 2, 1e-6f, from);
  EXPECT_EQ(loudAfter, -1) << "sound from memory not written, " << (loudAfter - from)
                           << " frames after the join";
}
