// Float -> PCM conversion and the BPM analyser: synthetic beats, edge cases,
// and a few rendered pieces of known tempo (the full set is a benchmark).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bpmpieces.h"
#include "dsp/timestretcher.h"
#include "dsp/tempooctave.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// ---------------------------------------------------------------- conversion

int32_t Read24(const uint8_t* p) {
  const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
  return v >= 0x800000 ? v - 0x1000000 : v;
}

TEST(Convert, Pcm24RoundsToNearestClipsAndPacksLittleEndian) {
  const float s = 1.0f / 8388608.0f;
  const std::vector<float> in = {0.0f, 0.4f * s, 0.6f * s, -0.6f * s, 1000.3f * s, -1000.7f * s, 0.5f,
                                 -0.5f, 1.0f, 1.7f, -1.0f, -3.0f, NAN, 8388606.6f * s};
  const std::vector<int32_t> expected = {0, 0, 1, -1, 1000, -1001, 4194304, -4194304, 8388607, 8388607,
                                         -8388608, -8388608, 0, 8388607};
  // One byte of offset: the writer's buffer need not be aligned.
  std::vector<uint8_t> out(1 + 3 * in.size() + 1, 0xAB);
  convertFromFloat_SSE2(in.data(), out.data() + 1, kPcm24, uint32_t(in.size()));
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(Read24(&out[1 + 3 * i]), expected[i]) << "value " << i;
  EXPECT_EQ(out.front(), 0xAB);
  EXPECT_EQ(out.back(), 0xAB);
  EXPECT_EQ(out[4], 0x00);
  EXPECT_EQ(out[5], 0x00);
  EXPECT_EQ(out[6], 0x00);
}

std::vector<int16_t> To16(const std::vector<float>& in) {
  std::vector<uint8_t> bytes(in.size() * 2 + 1);
  convertFromFloat_SSE2(in.data(), bytes.data() + 1, kPcm16, uint32_t(in.size()));
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = int16_t(uint16_t(bytes[1 + 2 * i] | bytes[2 + 2 * i] << 8));
  return out;
}

TEST(Convert, Pcm16IsDitheredWithinOneStepClippedAndReproducible) {
  const fixtures::TSignal tone = fixtures::Tone(997.0, 0.5, 44100, 1, 0.3f);
  std::vector<float> in = tone.samples;
  in.insert(in.end(), {1.0f, 2.0f, -1.0f, -5.0f, NAN, INFINITY, -INFINITY});
  const std::vector<int16_t> a = To16(in), b = To16(in);
  EXPECT_EQ(a, b);
  double errorSum = 0;
  int differing = 0;
  for (size_t i = 0; i < tone.samples.size(); ++i) {
    const double exact = double(tone.samples[i]) * 32768.0;
    EXPECT_LE(std::fabs(a[i] - exact), 1.5) << "value " << i;
    errorSum += a[i] - exact;
    differing += a[i] != int16_t(std::lround(exact));
  }
  // Dither is zero-mean and actually present.
  EXPECT_NEAR(errorSum / double(tone.samples.size()), 0.0, 0.05);
  EXPECT_GT(differing, int(tone.samples.size() / 10));
  const size_t n = tone.samples.size();
  EXPECT_GE(a[n], 32766);
  EXPECT_EQ(a[n + 1], 32767);
  EXPECT_LE(a[n + 2], -32767);
  EXPECT_EQ(a[n + 3], -32768);
  EXPECT_LE(std::abs(a[n + 4]), 1);
  EXPECT_EQ(a[n + 5], 32767);
  EXPECT_EQ(a[n + 6], -32768);
}

TEST(Convert, UnknownFormatWritesNothing) {
  const float in[2] = {0.5f, -0.5f};
  uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  convertFromFloat_SSE2(in, out, 0, 2);
  convertFromFloat_SSE2(in, out, 7, 2);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[7], 8);
}

// ---------------------------------------------------------------- BPM

float Measure(const std::vector<float>& samples, int channels, int rate = 44100) {
  BeatTrackState* b = NewBPM2(channels, rate);
  const size_t block = size_t(2048 * channels);
  for (size_t at = 0; at + block <= samples.size(); at += block) {
    BPM2_write(b, samples.data() + at, 2048);
    BPM2_write(b, samples.data() + at, 0);  // adds nothing
  }
  const float v = BPM2_value(b, 250, 50);
  DeleteBPM2(b);
  return v;
}

fixtures::TSignal Beat(double bpm, double seconds, int rate = 44100, int channels = 2) {
  return fixtures::Clicks(std::llround(rate * 60.0 / bpm), seconds, rate, channels, 0.9f, 500);
}

TEST(Bpm, ClickTracksMeasureTheirTempo) {
  struct TCase { double bpm; int rate; int channels; };
  for (const TCase c : {TCase{90, 44100, 2}, TCase{123, 48000, 1}, TCase{140, 22050, 2}}) {
    const fixtures::TSignal s = Beat(c.bpm, 15.0, c.rate, c.channels);
    EXPECT_NEAR(Measure(s.samples, c.channels, c.rate), c.bpm, 0.005 * c.bpm) << c.bpm << " BPM at " << c.rate;
  }
}

// A metronome: a tone burst of hz Hz lasting ms milliseconds on every beat,
// with a 1 ms fade at both ends so the bursts add no broadband click.
std::vector<float> Metronome(double bpm, double hz, double ms, double seconds, int channels, int rate = 44100) {
  const size_t frames = size_t(seconds * rate);
  std::vector<float> out(frames * size_t(channels), 0.0f);
  const double period = rate * 60.0 / bpm;
  const int length = int(std::lround(ms * rate / 1000.0));
  const int fade = rate / 1000;
  for (int beat = 0;; ++beat) {
    const size_t start = size_t(std::llround(beat * period));
    if (start >= frames) break;
    for (int i = 0; i < length && start + size_t(i) < frames; ++i) {
      const double ramp = std::min({1.0, double(i) / fade, double(length - 1 - i) / fade});
      const float v = float(0.5 * ramp * std::sin(2 * M_PI * hz * i / rate));
      for (int c = 0; c < channels; ++c) out[(start + size_t(i)) * size_t(channels) + size_t(c)] = v;
    }
  }
  return out;
}

// Every beat of a metronome carries the same onset and nothing sounds between
// them: the tempo is the beat rate, whatever the burst's pitch or length. The
// fast ones are tracked at half their rate and must be doubled back.
TEST(Bpm, ToneBurstMetronomesMeasureTheirTempo) {
  struct TCase { double bpm; double hz; double ms; int channels; };
  const TCase cases[] = {
      {90, 1000, 10, 2},  {120, 1000, 10, 2}, {120, 1000, 10, 1}, {140, 300, 30, 1},
      {170, 1000, 20, 2}, {120, 300, 20, 2},  {170, 300, 10, 1},  {90, 300, 30, 2},
      {180, 1000, 10, 2}, {200, 300, 30, 1},
  };
  for (const TCase& c : cases) {
    const std::vector<float> audio = Metronome(c.bpm, c.hz, c.ms, 10.0, c.channels);
    BeatTrackState* b = NewBPM2(c.channels, 44100);
    BPM2_write(b, audio.data(), int(audio.size() / size_t(c.channels)));
    const TempoEvidence e = TrackTempo(b);
    const float bpm = BPM2_value(b, 250, 50);
    DeleteBPM2(b);
    EXPECT_NEAR(bpm, c.bpm, 0.01 * c.bpm)
        << c.bpm << " BPM, " << c.hz << " Hz bursts of " << c.ms << " ms, " << c.channels << " channel(s); tracked "
        << e.tempo << ", alternation " << e.alternation << ", midpoints " << e.midpoints << ", percussive "
        << e.percussive << ", on grid " << e.onGrid;
  }
}

TEST(Bpm, TooLittleAudioIsUnknown) {
  BeatTrackState* b = NewBPM2(2, 44100);
  EXPECT_EQ(BPM2_value(b, 250, 50), 0.0f);
  BPM2_write(b, nullptr, 0);
  EXPECT_EQ(BPM2_value(b, 250, 50), 0.0f);
  DeleteBPM2(b);
  EXPECT_EQ(Measure(Beat(120, 5.0).samples, 2), 0.0f);
  EXPECT_EQ(Measure(std::vector<float>(size_t(44100 * 2 * 12), 0.0f), 2), 0.0f);
  EXPECT_EQ(NewBPM2(0, 44100), nullptr);
  EXPECT_EQ(NewBPM2(2, 0), nullptr);
}

TEST(Bpm, OctaveRuleFoldsIntoTheSearchRange) {
  TempoEvidence e;
  e.tempo = 300;
  EXPECT_NEAR(ChooseTempoOctave(e, 50, 250), 150, 1e-9);
  e.tempo = 40;
  EXPECT_NEAR(ChooseTempoOctave(e, 50, 250), 80, 1e-9);
}

// Without drums a fast tracked pulse is halved when it subdivides a slower
// beat (onsets half-way between the beats, or a strong/weak alternation), but
// kept when every beat carries the same onset and nothing sounds between. A
// pulse whose half-way points are as strong as its beats, with no onsets
// anywhere else, is doubled.
TEST(Bpm, OctaveRuleFollowsThePulseOfEqualOnsets) {
  struct TCase { double tempo; double alternation; double midpoints; double onGrid; double expected; };
  const TCase cases[] = {
      {136, 0.95, 0.0, 1.0, 136}, {136, 0.65, 0.7, 0.6, 68}, {136, 0.95, 0.7, 0.9, 68}, {136, 0.5, 0.0, 1.0, 68},
      {90, 0.95, 0.95, 1.0, 180}, {90, 0.95, 0.95, 0.8, 90}, {90, 0.95, 0.5, 1.0, 90},  {90, 0.6, 0.95, 1.0, 90},
      {140, 0.95, 0.95, 1.0, 140},  // doubled it would leave the search range
  };
  for (const TCase& c : cases) {
    TempoEvidence e;
    e.tempo = c.tempo;
    e.percussive = 0.02;
    e.alternation = c.alternation;
    e.midpoints = c.midpoints;
    e.onGrid = c.onGrid;
    EXPECT_NEAR(ChooseTempoOctave(e, 50, 250), c.expected, 1e-9)
        << c.tempo << " BPM, alternation " << c.alternation << ", midpoints " << c.midpoints << ", on grid "
        << c.onGrid;
  }
}

// With drums, a tracked pulse whose beats take turns strong and weak, with
// little half-way, is the subdivision of a beat twice as slow; the same
// alternation with a kick/snare backbeat between the tracked beats, or with
// strong half-way onsets, is the beat itself. (Evidence as measured on the
// rendered pieces each case is named after.)
TEST(Bpm, OctaveRuleHalvesAWeakAlternationWithDrums) {
  struct TCase { const char* like; double tempo, alternation, midpoints, beatSwap, expected; };
  const TCase cases[] = {
      {"slow ballad, sixteenth hats", 124, 0.37, 0.21, 0.01, 62},
      {"slow ballad at 68", 136, 0.37, 0.22, 0.00, 68},
      {"the same with a backbeat", 124, 0.37, 0.21, 0.30, 124},
      {"disco", 120, 0.35, 0.40, 0.01, 120},
      {"funk", 104, 0.43, 0.55, 0.13, 104},
      {"half-time groove", 136, 0.45, 0.35, 0.00, 136},
      {"shuffle", 112, 0.48, 0.10, 0.42, 112},
  };
  for (const TCase& c : cases) {
    TempoEvidence e;
    e.tempo = c.tempo;
    e.percussive = 0.38;
    e.alternation = c.alternation;
    e.midpoints = c.midpoints;
    e.beatSwap = c.beatSwap;
    e.onGrid = 0.85;
    EXPECT_NEAR(ChooseTempoOctave(e, 50, 250), c.expected, 1e-9) << c.like;
  }
}

// A few pieces of the benchmark set, short renders: a ballad without drums
// and a slow ballad with sixteenth hi-hats (both tracked at twice their
// tempo by the beat tracker alone), a fast breakbeat and a fast waltz
// (tracked at half), a waltz and a rock beat.
class RenderedPiece : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderedPiece, MeasuresTheWrittenTempo) {
  const bpmpieces::TPiece* piece = nullptr;
  for (const auto& p : bpmpieces::AllPieces())
    if (std::strcmp(p.name, GetParam()) == 0) piece = &p;
  ASSERT_NE(piece, nullptr);
  fixtures::TTempDir dir;
  bpmpieces::Render(*piece, 16.0, dir.file("p.mid"), dir.file("p.wav"));
  const std::vector<float> audio = fixtures::FfmpegDecode(dir.file("p.wav"));
  EXPECT_NEAR(Measure(audio, 2), piece->bpm, 0.005 * piece->bpm);
}

INSTANTIATE_TEST_SUITE_P(Pieces, RenderedPiece,
                         ::testing::Values("ballad-62", "soulballad-62", "breakbeat-174", "waltz-138",
                                           "waltz-196", "rock-118"),
                         [](const auto& testCase) {
                           std::string n = testCase.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace

namespace corvella {
namespace {

// An onset function with a pulse every period steps, each smeared over three
// steps as real onsets are (plus, when given, a weaker one half-way):
// periodicity is high at the pulse and at the slower level that repeats with
// it, and clearly lower at the levels that fall between its onsets.
TEST(Bpm, PeriodicityIsHighAtThePulseAndItsMultiplesOnly) {
  struct TCase { double period; double halfway; double gap; };
  for (const TCase c : {TCase{43.0, 0.0, 0.3}, TCase{37.4, 0.0, 0.3}, TCase{60.5, 0.3, 0.1}}) {
    std::vector<double> df(5000, 0.0);
    const auto onset = [&](double x, double v) {
      const long i = std::lround(x);
      for (long j = i - 1; j <= i + 1; ++j)
        if (j >= 0 && j < long(df.size())) df[size_t(j)] += j == i ? v : 0.5 * v;
    };
    for (double x = 3; x < double(df.size()); x += c.period) {
      onset(x, 1.0);
      onset(x + c.period / 2, c.halfway);
    }
    const std::array<double, 5> p = MeasurePeriodicity(df, c.period);
    // kLevels: 1/2, 2/3, 1, 3/2, 2 times the tempo.
    EXPECT_GT(p[2], 0.7) << c.period;
    EXPECT_GT(p[0], 0.7) << c.period;
    EXPECT_LT(p[1], p[2] - c.gap) << c.period;
    EXPECT_LT(p[3], p[2] - 0.3) << c.period;
    EXPECT_LT(p[4], p[2] - c.gap) << c.period;
  }
  // Too short for four periods of the slowest level: nothing measured.
  const std::array<double, 5> none = MeasurePeriodicity(std::vector<double>(300, 1.0), 43.0);
  for (double v : none) EXPECT_EQ(v, 0.0);
}

// Drums with strong half-way onsets and no backbeat are doubled only when
// the onsets repeat at the faster period as well as at the tracked one
// (values as measured on real recordings: a fast ride, and a march whose
// half-way onsets are fills); unmeasured periodicity keeps the doubling.
TEST(Bpm, OctaveRuleDoublesOnlyAPulseThatRepeatsFaster) {
  struct TCase { const char* like; std::array<double, 5> periodicity; double expected; };
  const TCase cases[] = {
      {"unmeasured", {0, 0, 0, 0, 0}, 220},
      {"fast ride", {0.30, 0.10, 0.25, 0.05, 0.31}, 220},
      {"march with fills", {0.27, 0.17, 0.22, 0.01, 0.19}, 110},
      {"march, stretched", {0.34, 0.14, 0.22, -0.01, 0.18}, 110},
  };
  for (const TCase& c : cases) {
    TempoEvidence e;
    e.tempo = 110;
    e.percussive = 0.28;
    e.alternation = 0.95;
    e.midpoints = 0.83;
    e.beatSwap = 0.01;
    e.onGrid = 0.72;
    e.periodicity = c.periodicity;
    EXPECT_NEAR(ChooseTempoOctave(e, 50, 250), c.expected, 1e-9) << c.like;
  }
}

}  // namespace
}  // namespace corvella
