// The analysis pass over real files: how blocks are split between the BPM
// analyser and the peak cache, its own decoding stream, the thread with its
// result on the GUI thread, stopping, and the headless analyse command.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>

#include "audio/songreader.h"
#include "dsp/analysispass.h"
#include "dsp/musickey.h"
#include "bpmpieces.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// One callback of the pass: frames given to the analyser and frames decoded. The defaulted == lets
// the recorded sequence be compared with EXPECT_EQ.
struct DecodedBlock {
  int analysed;
  int64_t frames;
  bool operator==(const DecodedBlock&) const = default;
};

struct TSplitCase {
  const char* name;
  int channels;
  int64_t frames;
  std::vector<DecodedBlock> blocks;
  // The expected peak-cache pair count once the pass has finished.
  int64_t pairs;
};
// Shows the case name in gtest output instead of a dump of its bytes.
void PrintTo(const TSplitCase& c, std::ostream* os) { *os << c.name; }

class PassSplit : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(PassSplit, FullBlocksGoToTheAnalyserEveryBlockToTheCache) {
  const TSplitCase& c = GetParam();
  fixtures::TTempDir dir;
  fixtures::TSignal s = fixtures::Noise(double(c.frames) / 44100.0, 44100, c.channels);
  // Trims the noise to exactly c.frames, so FrameCount can be checked against the case.
  s.samples.resize(size_t(c.frames * c.channels));
  fixtures::WriteWav(dir.file("in.wav"), s, 16);
  ProcessedReader reader;
  reader.Open(dir.file("in.wav"));
  ASSERT_TRUE(reader.Opened);
  ASSERT_EQ(reader.FrameCount, c.frames);
  std::vector<DecodedBlock> seen;
  const std::atomic<bool> stop{false};
  // The test expects a tempo of 0 for plain noise.
  EXPECT_EQ(RunAnalysisPass(reader, stop, [&](int a, int64_t f) { seen.push_back({a, f}); }), 0.0f);
  EXPECT_EQ(seen, c.blocks);
  EXPECT_EQ(reader.Peaks->PairCount(), c.pairs);
  EXPECT_TRUE(reader.Peaks->Finished());
}

// 10000 stereo frames give four 2048-frame blocks to the analyser and a 1808-frame tail that is
// decoded but not analysed (10000 - 4 x 2048). That makes ceil(10000 / 1024) = 10 pairs. Mono 4096
// gives two full blocks and 4 pairs.
INSTANTIATE_TEST_SUITE_P(
    Files, PassSplit,
    ::testing::Values(TSplitCase{"stereo_10000",
                                 2,
                                 10000,
                                 {{2048, 2048}, {2048, 2048}, {2048, 2048}, {2048, 2048}, {0, 1808}},
                                 10},
                      TSplitCase{"mono_4096", 1, 4096, {{2048, 2048}, {2048, 2048}}, 4}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A click track: one click per beat.
fixtures::TSignal Beat(double bpm, double seconds, int channels = 2) {
  // Frames between clicks: 100 bpm gives 44100 x 0.6 = 26460, and 128 bpm rounds 20671.875 to
  // 20672.
  const int64_t period = std::llround(44100.0 * 60.0 / bpm);
  return fixtures::Clicks(period, seconds, 44100, channels, 0.9f, 1000);
}

TEST(Pass, LeavesTheMainStreamAloneAndMeasuresTheTempo) {
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("beat.wav"), Beat(100, 12.0), 16);
  ProcessedReader reader;
  reader.Open(dir.file("beat.wav"));
  ASSERT_TRUE(reader.Opened);
  // Moves the main stream away from the start; the pass must decode on its own stream and leave
  // this position unchanged.
  reader.Seek(22050);
  const int64_t before = reader.DecodePosition;
  const std::atomic<bool> stop{false};
  const float bpm = RunAnalysisPass(reader, stop);
  EXPECT_NEAR(bpm, 100.0, 0.5);
  EXPECT_EQ(reader.DecodePosition, before);
}

// The same song at every common sample rate: each copy rendered by the
// synthesiser at its own rate, so that nothing but the rate differs. The
// window and the command line accept files up to 48 kHz; the pass itself is
// measured at 88.2 and 96 kHz too.
struct TRateCase {
  const char* piece;
};
void PrintTo(const TRateCase& c, std::ostream* os) { *os << c.piece; }

class PassAtEveryRate : public ::testing::TestWithParam<TRateCase> {};

TEST_P(PassAtEveryRate, GivesTheSameKeyAndTempo) {
  const bpmpieces::TPiece* piece = nullptr;
  for (const auto& p : bpmpieces::KeyPieces())
    if (std::string(p.name) == GetParam().piece) piece = &p;
  ASSERT_NE(piece, nullptr);
  fixtures::TTempDir dir;
  float reference = 0;
  // The 44100 Hz result comes first, is checked against the written tempo within 4%, and becomes
  // the reference the other rates must match within 0.5%.
  for (int rate : {44100, 22050, 32000, 48000, 88200, 96000}) {
    const QString wav = dir.file(QString("p%1.wav").arg(rate));
    bpmpieces::Render(*piece, 30.0, dir.file("p.mid"), wav, rate);
    ProcessedReader reader;
    reader.Open(wav);
    ASSERT_TRUE(reader.Opened) << rate;
    ASSERT_EQ(reader.SampleRate, rate);
    const std::atomic<bool> stop{false};
    MusicKey key;
    const float bpm = RunAnalysisPass(reader, stop, {}, &key);
    if (rate == 44100) {
      reference = bpm;
      EXPECT_NEAR(bpm, piece->bpm, piece->bpm * 0.04) << "the written tempo";
    }
    EXPECT_EQ(KeyName(key), KeyName({piece->tonic, piece->minor})) << rate << " Hz";
    EXPECT_NEAR(bpm, reference, reference * 0.005) << rate << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, PassAtEveryRate,
                         ::testing::Values(TRateCase{"rock-Am-a"}, TRateCase{"ballad-F#-b"},
                                           TRateCase{"breakbeat-Ab-b"}),
                         [](const auto& testCase) {
                           // gtest names allow only letters, digits and underscores, so
                           // "ballad-F#-b" becomes "ballad_Fs_b".
                           std::string n = testCase.param.piece;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                             else if (ch == '#') ch = 's';
                           return n;
                         });

TEST(Pass, NothingOpenGivesZero) {
  ProcessedReader reader;
  const std::atomic<bool> stop{false};
  EXPECT_EQ(RunAnalysisPass(reader, stop), 0.0f);
}

TEST(Thread, ResultArrivesOnTheGuiThreadAfterTheCacheIsFinished) {
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("beat.wav"), Beat(128, 12.0), 16);
  ProcessedReader reader;
  reader.Open(dir.file("beat.wav"));
  ASSERT_TRUE(reader.Opened);
  std::optional<float> got;
  bool onGui = false, cacheDone = false;
  AnalysisPass pass(&reader, [&](float bpm) {
    got = bpm;
    onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
    cacheDone = reader.Peaks->Finished();
  });
  pass.start();
  // PumpUntil keeps events flowing for up to 20 s, so the result queued to the GUI thread can be
  // delivered.
  ASSERT_TRUE(fixtures::PumpUntil(20000, [&] { return got.has_value(); }));
  // 0.64 is 0.5% of 128.
  EXPECT_NEAR(*got, 128.0, 0.64);
  EXPECT_EQ(pass.result, *got);
  EXPECT_TRUE(onGui);
  EXPECT_TRUE(cacheDone);
}

TEST(Thread, StopAndWaitBeforeReopenDropsTheResult) {
  fixtures::TTempDir dir;
  // A 60 s file keeps the pass busy long enough to be stopped partway.
  fixtures::WriteWav(dir.file("long.wav"), fixtures::Noise(60.0, 44100, 2), 16);
  fixtures::WriteWav(dir.file("next.wav"), fixtures::Tone(440, 1.0), 16);
  ProcessedReader reader;
  reader.Open(dir.file("long.wav"));
  ASSERT_TRUE(reader.Opened);
  // One peak pair per 1024 frames, rounded up.
  const int64_t fullPairs = (reader.FrameCount + 1023) / 1024;
  bool called = false;
  auto pass = std::make_unique<AnalysisPass>(&reader, [&](float) { called = true; });
  pass->start();
  QThread::msleep(30);
  pass->RequestStop();
  ASSERT_TRUE(pass->wait(10000));
  EXPECT_TRUE(reader.Peaks->Finished());
  EXPECT_LT(reader.Peaks->PairCount(), fullPairs);
  pass.reset();
  reader.Open(dir.file("next.wav"));
  EXPECT_TRUE(reader.Opened);
  // Delivers any result that was still queued; none may arrive after the stop.
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

TEST(Thread, DestroyingARunningPassStopsIt) {
  fixtures::TTempDir dir;
  fixtures::WriteWav(dir.file("long.wav"), fixtures::Noise(60.0, 44100, 2), 16);
  ProcessedReader reader;
  reader.Open(dir.file("long.wav"));
  bool called = false;
  {
    // Destroyed without RequestStop, 10 ms into a 60 s file.
    AnalysisPass pass(&reader, [&](float) { called = true; });
    pass.start();
    QThread::msleep(10);
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

}  // namespace
