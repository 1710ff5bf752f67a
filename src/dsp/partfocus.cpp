/*
 * Implements the part-focus filter: the mode name table, packing of a setting into one 64-bit
 * word, biquad designs and a two-stage filter engine. Set stores packed bits atomically. When they
 * differ from the applied bits and no fade runs, Process copies the live Stage, filter memory
 * included, into the spare slot, reconfigures the copy, makes it live and crossfades to it. A
 * Stage runs centre processing, then the band filters, then the three EQ sections.
 */
#include "dsp/partfocus.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace corvella {

namespace {

// Ties a mode to its stored key and window label. The lookups below scan the table in order.
struct ModeName {
  FocusSettings::Mode mode;
  const char* key;
  const char* label;
};
constexpr ModeName kModeNames[FocusSettings::kModes] = {
    {FocusSettings::Mode::Off, "off", "Off"},
    {FocusSettings::Mode::CentreReduce, "centre-reduce", "Centre reduce"},
    {FocusSettings::Mode::CentreOnly, "centre-only", "Centre only"},
    {FocusSettings::Mode::Bass, "bass", "Bass"},
    {FocusSettings::Mode::LowMid, "low-mid", "Low-mid"},
    {FocusSettings::Mode::HighMid, "high-mid", "High-mid"},
    {FocusSettings::Mode::High, "high", "High"},
};

// Butterworth Q of each section of a 4th-order slope built of two equal
// sections (the slope is -6 dB at the corner).
constexpr double kSectionQ = std::numbers::sqrt2 / 2;
constexpr double kBellQ = 0.9;

struct Trig {
  double cosw, sinw;
  Trig(double hz, double samplerate) {
    // The frequency is clamped to 1 Hz .. 0.49 × rate so that w stays below pi. At 44100 Hz, 30
    // kHz becomes 21609 Hz.
    const double w = 2 * std::numbers::pi * std::clamp(hz, 1.0, samplerate * 0.49) / samplerate;
    cosw = std::cos(w);
    sinw = std::sin(w);
  }
};

// Divides by a0 so that Step can assume a leading denominator coefficient of 1.
Biquad Normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  Biquad f;
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = a1 / a0;
  f.a2 = a2 / a0;
  return f;
}

}  // namespace

FocusSettings FocusSettings::Clamped() const {
  FocusSettings s = *this;
  // Unpack can be given any bits, so a mode byte of kModes or more reads as Off.
  if (uint8_t(s.mode) >= kModes) s.mode = Mode::Off;
  // For example, 200 tenths becomes 120 (12 dB).
  for (int16_t* g : {&s.lowTenths, &s.midTenths, &s.highTenths}) *g = int16_t(std::clamp<int>(*g, -kEqLimit, kEqLimit));
  return s;
}

// Mode goes in bits 0..7 and the gains in bits 16, 32 and 48 upward. Going through uint16_t stops
// a negative gain from sign-extending into the fields above it. The default setting packs to 0,
// the initial value of wanted.
uint64_t FocusSettings::Pack() const {
  return uint64_t(uint8_t(mode)) | uint64_t(uint16_t(lowTenths)) << 16 | uint64_t(uint16_t(midTenths)) << 32 |
         uint64_t(uint16_t(highTenths)) << 48;
}

FocusSettings FocusSettings::Unpack(uint64_t bits) {
  FocusSettings s;
  s.mode = Mode(uint8_t(bits & 0xff));
  // Reading back through int16_t restores the sign, so 0xFF9C becomes -100.
  s.lowTenths = int16_t(uint16_t(bits >> 16));
  s.midTenths = int16_t(uint16_t(bits >> 32));
  s.highTenths = int16_t(uint16_t(bits >> 48));
  return s.Clamped();
}

const char* FocusModeKey(FocusSettings::Mode mode) {
  for (const ModeName& m : kModeNames)
    if (m.mode == mode) return m.key;
  return "off";
}

// A null or unknown key gives Off.
FocusSettings::Mode FocusModeFromKey(const char* key) {
  for (const ModeName& m : kModeNames)
    if (key && std::strcmp(m.key, key) == 0) return m.mode;
  return FocusSettings::Mode::Off;
}

const char* FocusModeLabel(FocusSettings::Mode mode) {
  for (const ModeName& m : kModeNames)
    if (m.mode == mode) return m.label;
  return "Off";
}

// Evaluates H at z = e^(jw). The denominator's leading 1 relies on the coefficients having been
// normalised.
double Biquad::GainDb(double hz, double samplerate) const {
  const std::complex<double> z1inv = std::polar(1.0, -2 * std::numbers::pi * hz / samplerate);
  const std::complex<double> z2inv = z1inv * z1inv;
  const std::complex<double> h = (b0 + b1 * z1inv + b2 * z2inv) / (1.0 + a1 * z1inv + a2 * z2inv);
  return 20 * std::log10(std::abs(h));
}

Biquad Biquad::LowPass(double hz, double q, double samplerate) {
  const Trig t(hz, samplerate);
  const double alpha = t.sinw / (2 * q);
  return Normalised((1 - t.cosw) / 2, 1 - t.cosw, (1 - t.cosw) / 2, 1 + alpha, -2 * t.cosw, 1 - alpha);
}

Biquad Biquad::HighPass(double hz, double q, double samplerate) {
  const Trig t(hz, samplerate);
  const double alpha = t.sinw / (2 * q);
  return Normalised((1 + t.cosw) / 2, -(1 + t.cosw), (1 + t.cosw) / 2, 1 + alpha, -2 * t.cosw, 1 - alpha);
}

Biquad Biquad::Bell(double hz, double q, double db, double samplerate) {
  const Trig t(hz, samplerate);
  // a is 10^(dB/40). At 0 dB a is 1, the numerator equals the denominator and the section passes
  // audio unchanged. The same holds for both shelves.
  const double a = std::pow(10.0, db / 40), alpha = t.sinw / (2 * q);
  return Normalised(1 + alpha * a, -2 * t.cosw, 1 - alpha * a, 1 + alpha / a, -2 * t.cosw, 1 - alpha / a);
}

// Shelves of slope 1 (the steepest without a bump).
Biquad Biquad::LowShelf(double hz, double db, double samplerate) {
  const Trig t(hz, samplerate);
  const double a = std::pow(10.0, db / 40), beta = 2 * std::sqrt(a) * t.sinw / std::numbers::sqrt2;
  return Normalised(a * ((a + 1) - (a - 1) * t.cosw + beta), 2 * a * ((a - 1) - (a + 1) * t.cosw),
                    a * ((a + 1) - (a - 1) * t.cosw - beta), (a + 1) + (a - 1) * t.cosw + beta,
                    -2 * ((a - 1) + (a + 1) * t.cosw), (a + 1) + (a - 1) * t.cosw - beta);
}

Biquad Biquad::HighShelf(double hz, double db, double samplerate) {
  const Trig t(hz, samplerate);
  const double a = std::pow(10.0, db / 40), beta = 2 * std::sqrt(a) * t.sinw / std::numbers::sqrt2;
  return Normalised(a * ((a + 1) + (a - 1) * t.cosw + beta), -2 * a * ((a - 1) + (a + 1) * t.cosw),
                    a * ((a + 1) + (a - 1) * t.cosw - beta), (a + 1) - (a - 1) * t.cosw + beta,
                    2 * ((a - 1) - (a + 1) * t.cosw), (a + 1) - (a - 1) * t.cosw - beta);
}

// Channels are clamped to 1..2 to match Biquad's two-channel memory and Process's two-channel
// chunk buffer. At 44100 Hz the fade lasts 441 frames. fadeDone equal to fadeFrames means no fade
// is running.
PartFocus::PartFocus(int samplerate_, int channels_)
    : samplerate(samplerate_), channels(std::clamp(channels_, 1, 2)),
      fadeFrames(std::max<int64_t>(1, std::llround(kFadeSeconds * samplerate_))), fadeDone(fadeFrames) {
  for (Stage& st : stages) st.Configure(FocusSettings{}, samplerate);
  // The default setting packs to wanted's initial 0. Unless Set was called first, the first
  // Process therefore starts no fade.
  applied = FocusSettings{}.Pack();
}

// Keeps the filters' memory where a section stays the same kind, so that a
// change of gain or band starts from the music already in the filters.
void PartFocus::Stage::Configure(const FocusSettings& s, double rate) {
  using Mode = FocusSettings::Mode;
  // Copies only coefficients, leaving z1/z2 as they are. Configure runs on a copy of the live
  // stage, so the music already in the filters carries on.
  const auto keep = [](Biquad& f, const Biquad& n) {
    f.b0 = n.b0, f.b1 = n.b1, f.b2 = n.b2, f.a1 = n.a1, f.a2 = n.a2;
  };
  for (Biquad& f : midLow) keep(f, Biquad::LowPass(kKeepBelowHz, kSectionQ, rate));
  double lowCorner = 0, highCorner = 0;  // 0: no such edge
  // The centre modes and Off leave both corners 0, so no band filter runs for them.
  switch (s.mode) {
    case Mode::Bass: highCorner = 250; break;
    case Mode::LowMid: lowCorner = 250, highCorner = 1000; break;
    case Mode::HighMid: lowCorner = 1000, highCorner = 4000; break;
    case Mode::High: lowCorner = 4000; break;
    default: break;
  }
  // bandLow cuts what is below the band (a high-pass), bandHigh what is above.
  useBandLow = lowCorner > 0;
  useBandHigh = highCorner > 0;
  for (Biquad& f : bandLow)
    if (useBandLow) keep(f, Biquad::HighPass(lowCorner, kSectionQ, rate));
  for (Biquad& f : bandHigh)
    if (useBandHigh) keep(f, Biquad::LowPass(highCorner, kSectionQ, rate));
  // Tenths become dB, so -35 gives a -3.5 dB low shelf.
  keep(eq[0], Biquad::LowShelf(kEqLowHz, s.lowTenths / 10.0, rate));
  keep(eq[1], Biquad::Bell(kEqMidHz, kBellQ, s.midTenths / 10.0, rate));
  keep(eq[2], Biquad::HighShelf(kEqHighHz, s.highTenths / 10.0, rate));
  eqOn = s.lowTenths != 0 || s.midTenths != 0 || s.highTenths != 0;
  // A section that was not running starts from silence.
  const bool wasCentre = now.mode == Mode::CentreReduce;
  // midLow is cleared only on entering CentreReduce. Staying in that mode keeps its memory.
  if (s.mode == Mode::CentreReduce && !wasCentre)
    for (Biquad& f : midLow) f.Clear();
  // Any change of mode clears the band filters, even between two modes that use the same kind of
  // filter.
  if (s.mode != now.mode) {
    for (Biquad& f : bandLow) f.Clear();
    for (Biquad& f : bandHigh) f.Clear();
  }
  // Off EQ sections are skipped in Run. Clearing them means that turning the EQ back on starts
  // from silence.
  if (!eqOn)
    for (Biquad& f : eq) f.Clear();
  now = s;
}

void PartFocus::Stage::Clear() {
  for (auto* set : {&midLow, &bandLow, &bandHigh})
    for (Biquad& f : *set) f.Clear();
  for (Biquad& f : eq) f.Clear();
}

void PartFocus::Stage::Run(float* interleaved, int64_t frames, int channelCount) {
  using Mode = FocusSettings::Mode;
  const bool stereo = channelCount == 2;
  // The centre modes act only on stereo. On mono the code goes straight to the band and EQ
  // filters.
  if (stereo && now.mode == Mode::CentreReduce) {
    constexpr float kSide = float(std::numbers::sqrt2);
    for (int64_t i = 0; i < frames; ++i) {
      float* f = interleaved + 2 * i;
      // Hard-left input L=1, R=0 gives mid 0.5 and side about 0.707. With the mid's highs removed,
      // each output channel is about ±0.707, so the summed power stays 1.
      const float mid = 0.5f * (f[0] + f[1]), side = 0.5f * (f[0] - f[1]) * kSide;
      // The mid is one signal, so both sections use channel slot 0.
      const float low = midLow[1].Step(0, midLow[0].Step(0, mid));
      f[0] = low + side;
      f[1] = low - side;
    }
  } else if (stereo && now.mode == Mode::CentreOnly) {
    for (int64_t i = 0; i < frames; ++i) {
      float* f = interleaved + 2 * i;
      f[0] = f[1] = 0.5f * (f[0] + f[1]);
    }
  }
  // Each channel uses its own memory slot c. The order is high-pass, then low-pass, then low
  // shelf, bell and high shelf.
  if (useBandLow || useBandHigh || eqOn) {
    for (int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < channelCount; ++c) {
        float& x = interleaved[i * channelCount + c];
        if (useBandLow) x = bandLow[1].Step(c, bandLow[0].Step(c, x));
        if (useBandHigh) x = bandHigh[1].Step(c, bandHigh[0].Step(c, x));
        if (eqOn) x = eq[2].Step(c, eq[1].Step(c, eq[0].Step(c, x)));
      }
  }
}

// Ends any fade. applied is left alone, so a pending setting is taken on the next Process.
void PartFocus::Reset() {
  for (Stage& st : stages) st.Clear();
  fadeDone = fadeFrames;
}

double PartFocus::EqGainDb(double hz) const {
  double db = 0;
  // Summing dB is the same as multiplying the three sections' gains.
  for (const Biquad& f : stages[size_t(live)].eq) db += f.GainDb(hz, samplerate);
  return db;
}

void PartFocus::Process(float* interleaved, int64_t frames) {
  const uint64_t bits = wanted.load(std::memory_order_relaxed);
  // A setting changed during a fade waits. When the fade ends, only the latest wanted bits are
  // taken, and any settings in between are skipped.
  if (bits != applied && !Fading()) {
    // The running stage goes on with the old setting; a copy of it, memory
    // included, takes the new one.
    Stage& next = stages[size_t(1 - live)];
    next = stages[size_t(live)];
    next.Configure(FocusSettings::Unpack(bits), samplerate);
    // The switch and the fade start happen even when the block is empty or null.
    live = 1 - live;
    applied = bits;
    fadeDone = 0;
  }
  if (frames <= 0 || !interleaved) return;
  Stage& current = stages[size_t(live)];
  int64_t done = 0;
  // The fade's frames: both stages filter the same input, and the output
  // moves from the old stage's to the new one's.
  constexpr int64_t kChunk = 256;
  // Sized for two channels, which is the most the constructor allows.
  float old[kChunk * 2];
  Stage& before = stages[size_t(1 - live)];
  while (done < frames && Fading()) {
    // The fade can end inside a block. The frames left after it go through the live stage alone at
    // the end.
    const int64_t n = std::min({kChunk, frames - done, fadeFrames - fadeDone});
    float* x = interleaved + done * channels;
    // The old stage needs the same unfiltered input that the new stage gets in place.
    std::memcpy(old, x, size_t(n * channels) * sizeof(float));
    before.Run(old, n, channels);
    current.Run(x, n, channels);
    for (int64_t i = 0; i < n; ++i) {
      // The raised-cosine weight reaches exactly 1 on the last fade frame. With 441 frames it
      // starts at about 1.3e-5 and ends at 0.5 - 0.5·cos(pi) = 1.
      const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * double(fadeDone + i + 1) / double(fadeFrames));
      for (int c = 0; c < channels; ++c) {
        float& y = x[i * channels + c];
        y = float(old[i * channels + c] + w * (y - old[i * channels + c]));
      }
    }
    done += n;
    fadeDone += n;
  }
  if (done < frames) current.Run(interleaved + done * channels, frames - done, channels);
}

}  // namespace corvella
