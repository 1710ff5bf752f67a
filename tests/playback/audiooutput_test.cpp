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

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kSegment = 2205 * 8;  // 50 ms of stereo float

TDSBufferDesc StereoDesc(uint32_t bytes,
                         uint32_t flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY) {
  TDSBufferDesc d;
  d.Flags = flags;
  d.BufferBytes = bytes;
  d.Format = MakeExtensibleFormat(kRate, 2, 32);
  return d;
}

// Fills the whole buffer with noise whose first frame is loud, and returns
// what was written.
std::vector<float> FillNoise(TDirectSoundBuffer& b, uint32_t seed = 7) {
  void *p1, *p2;
  uint32_t n1, n2;
  b.Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
  EXPECT_EQ(n1, b.BufferBytes());
  EXPECT_EQ(n2, 0u);
  std::vector<float> ring(n1 / 4);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (float& v : ring) v = d(gen);
  ring[0] = ring[1] = 0.5f;
  std::memcpy(p1, ring.data(), n1);
  b.Unlock(p1, n1, p2, n2);
  return ring;
}

struct TDelivery {
  int index;
  uint32_t cursor;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
  }
  void TearDown() override {
    Device.reset();
    Server.reset();
  }
  TDirectSoundBuffer* MakeBuffer(uint32_t bytes) {
    if (!Device) Device = std::make_unique<TDirectSound>(kJackGuid);
    TDirectSoundBuffer* b = Device->CreateSoundBuffer(StereoDesc(bytes));
    b->OnNotify = [this](TDirectSoundBuffer* sender, int index) {
      Deliveries.push_back({index, sender->GetCurrentPosition()});
    };
    return b;
  }
  std::unique_ptr<TJackServer> Server;
  std::unique_ptr<TDirectSound> Device;
  std::vector<TDelivery> Deliveries;
};

TEST_F(DeviceTest, ListsTheJackOutputWithAStableGuid) {
  TDSDevices devices;
  devices.Enumerate();
  ASSERT_GE(devices.Count(), 2);
  EXPECT_TRUE(devices.GetItem(0).DeviceGuid.isEmpty());
  int found = -1;
  for (int i = 1; i < devices.Count(); ++i) {
    EXPECT_FALSE(devices.GetItem(i).DeviceGuid.isEmpty());
    if (devices.GetItem(i).DeviceGuid == kJackGuid) found = i;
  }
  ASSERT_GT(found, 0);
  EXPECT_EQ(devices.GetItem(found).Description, "system");
  EXPECT_EQ(devices.GetItem(found).Module, "JACK Audio Connection Kit");

  TDSDevices again;
  again.Enumerate();
  ASSERT_EQ(again.Count(), devices.Count());
  for (int i = 0; i < devices.Count(); ++i)
    EXPECT_EQ(again.GetItem(i).DeviceGuid, devices.GetItem(i).DeviceGuid);

  EXPECT_NO_THROW({ TDirectSound byGuid(kJackGuid); });
  EXPECT_NO_THROW({ TDirectSound byDefault(QString{}); });
}

TEST_F(DeviceTest, PlaysTheRingInALoopAtTheVolumeAndStopsWhereItIs) {
  const uint32_t bytes = 8 * kSegment;  // 400 ms
  TDirectSoundBuffer* b = MakeBuffer(bytes);
  const std::vector<float> ring = FillNoise(*b);
  b->SetVolume(-1000);
  EXPECT_EQ(b->GetVolume(), -1000);
  TJackRecorder rec(2, 3.0);
  ASSERT_TRUE(rec.Ok());
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  fixtures::Pump(100);
  b->Play(DSBPLAY_LOOPING);
  EXPECT_TRUE(b->IsPlaying());
  fixtures::Pump(900);  // more than two loops
  b->Stop();
  EXPECT_FALSE(b->IsPlaying());
  const uint32_t cursor = b->GetCurrentPosition();
  fixtures::Pump(150);
  EXPECT_EQ(b->GetCurrentPosition(), cursor) << "the play cursor moved after Stop";
  rec.Stop();

  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-6f);
  ASSERT_GE(first, 0) << "nothing was heard";
  const int64_t ringFrames = int64_t(ring.size()) / 2;
  const int64_t played = LastAbove(heard, 2, 1e-6f) - first + 1;
  EXPECT_GT(played, 2 * ringFrames);
  EXPECT_EQ(played % ringFrames, int64_t(cursor / 8)) << "heard frames and the cursor disagree";
  const float gain = float(std::pow(10.0, -1000 / 2000.0));
  int64_t mismatches = 0;
  for (int64_t i = 0; i < played; ++i)
    for (int c = 0; c < 2; ++c) {
      const float want = ring[size_t((i % ringFrames) * 2 + c)] * gain;
      if (std::fabs(heard[size_t((first + i) * 2 + c)] - want) > 1e-6f) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
  // Silence after the stop.
  EXPECT_EQ(FirstAbove(heard, 2, 1e-6f, first + played), -1);
}

TEST_F(DeviceTest, PlayStartsAtTheCursorSetAndANonLoopingPlayEndsWithTheStopSignal) {
  TDirectSoundBuffer* b = MakeBuffer(4 * kSegment);
  const std::vector<float> ring = FillNoise(*b);
  const uint32_t offsets[] = {DSBPN_OFFSETSTOP};
  b->SetNotifications(1, offsets);
  TJackRecorder rec(2, 2.0);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  const uint32_t start = 2 * kSegment + 1003;  // rounded down to a whole frame
  b->SetCurrentPosition(start);
  EXPECT_EQ(b->GetCurrentPosition(), start - start % 8);
  b->Play(0);
  ASSERT_TRUE(fixtures::PumpUntil(2000, [&] { return !Deliveries.empty(); }));
  EXPECT_EQ(Deliveries.front().index, 0);
  EXPECT_FALSE(b->IsPlaying());
  fixtures::Pump(100);
  rec.Stop();
  const std::vector<float> heard = rec.Samples();
  const int64_t first = FirstAbove(heard, 2, 1e-6f);
  ASSERT_GE(first, 0);
  const int64_t startFrame = start / 8;
  const int64_t expectedFrames = int64_t(ring.size()) / 2 - startFrame;
  EXPECT_FLOAT_EQ(heard[size_t(first * 2)], ring[size_t(startFrame * 2)]);
  EXPECT_NEAR(double(LastAbove(heard, 2, 1e-6f) - first + 1), double(expectedFrames), 2.0);
  EXPECT_EQ(Deliveries.size(), 1u);
}

TEST_F(DeviceTest, NotificationsFollowTheCursorAndTheStop) {
  TDirectSoundBuffer* b = MakeBuffer(16 * kSegment);
  FillNoise(*b);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < 15; ++i) offsets.push_back((i + 1) * kSegment);
  offsets.push_back(16 * kSegment - 1);
  offsets.push_back(DSBPN_OFFSETSTOP);
  b->SetNotifications(int(offsets.size()), offsets.data());
  b->Play(DSBPLAY_LOOPING);
  fixtures::Pump(1100);
  b->Stop();
  fixtures::Pump(200);
  ASSERT_GE(Deliveries.size(), 18u);
  EXPECT_EQ(Deliveries.back().index, 16);
  for (size_t i = 0; i + 1 < Deliveries.size(); ++i) {
    const TDelivery& d = Deliveries[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(d.index, int(i % 16)) << "a notification was lost, repeated or out of order";
    // The cursor has just passed the position (within two JACK periods).
    const uint32_t at = (offsets[size_t(d.index)] + 1) % (16 * kSegment);
    const uint32_t since = (d.cursor + 16 * kSegment - at) % (16 * kSegment);
    EXPECT_LE(since, 6u * 1024 * 8);  // generous: the GUI thread may be slow under load
  }
}

TEST_F(DeviceTest, PendingNotificationsArriveOnceEachLowestIndexFirst) {
  TDirectSoundBuffer* b = MakeBuffer(8 * kSegment);  // 400 ms
  FillNoise(*b);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < 8; ++i) offsets.push_back(((i + 1) * kSegment) % (8 * kSegment));
  b->SetNotifications(8, offsets.data());
  b->Play(DSBPLAY_LOOPING);
  // The GUI thread is busy while the cursor passes every position, some twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(620));
  b->Stop();
  fixtures::Pump(300);
  std::vector<int> order;
  for (const auto& d : Deliveries) order.push_back(d.index);
  // The first position passed was taken before the others piled up; then
  // every pending one arrives once, lowest index first.
  EXPECT_EQ(order, std::vector<int>({0, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(DeviceTest, SettingNotificationsAgainReplacesTheFirstSet) {
  TDirectSoundBuffer* b = MakeBuffer(16 * kSegment);
  FillNoise(*b);
  const uint32_t first[] = {kSegment, 2 * kSegment, 3 * kSegment};
  b->SetNotifications(3, first);
  const uint32_t second[] = {5 * kSegment};
  b->SetNotifications(1, second);
  b->Play(DSBPLAY_LOOPING);
  fixtures::Pump(450);
  b->Stop();
  fixtures::Pump(150);
  ASSERT_EQ(Deliveries.size(), 1u);
  EXPECT_EQ(Deliveries[0].index, 0);
  EXPECT_GE(Deliveries[0].cursor, 5 * kSegment);
  EXPECT_LE(Deliveries[0].cursor, 5 * kSegment + 6 * 1024 * 8);
}

TEST_F(DeviceTest, RefusesWhatItCannotDo) {
  TDirectSoundBuffer* b = MakeBuffer(16 * kSegment);
  std::vector<uint32_t> offsets(64);
  for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = uint32_t(i * 16);
  EXPECT_NO_THROW(b->SetNotifications(63, offsets.data()));
  try {
    b->SetNotifications(64, offsets.data());
    FAIL() << "64 positions accepted";
  } catch (const ENotifySetupError& e) {
    EXPECT_EQ(e.Message, "Notification positions exceed maximum of 64");
  }
  const uint32_t outside[] = {16 * kSegment};
  try {
    b->SetNotifications(1, outside);
    FAIL();
  } catch (const EDirectSoundError& e) {
    EXPECT_EQ(e.ErrorCode, DSERR_INVALIDPARAM);
  }
  b->Play(DSBPLAY_LOOPING);
  try {
    b->SetNotifications(1, offsets.data());
    FAIL() << "notifications changed while playing";
  } catch (const EDirectSoundError& e) {
    EXPECT_EQ(e.ErrorCode, DSERR_INVALIDCALL);
  }
  b->Stop();

  TDirectSoundBuffer* plain = Device->CreateSoundBuffer(StereoDesc(kSegment, 0));
  try {
    plain->SetNotifications(1, offsets.data());
    FAIL();
  } catch (const EDirectSoundError& e) {
    EXPECT_EQ(e.ErrorCode, DSERR_CONTROLUNAVAIL);
  }
  try {
    plain->SetVolume(-100);
    FAIL();
  } catch (const EDirectSoundError& e) {
    EXPECT_EQ(e.ErrorCode, DSERR_CONTROLUNAVAIL);
  }

  // Lock splits a region that runs past the end.
  TDirectSoundBuffer* lockable = MakeBuffer(4 * kSegment);
  void *p1, *p2;
  uint32_t n1, n2;
  lockable->Lock(4 * kSegment - 800, 2400, &p1, &n1, &p2, &n2);
  EXPECT_EQ(n1, 800u);
  EXPECT_EQ(n2, 1600u);
  EXPECT_EQ(static_cast<uint8_t*>(p2) + 4 * kSegment - 800, static_cast<uint8_t*>(p1));
  lockable->Unlock(p1, n1, p2, n2);

  lockable->Lock(kSegment, kSegment, &p1, &n1, &p2, &n2);
  EXPECT_EQ(n1, kSegment);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  lockable->Unlock(p1, n1, p2, n2);

  const struct {
    uint32_t offset, bytes;
  } bad[] = {{4 * kSegment, 8}, {0, 4 * kSegment + 8}, {0, 0}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.offset);
    try {
      lockable->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2);
      FAIL();
    } catch (const EDirectSoundError& e) {
      EXPECT_EQ(e.ErrorCode, DSERR_INVALIDPARAM);
    }
  }
  float foreign[4];
  EXPECT_THROW(lockable->Unlock(foreign, sizeof foreign, nullptr, 0), EDirectSoundError);
  EXPECT_THROW(lockable->SetVolume(1), EDirectSoundError);
  EXPECT_THROW(lockable->SetVolume(-10001), EDirectSoundError);
  EXPECT_THROW(lockable->SetCurrentPosition(4 * kSegment), EDirectSoundError);

  // Formats and sizes the device cannot play.
  struct TCase {
    const char* what;
    TDSBufferDesc desc;
    uint32_t code;
  };
  std::vector<TCase> cases;
  TDSBufferDesc pcm = StereoDesc(kSegment);
  pcm.Format.Format = MakeWaveFormat(kWaveFormatPcm, kRate, 2, 16);
  cases.push_back({"16-bit integer", pcm, DSERR_BADFORMAT});
  TDSBufferDesc surround = StereoDesc(3 * 4 * 100);
  surround.Format = MakeExtensibleFormat(kRate, 3, 32);
  cases.push_back({"more than two channels", surround, DSERR_BADFORMAT});
  TDSBufferDesc odd = StereoDesc(kSegment + 4);
  cases.push_back({"a size that is not whole frames", odd, DSERR_INVALIDPARAM});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Device->CreateSoundBuffer(c.desc);
      ADD_FAILURE() << "accepted";
    } catch (const EDirectSoundError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
    }
  }
  EXPECT_EQ(Device->BufferCount(), 3);  // only the three made above
  TDSBufferDesc tag3 = StereoDesc(kSegment);
  tag3.Format.Format = MakeFloatFormat(kRate, 2, 32);
  EXPECT_NO_THROW(Device->CreateSoundBuffer(tag3));
  TDSBufferDesc mono = StereoDesc(kSegment);
  mono.Format = MakeExtensibleFormat(kRate, 1, 32);
  EXPECT_NO_THROW(Device->CreateSoundBuffer(mono));
}

TEST_F(DeviceTest, TearingDownWhileNotificationsWaitForTheGuiNeverHangs) {
  TDirectSoundBuffer* b = MakeBuffer(4 * kSegment);
  FillNoise(*b);
  const uint32_t offsets[] = {kSegment, 2 * kSegment, 3 * kSegment, 0, DSBPN_OFFSETSTOP};
  b->SetNotifications(5, offsets);
  b->Play(DSBPLAY_LOOPING);
  // The notification thread is now blocked handing a position to this thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  QElapsedTimer t;
  t.start();
  Device->FreeBuffer(b);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_EQ(Device->BufferCount(), 0);
  fixtures::Pump(200);
  EXPECT_TRUE(Deliveries.empty()) << "a notification arrived for a freed buffer";

  // Destroying the device frees the buffers still playing on it.
  TDirectSoundBuffer* a2 = MakeBuffer(4 * kSegment);
  TDirectSoundBuffer* b2 = MakeBuffer(4 * kSegment);
  EXPECT_EQ(Device->BufferCount(), 2);
  const uint32_t one[] = {kSegment};
  a2->SetNotifications(1, one);
  a2->Play(DSBPLAY_LOOPING);
  b2->Play(DSBPLAY_LOOPING);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  t.restart();
  Device.reset();
  EXPECT_LT(t.elapsed(), 1000);
  fixtures::Pump(100);
  EXPECT_TRUE(Deliveries.empty());
}



}  // namespace

// A buffer at another rate than the device's, starved: the rate conversion
// never reaches into ring memory that was not written since it was played.
// The ring is played once through (loud), then 100 ms of silence is written
// at the waiting cursor: once past the join, the output is silent to the
// last frame before it starves again, and silent while starved.
TEST(StarvedOutputTest, AConvertedBufferNeverPlaysWhatWasNotWrittenAgain) {
  TJackServer server(48000);
  ASSERT_TRUE(server.Running()) << server.Error().toStdString();
  TDirectSound device(kJackGuid);
  TDirectSoundBuffer* b =
      device.CreateSoundBuffer(StereoDesc(16 * kSegment, DSBCAPS_CTRLVOLUME | DSBCAPS_FRESHONLY));
  ASSERT_EQ(device.StreamRate(), 48000);
  void *p1, *p2;
  uint32_t n1, n2;
  b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
  std::vector<float> loud(n1 / 4, 0.9f);
  std::memcpy(p1, loud.data(), n1);
  b->Unlock(p1, n1, p2, n2);
  TJackRecorder rec(2, 3.0);
  ASSERT_TRUE(rec.ConnectPortAudio());
  rec.Start();
  b->Play(DSBPLAY_LOOPING);
  // The lap is 0.8 s; wait until it has been played and the cursor waits.
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return b->StarvedCount() > 2; }));
  const uint32_t cursor = b->GetCurrentPosition();
  const uint32_t quiet = 4410 * 8;  // 100 ms
  b->Lock(cursor, quiet, &p1, &n1, &p2, &n2);
  std::memset(p1, 0, n1);
  if (p2) std::memset(p2, 0, n2);
  const int64_t starvedBefore = b->StarvedCount();
  b->Unlock(p1, n1, p2, n2);
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return b->StarvedCount() > starvedBefore + 3; }));
  fixtures::Pump(100);
  rec.Stop();
  b->Stop();
  const std::vector<float> heard = rec.Samples();
  // The end of the loud lap, then the starved gap, then the written silence
  // whose first frames still fade out the lap (its last frames are its
  // neighbours before the join).
  const int64_t lapStart = FirstAbove(heard, 2, 0.5f);
  ASSERT_GE(lapStart, 0) << "the loud lap was not heard";
  int64_t lapEnd = lapStart;
  while ((lapEnd + 1) * 2 < int64_t(heard.size()) &&
         std::fabs(heard[size_t(2 * (lapEnd + 1))]) > 0.5f)
    ++lapEnd;
  EXPECT_NEAR(double(lapEnd - lapStart), 16 * 2205 * 48000.0 / kRate, 64.0)
      << "the lap was not played once";
  int64_t resumed = -1;
  for (int64_t i = lapEnd + 1; i < int64_t(heard.size()) / 2; ++i)
    if (heard[size_t(2 * i)] == 0.0f && heard[size_t(2 * i + 1)] == 0.0f) {
      resumed = FirstAbove(heard, 2, 0.0f, i);
      break;
    }
  const int64_t from = resumed >= 0 ? resumed + 40 : lapEnd + 40;
  const int64_t loudAfter = FirstAbove(heard, 2, 1e-6f, from);
  EXPECT_EQ(loudAfter, -1) << "sound from memory not written again, " << (loudAfter - from)
                           << " frames after the join (value "
                           << heard[size_t(2 * std::max<int64_t>(loudAfter, 0))] << ")";
}
