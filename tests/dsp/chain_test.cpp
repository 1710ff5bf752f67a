// The processed source over a real reader and a real file: what the
// chain sends to the library, the block arithmetic of read and of its hook,
// the reported position, the frame heard at a latency and the end of the data.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

struct TChain {
  fixtures::TTempDir dir;
  ProcessedReader reader;
  std::unique_ptr<ProcessedSource> source;
  const ProcessingChain* dsp = nullptr;

  explicit TChain(const fixtures::TSignal& s) {
    const QString path = dir.file("in.wav");
    fixtures::WriteWav(path, s, 16);
    reader.Open(path);
    if (!reader.Opened) throw std::runtime_error("reader did not open the test file");
    source = std::make_unique<ProcessedSource>(reader);
    dsp = &source->Processing();
  }
  // Reads whole frames into a block of bytes; returns the bytes delivered.
  uint32_t Read(std::vector<uint8_t>& block) {
    const int64_t frameBytes = int64_t(reader.Channels) * 4;
    const int64_t frames = source->read(reinterpret_cast<float*>(block.data()), int64_t(block.size()) / frameBytes);
    return uint32_t(frames * frameBytes);
  }
  int64_t ReadAll(uint32_t blockBytes) {
    std::vector<uint8_t> block(blockBytes);
    int64_t total = 0;
    uint32_t n;
    while ((n = Read(block)) == blockBytes) total += n;
    return total + n;
  }
};

TEST(Chain, SlidersAtZeroNeverSendAnything) {
  TChain c(fixtures::Tone(440, 2.0));
  c.source->SetPitch(0);
  c.source->SetTempo(0, 0);
  c.source->SetTimbre(0);
  const int64_t bytes = c.ReadAll(8192);
  EXPECT_EQ(c.dsp->SetCalls, 0);
  EXPECT_NEAR(double(bytes / 8), 88200.0, 441.0);
}

TEST(Chain, MovingAwayAndBackBetweenBlocksSendsNothing) {
  TChain c(fixtures::Tone(440, 2.0));
  std::vector<uint8_t> block(8192);
  c.Read(block);
  c.source->SetPitch(2.5f);
  c.source->SetPitch(0);
  c.source->SetTimbre(-1);
  c.source->SetTimbre(0);
  c.Read(block);
  EXPECT_EQ(c.dsp->SetCalls, 0);
  c.source->SetPitch(2.5f);
  c.Read(block);
  EXPECT_EQ(c.dsp->SetCalls, 1);
  EXPECT_EQ(c.dsp->pitchset, std::pow(2.0, 2.5 / 12.0));
  c.Read(block);
  EXPECT_EQ(c.dsp->SetCalls, 1);
}

TEST(Chain, ExtremeSlidersSendHalfRatios) {
  TChain c(fixtures::Tone(440, 1.0));
  c.source->SetTempo(12.0f, 100.0f);  // slider +1200: twice as fast
  c.source->SetPitch(-12.0f);  // an octave down
  std::vector<uint8_t> block(8192);
  c.Read(block);
  EXPECT_EQ(c.dsp->temposet, 0.5);
  EXPECT_EQ(c.dsp->pitchset, 0.5);
  EXPECT_EQ(c.dsp->timbreset, 1.0);
  EXPECT_EQ(c.dsp->SetCalls, 2);
}

TEST(Chain, ReadsWholeFramesAndTheHookCountsFrames) {
  TChain c(fixtures::Tone(440, 2.0, 48000, 2));
  EXPECT_EQ(c.dsp->samplerate, 48000);
  EXPECT_EQ(c.dsp->channels, 2);
  EXPECT_EQ(c.source->SampleRate(), 48000);
  EXPECT_EQ(c.source->Channels(), 2);
  std::vector<uint8_t> block(4100);
  EXPECT_EQ(c.Read(block), 4096u);  // 512 frames; the 4 extra bytes are not processed
  std::vector<float> frames(1024);
  EXPECT_EQ(c.source->read(frames.data(), 0), 0);

  // A hook replaces the chain's step: it is asked for frames, and what it
  // claims is bounded by what was asked.
  int64_t asked = 0;
  c.source->OnProcessBlock = [&](float* b, int64_t n) {
    asked = n;
    b[0] = 0.25f;
    return int64_t(400);
  };
  EXPECT_EQ(c.source->read(frames.data(), 512), 400);
  EXPECT_EQ(asked, 512);
  EXPECT_EQ(frames[0], 0.25f);
  c.source->OnProcessBlock = [](float*, int64_t n) { return n + 10; };
  EXPECT_EQ(c.source->read(frames.data(), 100), 100);
  // The chain's own step stays reachable behind a hook.
  ProcessedSource* s = c.source.get();
  c.source->OnProcessBlock = [s](float* b, int64_t n) { return s->RunChain(b, n); };
  EXPECT_EQ(c.source->read(frames.data(), 512), 512);
}

TEST(Chain, EndOfDataShortensTheBlockThenGivesNothing) {
  TChain c(fixtures::Tone(440, 1.0, 44100, 1));
  c.source->SetTempo(12.0f * std::log2(1.1f), 10.0f);  // 10 % faster
  std::vector<uint8_t> block(4096);
  int64_t frames = 0;
  uint32_t n;
  while ((n = c.Read(block)) == block.size()) frames += n / 4;
  frames += n / 4;
  EXPECT_LT(n, block.size());
  EXPECT_EQ(c.Read(block), 0u);
  EXPECT_NEAR(double(frames), 44100 / 1.1, 441.0);
  EXPECT_EQ(c.source->Position(), 44100);
}

TEST(Chain, OutputSourcePositionFollowsTheProcessedAudio) {
  TChain c(fixtures::Tone(440, 3.0));
  c.source->SetTempo(-12.0f * std::log2(1.25f), -20.0f);  // 0.8 times the speed: duration ratio 1.25
  std::vector<uint8_t> block(2205 * 8);
  int64_t frames = 0;
  for (int i = 0; i < 20; ++i) {
    frames += c.Read(block) / 8;
    EXPECT_NEAR(double(c.source->Position()), double(frames) / 1.25, 441.0);
  }
  // A seek drops what the stretcher held and restarts the count.
  c.source->Seek(0);
  frames = c.Read(block) / 8;
  EXPECT_NEAR(double(c.source->Position()), double(frames) / 1.25, 441.0);
}

// The frame heard at a latency: the chain's position minus the queued
// output in source frames at this source's own wanted tempo (the player's
// arithmetic), whatever another source wants.
TEST(Chain, FrameAtLatencyUsesThisSourcesTempo) {
  TChain c(fixtures::Tone(440, 3.0));
  TChain other(fixtures::Tone(440, 3.0));
  other.source->SetTempo(-12.0f, -50.0f);
  std::vector<uint8_t> block(4410 * 8);
  c.Read(block);
  const int64_t at = c.source->Position();
  ASSERT_GT(at, 4000);
  const struct {
    float percent;
    int64_t queued;
  } cases[] = {{0.0f, 0}, {0.0f, 4410}, {10.0f, 4410}, {-20.0f, 3333}, {25.0f, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.percent);
    c.source->SetTempo(0, k.percent);
    EXPECT_EQ(c.source->TempoPercent(), k.percent);
    EXPECT_EQ(c.source->FrameAtLatency(k.queued),
              at - chainmath::SourceFramesOf(uint32_t(k.queued * 8), k.percent, 2));
  }
  c.source->SetTempo(0, 10.0f);
  EXPECT_EQ(c.source->FrameAtLatency(4410), at - 4851);  // 4410 x 1.1
  EXPECT_EQ(c.source->FrameAtLatency(-5), at);           // nothing queued
  EXPECT_EQ(other.source->TempoPercent(), -50.0f);
}

TEST(Chain, SettersComputeRatiosFromSemitones) {
  ProcessingChain dsp(44100, 1);
  dsp.SetTempo(-12.0f);
  EXPECT_EQ(dsp.tempo.load(), 2.0);
  dsp.SetTimbre(7.0f);
  EXPECT_DOUBLE_EQ(dsp.timbre.load(), std::pow(2.0, 7.0 / 12.0));
  EXPECT_THROW(ProcessingChain(44100, 6), StretcherError);
}

}  // namespace
