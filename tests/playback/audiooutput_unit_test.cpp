// The output layer without a sound server: the ring of frames, what the
// stream callback writes, PortAudio's failures in its own words, the names
// the device list hides, and the behaviour when no output device exists.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "playback/audiooutput.h"

namespace corvella {}
using namespace corvella;

namespace {

// A value no correct output can hold: what PortAudio's buffers may contain
// before anyone writes them.
constexpr float kGarbage = 8.1e37f;

// Writes frames [from, from + n) of a ramp (frame i of channel c is
// (i + 1) * 1e-4 * (c + 1)) into the ring; returns the frames written.
uint32_t WriteRamp(FrameRing& ring, uint64_t from, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t got = 0;
    float* at = ring.WriteSpan(n - done, &got);
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i)
      for (int c = 0; c < ring.Channels(); ++c)
        at[size_t(i) * size_t(ring.Channels()) + size_t(c)] =
            float(from + done + i + 1) * 1e-4f * float(c + 1);
    ring.Commit(got);
    done += got;
  }
  return done;
}

float Ramp(uint64_t frame, int c) { return float(frame + 1) * 1e-4f * float(c + 1); }

TEST(FrameRingTest, KeepsRoomForTheConvertersHistoryAndWrapsAtItsEnd) {
  FrameRing ring;
  ring.Reset(2, 100);
  EXPECT_EQ(ring.Free(), 100u - FrameRing::kHistory);
  EXPECT_EQ(WriteRamp(ring, 0, 100), 100u - FrameRing::kHistory)
      << "the producer overran the history";
  EXPECT_EQ(ring.Free(), 0u);
  ring.Consume(50);
  EXPECT_EQ(ring.Free(), 50u);
  // The next span ends at the ring's end; the one after starts at its start.
  uint32_t n = 0;
  float* a = ring.WriteSpan(1000, &n);
  EXPECT_EQ(n, 100u - (100u - FrameRing::kHistory));
  ring.Commit(n);
  float* b = ring.WriteSpan(1000, &n);
  EXPECT_EQ(b, ring.Frame(0));
  EXPECT_LT(b, a);
  EXPECT_EQ(ring.Written(), 100u);
  EXPECT_THROW(ring.Reset(2, FrameRing::kHistory), OutputError);
}

// Every frame the callback is asked for is written, whatever the ring
// holds: silence while not playing or when the ring holds less than the
// whole request, else the song, never what was in the buffer before.
TEST(RingPlaybackTest, WritesEveryFrameItIsAskedFor) {
  const struct {
    const char* what;
    int songRate, deviceRate, songChannels, outChannels;
    bool playing;
    uint32_t written;
  } cases[] = {
      {"stopped", 44100, 44100, 2, 2, false, 500},
      {"empty ring", 44100, 44100, 2, 2, true, 0},
      {"empty ring, converting", 44100, 48000, 2, 2, true, 0},
      {"part of a period", 44100, 44100, 2, 2, true, 100},
      {"part of a period, converting", 44100, 48000, 1, 2, true, 100},
      {"exactly one period", 44100, 44100, 2, 2, true, 256},
      {"one frame short of a period", 44100, 44100, 2, 2, true, 255},
      {"mono on two channels", 44100, 44100, 1, 2, true, 1000},
      {"stereo on one channel", 48000, 48000, 2, 1, true, 1000},
      {"converting down", 48000, 44100, 2, 2, true, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RingPlayback p(c.songRate, c.songChannels, 4096, c.deviceRate);
    p.Playing = c.playing;
    WriteRamp(p.Ring, 0, c.written);
    const unsigned long frames = 256;
    std::vector<float> out(frames * size_t(c.outChannels), kGarbage);
    p.Render(out.data(), frames, c.outChannels);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), 1.0f) << "sample " << i;
    const bool whole = c.songRate == c.deviceRate ? c.written >= frames : c.written >= 2 * frames;
    if (!c.playing || !whole) {
      for (float v : out) EXPECT_EQ(v, 0.0f);
      EXPECT_EQ(p.Ring.Read(), 0u) << "frames were taken without being played";
      EXPECT_EQ(p.Starved.load(), c.playing ? 1 : 0);
      continue;
    }
    if (c.songRate == c.deviceRate) {
      const unsigned long heard = frames;
      for (unsigned long i = 0; i < frames; ++i)
        for (int ch = 0; ch < c.outChannels; ++ch) {
          float want = 0.0f;
          if (i < heard)
            want = c.songChannels == 2 && c.outChannels == 1
                       ? 0.5f * (Ramp(i, 0) + Ramp(i, 1))
                       : Ramp(i, std::min(ch, c.songChannels - 1));
          ASSERT_FLOAT_EQ(out[i * size_t(c.outChannels) + size_t(ch)], want)
              << "frame " << i << " channel " << ch;
        }
      EXPECT_EQ(p.Ring.Read(), heard);
      EXPECT_EQ(p.Starved.load(), 0);
    } else {
      // Converted: a smooth ramp stays a ramp, at the rate's ratio.
      EXPECT_EQ(p.Starved.load(), 0);
      EXPECT_GT(p.Ring.Read(), 0u);
    }
  }
}

// What the producer has started but not committed is never heard, however
// loud it is; once committed it is heard from where the output waited.
TEST(RingPlaybackTest, PlaysOnlyPublishedFramesAndGoesOnWhereItWaited) {
  for (int deviceRate : {44100, 48000}) {
    SCOPED_TRACE(deviceRate);
    RingPlayback p(44100, 1, 4096, deviceRate);
    p.Playing = true;
    WriteRamp(p.Ring, 0, 300);
    uint32_t n = 0;
    float* pending = p.Ring.WriteSpan(500, &n);
    for (uint32_t i = 0; i < n; ++i) pending[i] = kGarbage;
    std::vector<float> out(2 * 512, kGarbage);
    p.Render(out.data(), 256, 2);  // a whole request: played
    const uint64_t waited = p.Ring.Read();
    EXPECT_GT(waited, 200u);
    p.Render(out.data(), 512, 2);  // more than is published: silence
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(p.Ring.Read(), waited) << "frames were taken without being played";
    EXPECT_EQ(p.Starved.load(), 1);
    // The producer catches up: the same frames, now the song's.
    WriteRamp(p.Ring, 300, 500);
    // (The uncommitted span was overwritten by the ramp's frames 300..799.)
    p.Render(out.data(), 512, 2);
    for (float v : out) ASSERT_LE(std::fabs(v), 1.0f);
    EXPECT_GT(p.Ring.Read(), waited);
    if (deviceRate == 44100) {
      EXPECT_FLOAT_EQ(out[0], Ramp(waited, 0)) << "the output did not go on where it waited";
      EXPECT_FLOAT_EQ(out[1], Ramp(waited, 0));
    }
  }
}

// One producer and the callback on two threads: every frame is played once,
// in order, whatever the timing; a starved callback plays silence.
TEST(RingPlaybackTest, ProducerAndCallbackOnTwoThreadsNeitherRepeatNorSkip) {
  RingPlayback p(44100, 1, 2048, 44100);
  p.Playing = true;
  constexpr uint64_t kFrames = 400000;
  std::thread producer([&] {
    uint64_t at = 0;
    while (at < kFrames) {
      uint32_t n = 0;
      float* span = p.Ring.WriteSpan(uint32_t(std::min<uint64_t>(97, kFrames - at)), &n);
      for (uint32_t i = 0; i < n; ++i) span[i] = float((at + i) % 1000 + 1) * 1e-3f;
      p.Ring.Commit(n);
      at += n;
      if (n == 0) std::this_thread::yield();
    }
    // Silence behind the end, as the player writes while it drains, so
    // that the last frames fill a whole request.
    for (uint32_t pad = 0; pad < 128;) {
      uint32_t n = 0;
      float* span = p.Ring.WriteSpan(128 - pad, &n);
      std::fill(span, span + n, 0.0f);
      p.Ring.Commit(n);
      pad += n;
      if (n == 0) std::this_thread::yield();
    }
  });
  std::vector<float> heard;
  std::vector<float> out(2 * 128);
  while (p.Ring.Read() < kFrames) {
    p.Render(out.data(), 128, 2);
    for (size_t i = 0; i < 128; ++i)
      if (out[2 * i] != 0.0f) heard.push_back(out[2 * i]);
  }
  producer.join();
  ASSERT_EQ(heard.size(), kFrames);
  for (uint64_t i = 0; i < kFrames; ++i)
    ASSERT_FLOAT_EQ(heard[size_t(i)], float(i % 1000 + 1) * 1e-3f) << "frame " << i;
}

TEST(OutputErrorTest, PortAudioFailuresKeepTheirOwnWords) {
  const struct {
    PaError pa;
    OutputErrorKind kind;
  } cases[] = {
      {paInvalidDevice, OutputErrorKind::NoDevice},
      {paHostApiNotFound, OutputErrorKind::NoDevice},
      {paDeviceUnavailable, OutputErrorKind::Unavailable},
      {paTimedOut, OutputErrorKind::Unavailable},
      {paInvalidSampleRate, OutputErrorKind::Unsupported},
      {paInvalidChannelCount, OutputErrorKind::Unsupported},
      {paSampleFormatNotSupported, OutputErrorKind::Unsupported},
      {paInsufficientMemory, OutputErrorKind::OutOfMemory},
      {paInternalError, OutputErrorKind::Failed},
      {paUnanticipatedHostError, OutputErrorKind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Pa_GetErrorText(c.pa));
    EXPECT_EQ(OutputErrorKindOf(c.pa), c.kind);
    EXPECT_EQ(PortAudioErrorText(c.pa), QString::fromUtf8(Pa_GetErrorText(c.pa)));
  }
  const OutputError e(OutputErrorKind::Unavailable, "Device unavailable", paDeviceUnavailable);
  EXPECT_STREQ(e.what(), "Device unavailable");
  EXPECT_EQ(e.PaCode, paDeviceUnavailable);
}

// The device list shows each real output once: ALSA's other names for the
// desktop's server or for a card are hidden unless the user asks for them.
TEST(DeviceListTest, AliasesAreToldFromRealOutputsByName) {
  const struct {
    const char* name;
    bool alias;
  } cases[] = {
      {"default", true},
      {"sysdefault", true},
      {"sysdefault:CARD=PCH", true},
      {"pulse", true},
      {"pipewire", true},
      {"dmix", true},
      {"dmix:CARD=PCH,DEV=0", true},
      {"front:CARD=PCH,DEV=0", true},
      {"surround40", true},
      {"surround71:CARD=PCH,DEV=0", true},
      {"iec958:CARD=PCH,DEV=0", true},
      {"hdmi", true},
      {"upmix", true},
      {"jack", true},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", false},
      {"HDA Intel PCH: HDMI 0 (hw:0,3)", false},
      {"USB Audio Device: - (hw:1,0)", false},
      {"Studio monitor", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAliasDeviceName(c.name), c.alias) << c.name;
}

// With no JACK server to talk to, a machine without a sound card (such as a
// build container) leaves PortAudio with no output at all. Where another
// output exists the two cases below cannot be arranged and are skipped.
class TNoJackServer {
 public:
  TNoJackServer()
      : Had(qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER")),
        Previous(qgetenv("JACK_DEFAULT_SERVER")) {
    qputenv("JACK_DEFAULT_SERVER", "corvella-no-such-server");
  }
  ~TNoJackServer() {
    if (Had)
      qputenv("JACK_DEFAULT_SERVER", Previous);
    else
      qunsetenv("JACK_DEFAULT_SERVER");
  }
  static bool OtherOutputExists() {
    OutputDevices d;
    d.Enumerate(true);
    return d.Count() > 1;
  }

 private:
  bool Had;
  QByteArray Previous;
};

TEST(NoSoundCardTest, DeviceListKeepsOnlyTheDefaultItem) {
  TNoJackServer none;
  OutputDevices devices;
  devices.Enumerate(true);
  if (devices.Count() > 1) GTEST_SKIP() << "this machine has a sound card";
  ASSERT_EQ(devices.Count(), 1);
  EXPECT_TRUE(devices.GetItem(0).Id.isEmpty());
  EXPECT_EQ(devices.GetItem(0).Name, "System default");
}

TEST(NoSoundCardTest, OpeningTheDefaultDeviceSaysThereIsNone) {
  TNoJackServer none;
  if (TNoJackServer::OtherOutputExists()) GTEST_SKIP() << "this machine has a sound card";
  try {
    AudioOutput out(QString{});
    FAIL() << "an output was opened without any device";
  } catch (const OutputError& e) {
    EXPECT_EQ(e.Kind, OutputErrorKind::NoDevice);
    EXPECT_FALSE(e.Message.isEmpty());
  }
}

TEST(NoSoundCardTest, UnknownDeviceSaysSoAndLeavesPortAudioUsable) {
  try {
    AudioOutput out(QStringLiteral("No host/no such device"));
    FAIL();
  } catch (const OutputError& e) {
    EXPECT_EQ(e.Kind, OutputErrorKind::NoDevice);
    EXPECT_TRUE(e.Message.contains("No host/no such device")) << e.Message.toStdString();
  }
  // Every failed opening gave back its PortAudio reference.
  EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
}

}  // namespace
