// The part focus filter on constructed mixes: how far a centred source is
// taken down and a hard-panned one kept (centre reduce, centre only), the
// EQ's gain at its band centres, the bands, mono, and a setting changed
// between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "dsp/partfocus.h"

namespace corvella {}
using namespace corvella;

namespace {

constexpr int kRate = 44100;

// Amplitude of the sine at hz in one channel of interleaved audio, over
// [from, from + n) frames (a whole number of cycles keeps other tones out).
double SineAmplitude(const std::vector<float>& x, int channels, int channel, double hz, size_t from, size_t n) {
  double c = 0, s = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * std::numbers::pi * hz * double(from + i) / kRate;
    const double v = x[(from + i) * channels + channel];
    c += v * std::cos(w);
    s += v * std::sin(w);
  }
  return 2 * std::hypot(c, s) / double(n);
}

double Db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// One second of a stereo mix: a centred tone (both channels) and a tone in
// the left channel only.
std::vector<float> Mix(double centreHz, double centreAmp, double leftHz, double leftAmp, size_t frames) {
  std::vector<float> x(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    const double centre = centreAmp * std::sin(2 * std::numbers::pi * centreHz * t);
    const double left = leftAmp * std::sin(2 * std::numbers::pi * leftHz * t);
    x[2 * i] = float(centre + left);
    x[2 * i + 1] = float(centre);
  }
  return x;
}

// Runs the filter in blocks of 512 frames, as the player's refills do.
void RunBlocks(PartFocus& f, std::vector<float>& x, int channels) {
  const int64_t frames = int64_t(x.size()) / channels;
  for (int64_t at = 0; at < frames; at += 512) f.Process(x.data() + at * channels, std::min<int64_t>(512, frames - at));
}

struct Levels {
  double centreDb;  // the centred tone, in each channel, against the input
  double sideDb;    // the panned tone: power summed over both channels, against the input
  double sideOwnDb; // the panned tone in its own channel
};

Levels Measure(FocusSettings::Mode mode, double centreHz, double sideHz) {
  const size_t frames = 2 * kRate;
  std::vector<float> x = Mix(centreHz, 0.3, sideHz, 0.3, frames);
  PartFocus f(kRate, 2);
  f.Set({mode});
  RunBlocks(f, x, 2);
  // The second second: the filters have settled.
  const size_t from = kRate, n = kRate;
  const double cl = SineAmplitude(x, 2, 0, centreHz, from, n), cr = SineAmplitude(x, 2, 1, centreHz, from, n);
  const double sl = SineAmplitude(x, 2, 0, sideHz, from, n), sr = SineAmplitude(x, 2, 1, sideHz, from, n);
  return {Db(std::max(cl, cr) / 0.3), Db(std::sqrt(sl * sl + sr * sr) / 0.3), Db(sl / 0.3)};
}

TEST(PartFocus, CentreReduceTakesTheCentreDownAndKeepsTheSides) {
  struct Case {
    double centreHz, sideHz;
  };
  for (const Case c : {Case{440, 660}, Case{880, 330}, Case{2000, 1250}}) {
    const Levels l = Measure(FocusSettings::Mode::CentreReduce, c.centreHz, c.sideHz);
    std::printf("centre reduce: centred %.0f Hz %.1f dB, panned %.0f Hz %.2f dB (both channels), %.2f dB (own channel)\n",
                c.centreHz, l.centreDb, c.sideHz, l.sideDb, l.sideOwnDb);
    EXPECT_LT(l.centreDb, -35.0) << c.centreHz;
    EXPECT_NEAR(l.sideDb, 0.0, 0.5) << c.sideHz;
  }
}

TEST(PartFocus, CentreReduceKeepsACentredBass) {
  const Levels l = Measure(FocusSettings::Mode::CentreReduce, 55, 660);
  std::printf("centre reduce: centred 55 Hz %.2f dB\n", l.centreDb);
  EXPECT_NEAR(l.centreDb, 0.0, 0.5);
}

TEST(PartFocus, CentreOnlyKeepsTheCentreAndHalvesEachSide) {
  for (const double sideHz : {660.0, 330.0}) {
    const Levels l = Measure(FocusSettings::Mode::CentreOnly, 440, sideHz);
    std::printf("centre only: centred 440 Hz %.2f dB, panned %.0f Hz %.2f dB (own channel), %.2f dB (both)\n",
                l.centreDb, sideHz, l.sideOwnDb, l.sideDb);
    EXPECT_NEAR(l.centreDb, 0.0, 0.1);
    EXPECT_NEAR(l.sideOwnDb, -6.02, 0.1);
  }
}

TEST(PartFocus, OffLeavesTheAudioAsItIs) {
  std::vector<float> x = Mix(440, 0.3, 660, 0.3, kRate / 4);
  const std::vector<float> before = x;
  PartFocus f(kRate, 2);
  RunBlocks(f, x, 2);
  EXPECT_EQ(x, before);
}

TEST(PartFocus, MonoPassesTheCentreModesThrough) {
  std::vector<float> x(kRate / 4);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.4 * std::sin(2 * std::numbers::pi * 440 * double(i) / kRate));
  for (const auto mode : {FocusSettings::Mode::CentreReduce, FocusSettings::Mode::CentreOnly}) {
    std::vector<float> y = x;
    PartFocus f(kRate, 1);
    f.Set({mode});
    RunBlocks(f, y, 1);
    EXPECT_EQ(y, x) << FocusModeKey(mode);
  }
}

// The EQ at its band centres (measured on a tone through the filter), one
// band at a time and all three at once.
TEST(PartFocus, EqGainAtBandCentresIsWhatIsSet) {
  struct Case {
    int16_t low, mid, high;
  };
  const double centres[3] = {50, 1000, 14000};
  for (const Case c : {Case{120, 0, 0}, Case{0, -120, 0}, Case{0, 0, 65}, Case{-120, 120, -120}, Case{120, 120, 120},
                       Case{-45, 80, 30}}) {
    FocusSettings s;
    s.lowTenths = c.low, s.midTenths = c.mid, s.highTenths = c.high;
    const int16_t set[3] = {c.low, c.mid, c.high};
    for (int band = 0; band < 3; ++band) {
      for (const int channels : {1, 2}) {
        std::vector<float> x(size_t(kRate) * channels);
        for (size_t i = 0; i < size_t(kRate); ++i)
          for (int ch = 0; ch < channels; ++ch)
            x[i * channels + ch] = float(0.1 * std::sin(2 * std::numbers::pi * centres[band] * double(i) / kRate));
        PartFocus f(kRate, channels);
        f.Set(s);
        RunBlocks(f, x, channels);
        const double db = Db(SineAmplitude(x, channels, channels - 1, centres[band], kRate / 2, kRate / 2) / 0.1);
        std::printf("eq %+.1f/%+.1f/%+.1f dB: at %.0f Hz %+.2f dB (set %+.1f)\n", c.low / 10.0, c.mid / 10.0,
                    c.high / 10.0, centres[band], db, set[band] / 10.0);
        EXPECT_NEAR(db, set[band] / 10.0, 0.5) << centres[band] << " Hz, " << channels << " channels";
      }
    }
  }
}

TEST(PartFocus, BandsKeepTheirBandAndCutTheOthers) {
  struct Case {
    FocusSettings::Mode mode;
    double inside;
    std::vector<double> outside;
  };
  using M = FocusSettings::Mode;
  const Case cases[] = {{M::Bass, 80, {1000, 4000}},
                        {M::LowMid, 500, {60, 4000}},
                        {M::HighMid, 2000, {250, 12000}},
                        {M::High, 10000, {100, 1000}}};
  for (const Case& c : cases) {
    const auto level = [&](double hz) {
      std::vector<float> x(size_t(kRate) * 2);
      for (size_t i = 0; i < size_t(kRate); ++i)
        x[2 * i] = x[2 * i + 1] = float(0.2 * std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
      PartFocus f(kRate, 2);
      f.Set({c.mode});
      RunBlocks(f, x, 2);
      return Db(SineAmplitude(x, 2, 0, hz, kRate / 2, kRate / 2) / 0.2);
    };
    // Two 4th-order slopes (-6 dB at each corner) two octaves apart leave
    // about -1 dB at the band's middle.
    EXPECT_NEAR(level(c.inside), 0.0, 1.5) << FocusModeKey(c.mode);
    for (const double hz : c.outside) EXPECT_LT(level(hz), -20.0) << FocusModeKey(c.mode) << " at " << hz;
  }
}

// A setting made between two blocks acts on the very next block.
TEST(PartFocus, ChangeActsOnTheNextBlock) {
  PartFocus f(kRate, 2);
  std::vector<float> block = Mix(1000, 0.3, 660, 0.0, 4096);
  f.Process(block.data(), 2048);
  f.Set({FocusSettings::Mode::CentreReduce});
  f.Process(block.data() + 2 * 2048, 2048);
  // The second half: the centred 1 kHz tone is gone (after the low band's
  // first few milliseconds).
  double peak = 0;
  for (size_t i = 2048 + 441; i < 4096; ++i) peak = std::max(peak, double(std::abs(block[2 * i])));
  EXPECT_LT(peak, 0.3 * 0.02);
  double before = 0;
  for (size_t i = 0; i < 2048; ++i) before = std::max(before, double(std::abs(block[2 * i])));
  EXPECT_GT(before, 0.29);
}

// A setting changed while music plays is crossfaded in: no sample steps
// further than the music itself does (a switch from a loud centre to none
// used to jump by the tone's whole level in one sample), and once the fade
// is over the new setting alone is heard.
TEST(PartFocus, ASwitchWhilePlayingIsCrossfadedWithoutAClick) {
  using Mode = FocusSettings::Mode;
  const struct {
    FocusSettings from, to;
  } cases[] = {
      {{Mode::Off}, {Mode::CentreReduce}},
      {{Mode::CentreReduce}, {Mode::Off}},
      {{Mode::Off}, {Mode::High}},
      {{Mode::Bass}, {Mode::HighMid}},
      {{Mode::Off, 0, 0, 0}, {Mode::Off, 0, 120, 0}},  // the 1 kHz bell to +12 dB
  };
  const size_t frames = 8192, at = 4096 + 100;  // the switch falls inside a block
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FocusModeKey(c.from.mode)) + " to " + FocusModeKey(c.to.mode));
    std::vector<float> x = Mix(1000, 0.3, 660, 0.2, frames);
    PartFocus f(kRate, 2);
    f.Set(c.from);
    f.Process(x.data(), int64_t(at));
    f.Set(c.to);
    f.Process(x.data() + 2 * at, int64_t(frames - at));
    EXPECT_FALSE(f.Fading());
    // The music's own largest step: both sines' slopes at full level, four
    // times that where the bell raises 1 kHz by 12 dB.
    const double own = (0.3 + 0.2) * 2 * M_PI * 1000.0 / kRate * (c.to.midTenths > 0 ? 4.0 : 1.2);
    double step = 0;
    for (size_t i = at - 50; i < at + 600; ++i)
      for (int ch = 0; ch < 2; ++ch)
        step = std::max(step, double(std::abs(x[2 * i + ch] - x[2 * (i - 1) + ch])));
    EXPECT_LT(step, own) << "a click at the switch";
  }
  // Off to centre reduce: the jump a hard switch makes would be the whole
  // centre tone; the fade keeps each step below a tenth of it.
  std::vector<float> x = Mix(1000, 0.3, 660, 0.0, frames);
  PartFocus f(kRate, 2);
  f.Process(x.data(), int64_t(at));
  f.Set({Mode::CentreReduce});
  f.Process(x.data() + 2 * at, int64_t(frames - at));
  double step = 0;
  for (size_t i = at; i < at + 441; ++i) step = std::max(step, double(std::abs(x[2 * i] - x[2 * (i - 1)])));
  EXPECT_LT(step, 0.3 * 2 * M_PI * 1000.0 / kRate * 1.2);
  // The fade is over 10 ms after the switch: the centre is gone from there on.
  double after = 0;
  for (size_t i = at + 441 + 441; i < frames; ++i) after = std::max(after, double(std::abs(x[2 * i])));
  EXPECT_LT(after, 0.3 * 0.02);
}

TEST(PartFocus, SettingsPackAndClamp) {
  FocusSettings s;
  s.mode = FocusSettings::Mode::HighMid;
  s.lowTenths = -120, s.midTenths = 37, s.highTenths = 120;
  EXPECT_EQ(FocusSettings::Unpack(s.Pack()), s);
  FocusSettings wild;
  wild.mode = FocusSettings::Mode(200);
  wild.lowTenths = 999, wild.midTenths = -999;
  const FocusSettings c = wild.Clamped();
  EXPECT_EQ(c.mode, FocusSettings::Mode::Off);
  EXPECT_EQ(c.lowTenths, 120);
  EXPECT_EQ(c.midTenths, -120);
  for (int m = 0; m < FocusSettings::kModes; ++m)
    EXPECT_EQ(FocusModeFromKey(FocusModeKey(FocusSettings::Mode(m))), FocusSettings::Mode(m));
  EXPECT_EQ(FocusModeFromKey("nonsense"), FocusSettings::Mode::Off);
}

}  // namespace
