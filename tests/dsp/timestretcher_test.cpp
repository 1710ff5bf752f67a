// The processor end to end on signals whose right answer can be computed:
// click placement at a tempo, stream length and tail, the reported source
// position across tempo changes, pitch of a tone and the envelope of a vowel.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "dsp/timestretcher.h"
#include "fixtures.h"
#include "signaltools.h"

namespace corvella {}
using namespace corvella;

using namespace signaltools;

namespace {

constexpr double kRate = 44100.0;
constexpr int64_t kMs5 = 221;   // 5 ms in frames
constexpr int64_t kMs10 = 441;  // 10 ms in frames

double Semitones(double s) { return std::pow(2.0, s / 12.0); }

struct TRatios {
  double pitch = 1, tempo = 1, timbre = 1;
};

void SetAll(TimeStretcher& t, const TRatios& r) {
  t.SetPitch(r.pitch);
  t.SetTempo(r.tempo);
  t.SetTimbre(r.timbre);
}

std::vector<float> Process(const std::vector<float>& in, int channels, const TRatios& r, int block = 2205) {
  bool sent = false;
  return RunStream(in, channels, block, [&](TimeStretcher& t, int64_t) {
    if (!sent) SetAll(t, r);
    sent = true;
  });
}

double Rms(const std::vector<float>& x, int channels, int64_t from, int64_t frames) {
  double sum = 0;
  for (int64_t i = from; i < from + frames; ++i) sum += double(x[size_t(i * channels)]) * x[size_t(i * channels)];
  return std::sqrt(sum / double(frames));
}

// ---------------------------------------------------------------- placement

struct TClickCase {
  const char* name;
  int channels;
  TRatios ratios;
};
void PrintTo(const TClickCase& c, std::ostream* os) { *os << c.name; }

class ClickPlacement : public ::testing::TestWithParam<TClickCase> {};

TEST_P(ClickPlacement, ClicksLandAtSourceFrameTimesTempoFromStartToEnd) {
  const TClickCase& c = GetParam();
  const int64_t period = 11025, offset = 3000;
  const fixtures::TSignal in = fixtures::Clicks(period, 8.0, 44100, c.channels, 0.9f, offset);
  const std::vector<float> out = Process(in.samples, c.channels, c.ratios);
  const std::vector<int64_t> clicks = FindClicks(out, c.channels, 2000);
  const int64_t inputClicks = (in.frames() - offset + period - 1) / period;
  ASSERT_EQ(int64_t(clicks.size()), inputClicks);
  for (size_t k = 0; k < clicks.size(); ++k) {
    const double expected = double(offset + int64_t(k) * period) * c.ratios.tempo;
    EXPECT_NEAR(double(clicks[k]), expected, double(kMs5)) << "click " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tempi, ClickPlacement,
    ::testing::Values(TClickCase{"neutral_mono", 1, {}}, TClickCase{"faster_stereo", 2, {1, 1 / 1.1, 1}},
                      TClickCase{"slower_mono", 1, {1, 1.25, 1}},
                      TClickCase{"faster_pitched_stereo", 2, {Semitones(2), 1 / 1.1, Semitones(-2)}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// ---------------------------------------------------------------- length and tail

class StreamLength : public ::testing::TestWithParam<TClickCase> {};

TEST_P(StreamLength, OutputIsSourceTimesTempoWithItsTailAndNoJunk) {
  const TClickCase& c = GetParam();
  const fixtures::TSignal in = fixtures::Tone(330.0, 3.0, 44100, c.channels, 0.5f);
  const std::vector<float> out = Process(in.samples, c.channels, c.ratios, 1000);
  const int64_t frames = int64_t(out.size()) / c.channels;
  EXPECT_NEAR(double(frames), double(in.frames()) * c.ratios.tempo, double(kMs10));
  // The tone lasts to the source's last frame, so the output's last 50 ms
  // must still carry it at full level: nothing of the end was dropped.
  const int64_t ms50 = 2205;
  const double middle = Rms(out, c.channels, frames / 2, ms50);
  EXPECT_GT(Rms(out, c.channels, frames - ms50, ms50), 0.5 * middle);
}

INSTANTIATE_TEST_SUITE_P(
    Tempi, StreamLength,
    ::testing::Values(TClickCase{"neutral", 2, {}}, TClickCase{"faster", 2, {1, 1 / 1.1, 1}},
                      TClickCase{"twice_as_fast", 1, {1, 0.5, 1}}, TClickCase{"slower_lower", 1, {0.8, 1.3, 1}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A sound in one channel only must stay there, and a centred sound must stay
// exactly centred.
TEST(Tension, StereoKeepsItsImage) {
  const TRatios ratios{Semitones(2), 1 / 1.1, Semitones(-2)};
  const fixtures::TSignal tone = fixtures::Tone(330.0, 3.0, 44100, 1, 0.4f);
  const fixtures::TSignal clicks = fixtures::Clicks(11025, 3.0, 44100, 1, 0.8f);
  std::vector<float> leftOnly(size_t(tone.frames()) * 2, 0.0f), centred(leftOnly.size());
  for (int64_t i = 0; i < tone.frames(); ++i) {
    const float v = tone.samples[size_t(i)] + clicks.samples[size_t(i)];
    leftOnly[size_t(2 * i)] = v;
    centred[size_t(2 * i)] = centred[size_t(2 * i + 1)] = v;
  }

  const std::vector<float> out = Process(leftOnly, 2, ratios);
  double left = 0, right = 0;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    left += double(out[i]) * out[i];
    right += double(out[i + 1]) * out[i + 1];
  }
  ASSERT_GT(left, 0.0);
  EXPECT_LT(10 * std::log10(right / left + 1e-30), -60.0) << "the left channel leaked into the right";

  const std::vector<float> both = Process(centred, 2, ratios);
  ASSERT_GT(both.size(), size_t(44100));
  size_t differing = 0;
  for (size_t i = 0; i + 1 < both.size(); i += 2) differing += both[i] != both[i + 1];
  EXPECT_EQ(differing, 0u);
}

// A mix whose sources sit at different places and in different frequency
// bins: a hard-left plucked tone, a different centred bowed tone, and a
// third tone panned to the right. Through the processor each source must
// stay where it was: the hard-left one stays out of the right channel, and
// the panned one keeps its level difference between the channels.
struct TImageCase {
  const char* name;
  TRatios ratios;
};
void PrintTo(const TImageCase& c, std::ostream* os) { *os << c.name; }

class StereoImage : public ::testing::TestWithParam<TImageCase> {};

// Energy of a magnitude spectrum within +-width Hz of f.
double BandEnergy(const std::vector<double>& s, double rate, double f, double width) {
  const double binHz = rate / (2.0 * double(s.size() - 1));
  const size_t a = size_t(std::max(1.0, (f - width) / binHz));
  const size_t b = std::min(s.size() - 1, size_t((f + width) / binHz));
  double e = 0;
  for (size_t i = a; i <= b; ++i) e += s[i] * s[i];
  return e;
}

TEST_P(StereoImage, EverySourceKeepsItsPlaceInAMix) {
  const TImageCase& c = GetParam();
  const double seconds = 6.0;
  const int64_t n = int64_t(seconds * kRate);
  // Partials of each source (Hz) and their relative amplitudes; the three
  // sets lie at least 50 Hz apart, before and after any pitch shift.
  const double left[] = {440.0, 880.0, 1320.0, 1760.0};
  const double centre[] = {311.1, 622.3, 933.4, 1244.5};
  const double panned[] = {370.0, 740.0, 1110.0, 1480.0};
  const double partialAmp[] = {1.0, 0.5, 0.3, 0.2};
  const double panL = 0.6, panR = 1.0;  // about 30 % to the right: 4.4 dB
  std::vector<float> mix(size_t(n) * 2);
  for (int64_t i = 0; i < n; ++i) {
    const double t = double(i) / kRate;
    // Plucked notes every 0.6 s (left) and every 0.45 s from 0.2 s (panned),
    // decaying; the centred tone swells slowly.
    const double pluck = std::exp(-std::fmod(t, 0.6) / 0.25);
    const double strum = t < 0.2 ? 0.0 : std::exp(-std::fmod(t - 0.2, 0.45) / 0.2);
    const double bow = 0.7 + 0.3 * std::sin(2 * M_PI * 0.7 * t);
    double l = 0, m = 0, p = 0;
    for (int k = 0; k < 4; ++k) {
      l += partialAmp[k] * std::sin(2 * M_PI * left[k] * t);
      m += partialAmp[k] * std::sin(2 * M_PI * centre[k] * t + k);
      p += partialAmp[k] * std::sin(2 * M_PI * panned[k] * t + 2 * k);
    }
    l *= 0.15 * pluck;
    m *= 0.12 * bow;
    p *= 0.12 * strum;
    mix[size_t(2 * i)] = float(l + m + panL * p);
    mix[size_t(2 * i + 1)] = float(m + panR * p);
  }

  const std::vector<float> out = Process(mix, 2, c.ratios);
  const size_t window = 131072;  // about 3 s, from 1 s into the output
  const size_t from = 44100;
  ASSERT_GE(out.size() / 2, from + window);
  const std::vector<double> specL = Spectrum(Channel(out, 2, 0), from, window);
  const std::vector<double> specR = Spectrum(Channel(out, 2, 1), from, window);
  const double width = 15.0;
  double leftInL = 0, leftInR = 0, pannedInL = 0, pannedInR = 0;
  for (int k = 0; k < 4; ++k) {
    leftInL += BandEnergy(specL, kRate, left[k] * c.ratios.pitch, width);
    leftInR += BandEnergy(specR, kRate, left[k] * c.ratios.pitch, width);
    pannedInL += BandEnergy(specL, kRate, panned[k] * c.ratios.pitch, width);
    pannedInR += BandEnergy(specR, kRate, panned[k] * c.ratios.pitch, width);
  }
  ASSERT_GT(leftInL, 0.0);
  ASSERT_GT(pannedInL, 0.0);
  const double leak = 10 * std::log10(leftInR / leftInL + 1e-30);
  EXPECT_LT(leak, -30.0) << "the hard-left source reached the right channel";
  const double wanted = 20 * std::log10(panR / panL);
  const double kept = 10 * std::log10(pannedInR / pannedInL);
  EXPECT_NEAR(kept, wanted, 2.0) << "the panned source moved";
  RecordProperty("left_leak_dB", int(std::lround(leak)));
  RecordProperty("pan_difference_dB_x10", int(std::lround(10 * kept)));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StereoImage,
    ::testing::Values(TImageCase{"tempo_up_10", {1, 1 / 1.1, 1}}, TImageCase{"pitch_up_2", {Semitones(2), 1, 1}},
                      TImageCase{"both", {Semitones(2), 1 / 1.1, 1}},
                      TImageCase{"slower_lower_timbre", {Semitones(-3), 1.25, Semitones(2)}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Tension, EndOfStreamKeepsReturningZero) {
  const fixtures::TSignal in = fixtures::Tone(440.0, 0.5, 44100, 1);
  signaltools::TVectorSource src{&in.samples, 1, 0};
  TimeStretcher t(1, 44100);
  src.Feed(t);
  std::vector<float> block(4096);
  int64_t total = 0;
  int n;
  while ((n = t.Process(block.data(), 4096)) == 4096) total += n;
  total += n;
  EXPECT_LT(n, 4096);
  EXPECT_EQ(t.Process(block.data(), 4096), 0);
  EXPECT_EQ(t.Process(block.data(), 4096), 0);
  EXPECT_NEAR(double(total), double(in.frames()), double(kMs10));
}

TEST(Tension, EmptySourceGivesNothing) {
  const std::vector<float> empty;
  const std::vector<float> out = RunStream(empty, 2, 1024);
  EXPECT_TRUE(out.empty());
}

TEST(Tension, RejectsBadFormatsAndIgnoresBadRatios) {
  EXPECT_THROW(TimeStretcher(0, 44100), StretcherError);
  EXPECT_THROW(TimeStretcher(3, 44100), StretcherError);
  EXPECT_THROW(TimeStretcher(2, 0), StretcherError);
  EXPECT_THROW(TimeStretcher(2, 400000), StretcherError);

  const fixtures::TSignal in = fixtures::Tone(440.0, 1.0, 44100, 1);
  bool sent = false;
  const std::vector<float> out = RunStream(in.samples, 1, 2048, [&](TimeStretcher& t, int64_t) {
    if (sent) return;
    sent = true;
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
      t.SetTempo(bad);
      t.SetPitch(bad);
      t.SetTimbre(bad);
    }
  });
  EXPECT_NEAR(double(out.size()), double(in.frames()), double(kMs10));
}

// ---------------------------------------------------------------- position

// The true source position of an output frame, from the clicks: each output
// click is source click k, and between clicks the map is linear.
double TruePosition(const std::vector<int64_t>& outClicks, int64_t offset, int64_t period, double output) {
  size_t k = 1;
  while (k + 1 < outClicks.size() && double(outClicks[k]) < output) ++k;
  const double o0 = double(outClicks[k - 1]), o1 = double(outClicks[k]);
  const double s0 = double(offset + int64_t(k - 1) * period), s1 = double(offset + int64_t(k) * period);
  return s0 + (output - o0) * (s1 - s0) / (o1 - o0);
}

TEST(Tension, ReportedPositionFollowsTheOutputAcrossTempoChanges) {
  const int64_t period = 4410, offset = 1000;  // a click every 100 ms
  const fixtures::TSignal in = fixtures::Clicks(period, 12.0, 44100, 2, 0.9f, offset);
  // Tempo steps every ~2 s of output, including a jump from fast to slow.
  const double tempi[] = {1.0, 1 / 1.1, 0.6, 1.5, 1 / 1.26, 1.0};
  std::vector<std::pair<int64_t, int64_t>> reports;
  const std::vector<float> out = RunStream(
      in.samples, 2, 2205,
      [&](TimeStretcher& t, int64_t output) { t.SetTempo(tempi[std::min<int64_t>(5, output / 88200)]); },
      [&](int64_t output, int64_t reported) { reports.emplace_back(output, reported); });
  const std::vector<int64_t> clicks = FindClicks(out, 2, 600);
  const int64_t inputClicks = (in.frames() - offset + period - 1) / period;
  ASSERT_EQ(int64_t(clicks.size()), inputClicks);
  int checked = 0;
  for (const auto& [output, reported] : reports) {
    if (output <= clicks[1] || output >= clicks[clicks.size() - 2]) continue;
    // Within the click interval where the tempo changes, the linear truth
    // itself is off; a wrong change point still shows in every later interval.
    size_t k = 1;
    while (k + 1 < clicks.size() && clicks[k] < output) ++k;
    const double here = double(clicks[k] - clicks[k - 1]), before = double(clicks[k - 1] - clicks[k - 2]),
                 after = double(clicks[k + 1] - clicks[k]);
    if (std::fabs(here / before - 1) > 0.02 || std::fabs(here / after - 1) > 0.02) continue;
    EXPECT_NEAR(double(reported), TruePosition(clicks, offset, period, double(output)), double(kMs10))
        << "at output frame " << output;
    ++checked;
  }
  EXPECT_GT(checked, 100);
  // At the end the whole source has been reported.
  EXPECT_EQ(reports.back().second, int64_t(in.frames()));
}

TEST(Tension, FlushDropsPendingAudioRestartsTheCountAndKeepsTheRatios) {
  const int64_t period = 11025, offset = 500;
  const fixtures::TSignal in = fixtures::Clicks(period, 4.0, 44100, 1, 0.9f, offset);
  TVectorSource src{&in.samples, 1, 0};
  TimeStretcher t(1, 44100);
  src.Feed(t);
  int64_t reported = -1;
  t.OnPosition = [&reported](int64_t v) { reported = v; };
  t.SetTempo(0.8);
  std::vector<float> block(4410);
  for (int i = 0; i < 10; ++i) t.Process(block.data(), 4410);
  EXPECT_GT(reported, 40000);

  t.Flush();
  src.position = 0;  // the reader seeks back to the start as the chain is reset
  std::vector<float> out;
  int n;
  while ((n = t.Process(block.data(), 4410)) > 0) {
    if (out.empty()) {
      EXPECT_NEAR(double(reported), 4410 / 0.8, double(kMs10));
    }
    out.insert(out.end(), block.begin(), block.begin() + n);
  }
  // Nothing from before the flush comes out, and the kept ratio still applies.
  const std::vector<int64_t> clicks = FindClicks(out, 1, 2000);
  ASSERT_EQ(clicks.size(), 16u);
  for (size_t k = 0; k < clicks.size(); ++k)
    EXPECT_NEAR(double(clicks[k]), double(offset + int64_t(k) * period) * 0.8, double(kMs5));
  EXPECT_NEAR(double(out.size()), double(in.frames()) * 0.8, double(kMs10));
}

// ---------------------------------------------------------------- pitch and timbre

struct TToneCase {
  const char* name;
  TRatios ratios;
  double expectedHz;
};
void PrintTo(const TToneCase& c, std::ostream* os) { *os << c.name; }

class TonePitch : public ::testing::TestWithParam<TToneCase> {};

TEST_P(TonePitch, ToneComesOutAtTheExpectedFrequency) {
  const TToneCase& c = GetParam();
  const fixtures::TSignal in = fixtures::Tone(440.0, 3.0, 44100, 2, 0.5f);
  const std::vector<float> out = Process(in.samples, 2, c.ratios);
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<double> s = Spectrum(Channel(out, 2, ch), 22050, 65536);
    EXPECT_NEAR(PeakFrequency(s, kRate, 300, 700), c.expectedHz, 1.0) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, TonePitch,
                         ::testing::Values(TToneCase{"pitch_up_2", {Semitones(2), 1, 1}, 493.88},
                                           TToneCase{"timbre_up_2", {1, 1, Semitones(2)}, 440.0},
                                           TToneCase{"pitch_down_3_faster", {Semitones(-3), 0.9, 1}, 370.0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A vowel-like sound: harmonics of 150 Hz under a spectral envelope that
// peaks at 1 kHz (a Gaussian in frequency, so the log amplitudes of the
// harmonics around it lie on a parabola whose vertex is the peak).
std::vector<float> Vowel(double seconds) {
  const int64_t frames = int64_t(seconds * kRate);
  std::vector<float> x(size_t(frames), 0.0f);
  for (int k = 1; 150.0 * k < 5000; ++k) {
    const double f = 150.0 * k;
    const double a = 0.12 * (std::exp(-0.5 * std::pow((f - 1000.0) / 350.0, 2)) + 0.02);
    for (int64_t i = 0; i < frames; ++i) x[size_t(i)] += float(a * std::sin(2 * M_PI * f * double(i) / kRate + k));
  }
  return x;
}

// The envelope peak: a parabola fitted to the log magnitudes of the
// harmonics within 450 Hz of the strongest one.
double EnvelopePeak(const std::vector<double>& s, double f0) {
  std::vector<std::pair<double, double>> h;
  for (int k = 1; f0 * k < 4000; ++k) h.emplace_back(f0 * k, MagnitudeNear(s, kRate, f0 * k, 0.01 * f0 * k));
  const auto strongest = std::max_element(h.begin(), h.end(), [](auto& a, auto& b) { return a.second < b.second; });
  double sx[5] = {0, 0, 0, 0, 0}, sy[3] = {0, 0, 0};
  for (const auto& [f, m] : h) {
    if (std::fabs(f - strongest->first) > 450) continue;
    const double x = (f - strongest->first) / 1000.0, y = std::log(m);
    double p = 1;
    for (int i = 0; i < 5; ++i, p *= x) sx[i] += p;
    sy[0] += y, sy[1] += x * y, sy[2] += x * x * y;
  }
  // Normal equations of y = a + b x + c x^2.
  const double m[3][3] = {{sx[0], sx[1], sx[2]}, {sx[1], sx[2], sx[3]}, {sx[2], sx[3], sx[4]}};
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  double mb[3][3], mc[3][3];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      mb[r][col] = col == 1 ? sy[r] : m[r][col];
      mc[r][col] = col == 2 ? sy[r] : m[r][col];
    }
  const double b = det3(mb) / d, c = det3(mc) / d;
  return strongest->first - 1000.0 * b / (2 * c);
}

struct TVowelCase {
  const char* name;
  TRatios ratios;
  double f0;        // expected fundamental
  double envelope;  // expected envelope peak
  double tolerance; // relative
};
void PrintTo(const TVowelCase& c, std::ostream* os) { *os << c.name; }

class VowelShift : public ::testing::TestWithParam<TVowelCase> {};

TEST_P(VowelShift, HarmonicsAndEnvelopeMoveIndependently) {
  const TVowelCase& c = GetParam();
  const std::vector<float> in = Vowel(3.0);
  const std::vector<double> source = Spectrum(Channel(in, 1, 0), 22050, 65536);
  const double sourcePeak = EnvelopePeak(source, 150.0);
  ASSERT_NEAR(sourcePeak, 1000.0, 30.0);

  const std::vector<float> out = Process(in, 1, c.ratios);
  const std::vector<double> s = Spectrum(Channel(out, 1, 0), 22050, 65536);
  // The harmonics: the strongest one lies on the expected series.
  const double strongest = PeakFrequency(s, kRate, 300, 3000);
  const double k = std::round(strongest / c.f0);
  EXPECT_NEAR(strongest / k, c.f0, 0.01 * c.f0);
  EXPECT_NEAR(EnvelopePeak(s, c.f0), c.envelope, c.tolerance * c.envelope);
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, VowelShift,
    ::testing::Values(TVowelCase{"pitch_up_4", {Semitones(4), 1, 1}, 150 * Semitones(4), 1000, 0.10},
                      TVowelCase{"timbre_up_4", {1, 1, Semitones(4)}, 150, 1000 * Semitones(4), 0.10},
                      TVowelCase{"pitch_up_4_timbre_up_4", {Semitones(4), 1, Semitones(4)}, 150 * Semitones(4),
                                 1000 * Semitones(4), 0.10}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
