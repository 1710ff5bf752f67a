// The processing chain over a real reader and a real file: what the
// processor sends to the library, the block arithmetic of the hook, the
// reported position and the end of the data.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/reader.h"
#include "dsp/processingchain.h"
#include "fixtures.h"

namespace {

struct TChain {
  fixtures::TTempDir dir;
  TBufferedReader reader;
  std::unique_ptr<TensionDSP> dsp;

  explicit TChain(const fixtures::TSignal& s) {
    const QString path = dir.file("in.wav");
    fixtures::WriteWav(path, s, 16);
    reader.Open(path);
    if (!reader.Opened) throw std::runtime_error("reader did not open the test file");
    dsp = std::make_unique<TensionDSP>(reader.SampleRate, reader.Channels);
    BindChain(reader, *dsp);
  }
  uint32_t Read(std::vector<uint8_t>& block) { return reader.ReadProcessed(block.data(), uint32_t(block.size())); }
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
  c.dsp->SetPitch(0);
  c.dsp->SetTempo(0);
  c.dsp->SetTimbre(0);
  const int64_t bytes = c.ReadAll(8192);
  EXPECT_EQ(c.dsp->SetCalls, 0);
  EXPECT_NEAR(double(bytes / 8), 88200.0, 441.0);
}

TEST(Chain, MovingAwayAndBackBetweenBlocksSendsNothing) {
  TChain c(fixtures::Tone(440, 2.0));
  std::vector<uint8_t> block(8192);
  c.Read(block);
  c.dsp->SetPitch(2.5f);
  c.dsp->SetPitch(0);
  c.dsp->SetTimbre(-1);
  c.dsp->SetTimbre(0);
  c.Read(block);
  EXPECT_EQ(c.dsp->SetCalls, 0);
  c.dsp->SetPitch(2.5f);
  c.Read(block);
  EXPECT_EQ(c.dsp->SetCalls, 1);
  EXPECT_EQ(c.dsp->pitchset, std::pow(2.0, 2.5 / 12.0));
  c.Read(block);
  EXPECT_EQ(c.dsp->SetCalls, 1);
}

TEST(Chain, ExtremeSlidersSendHalfRatios) {
  TChain c(fixtures::Tone(440, 1.0));
  c.dsp->SetTempo(12.0f);   // slider +1200: twice as fast
  c.dsp->SetPitch(-12.0f);  // an octave down
  std::vector<uint8_t> block(8192);
  c.Read(block);
  EXPECT_EQ(c.dsp->temposet, 0.5);
  EXPECT_EQ(c.dsp->pitchset, 0.5);
  EXPECT_EQ(c.dsp->timbreset, 1.0);
  EXPECT_EQ(c.dsp->SetCalls, 2);
}

TEST(Chain, HookProcessesWholeFramesOnly) {
  TChain c(fixtures::Tone(440, 2.0, 48000, 2));
  EXPECT_EQ(c.dsp->samplerate, 48000);
  EXPECT_EQ(c.dsp->channels, 2);
  std::vector<int> asked;
  c.dsp->readproc = [&](float* buffer, int count) {
    asked.push_back(count);
    return ReadSource(&c.reader, buffer, count);
  };
  std::vector<uint8_t> block(4100);
  EXPECT_EQ(c.Read(block), 4096u);  // 512 frames; the 4 extra bytes are not processed
  ASSERT_FALSE(asked.empty());
  for (int n : asked) EXPECT_EQ(n % 2, 0) << "asked for a partial frame: " << n;

  uint32_t zero = 0;
  ProcessBlock(c.dsp.get(), 2, block.data(), zero);
  EXPECT_EQ(zero, 0u);
  uint32_t bytes = 4096;
  ProcessBlock(nullptr, 2, block.data(), bytes);
  EXPECT_EQ(bytes, 0u);
}

TEST(Chain, EndOfDataShortensTheBlockThenGivesNothing) {
  TChain c(fixtures::Tone(440, 1.0, 44100, 1));
  c.dsp->SetTempo(12.0f * std::log2(1.1f));  // 10 % faster
  std::vector<uint8_t> block(4096);
  int64_t frames = 0;
  uint32_t n;
  while ((n = c.Read(block)) == block.size()) frames += n / 4;
  frames += n / 4;
  EXPECT_LT(n, block.size());
  EXPECT_EQ(c.Read(block), 0u);
  EXPECT_NEAR(double(frames), 44100 / 1.1, 441.0);
  EXPECT_EQ(c.reader.OutputSourcePosition.load(), 44100);
}

TEST(Chain, OutputSourcePositionFollowsTheProcessedAudio) {
  TChain c(fixtures::Tone(440, 3.0));
  c.dsp->SetTempo(-12.0f * std::log2(1.25f));  // 0.8 times the speed: duration ratio 1.25
  std::vector<uint8_t> block(2205 * 8);
  int64_t frames = 0;
  for (int i = 0; i < 20; ++i) {
    frames += c.Read(block) / 8;
    EXPECT_NEAR(double(c.reader.OutputSourcePosition.load()), double(frames) / 1.25, 441.0);
  }
  // A flush restarts the count; the reader's value stays until the next block.
  c.dsp->Flush();
  c.reader.Seek(0);
  frames = c.Read(block) / 8;
  EXPECT_NEAR(double(c.reader.OutputSourcePosition.load()), double(frames) / 1.25, 441.0);
}

TEST(Chain, ReadSourceWithoutReaderReadsNothing) {
  float buffer[8] = {};
  EXPECT_EQ(ReadSource(nullptr, buffer, 8), 0);
}

TEST(Chain, PostProcessStoresTheValueZeroExtended) {
  TBufferedReader reader;
  PostProcess(&reader, -1);
  EXPECT_EQ(reader.OutputSourcePosition.load(), 4294967295LL);
  PostProcess(&reader, 1234);
  EXPECT_EQ(reader.OutputSourcePosition.load(), 1234);
}

TEST(Chain, SettersComputeRatiosFromSemitones) {
  TensionDSP dsp(44100, 1);
  dsp.SetTempo(-12.0f);
  EXPECT_EQ(dsp.tempo.load(), 2.0);
  dsp.SetTimbre(7.0f);
  EXPECT_DOUBLE_EQ(dsp.timbre.load(), std::pow(2.0, 7.0 / 12.0));
  EXPECT_THROW(TensionDSP(44100, 6), ETensionError);
}

}  // namespace
