#pragma once
// PartFocus: the "hear one part" filter of a processing chain. It works on
// the chain's output blocks (interleaved 32-bit float) after the stretcher,
// so a change is heard with the next block the chain fills.
//
// Modes:
// - CentreReduce: what is equal in both channels (the mid, (L+R)/2) is
//   taken out above kKeepBelowHz; the difference (L-R)/2 is kept, scaled by
//   sqrt(2) so that a source panned hard to one side keeps its power summed
//   over both channels. The mid below kKeepBelowHz stays, so bass and kick
//   drum (usually centred) are still heard.
// - CentreOnly: both channels carry the mid; the difference is dropped.
// - Bass, LowMid, HighMid, High: one band of each channel is kept (below
//   250 Hz, 250 Hz to 1 kHz, 1 to 4 kHz, above 4 kHz), with 4th-order
//   slopes.
// On a mono chain the two centre modes pass the audio through unchanged:
// mono has no sides to tell the centre from. The band modes and the EQ
// work on mono too.
//
// EQ (any mode, Off included): a low shelf at 150 Hz, a bell at 1 kHz and a
// high shelf at 6 kHz, each -12..+12 dB in tenths.
//
// A change of setting runs the old and the new filters side by side for
// kFadeSeconds and crossfades from one to the other; a setting wanted during
// a fade is taken when that fade ends.
//
// Threads: Set/Wanted on any thread (one 64-bit atomic holds the whole
// setting); Process and Reset on the chain's processing thread. Process
// neither allocates nor locks: a changed setting only recomputes the
// coefficients of fixed-size filters, and the fade works in fixed chunks on
// the stack.

#include <array>
#include <atomic>
#include <cstdint>

namespace corvella {

struct FocusSettings {
  enum class Mode : uint8_t { Off, CentreReduce, CentreOnly, Bass, LowMid, HighMid, High };
  static constexpr int kModes = 7;
  Mode mode = Mode::Off;
  // EQ gains in tenths of a dB, each within -kEqLimit..kEqLimit.
  int16_t lowTenths = 0, midTenths = 0, highTenths = 0;
  static constexpr int kEqLimit = 120;

  // True when the filter changes the sound.
  bool Active() const { return mode != Mode::Off || lowTenths != 0 || midTenths != 0 || highTenths != 0; }
  // Gains clamped to the limit, an unknown mode read as Off.
  FocusSettings Clamped() const;
  uint64_t Pack() const;
  static FocusSettings Unpack(uint64_t bits);
  bool operator==(const FocusSettings&) const = default;
};

// A mode's short name for the window and the store ("off", "centre-reduce",
// ...), and back (unknown names read as Off).
const char* FocusModeKey(FocusSettings::Mode mode);
FocusSettings::Mode FocusModeFromKey(const char* key);
// The mode as the window shows it ("Off", "Centre reduce", ...).
const char* FocusModeLabel(FocusSettings::Mode mode);

// One second-order section (transposed direct form II) for up to two channels.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  std::array<double, 2> z1{}, z2{};
  float Step(int channel, float x) {
    const double y = b0 * x + z1[channel];
    z1[channel] = b1 * x - a1 * y + z2[channel];
    z2[channel] = b2 * x - a2 * y;
    return float(y);
  }
  void Clear() { z1 = {}, z2 = {}; }
  // Gain in dB at frequency hz for a sample rate.
  double GainDb(double hz, double samplerate) const;
  static Biquad LowPass(double hz, double q, double samplerate);
  static Biquad HighPass(double hz, double q, double samplerate);
  static Biquad LowShelf(double hz, double db, double samplerate);
  static Biquad HighShelf(double hz, double db, double samplerate);
  static Biquad Bell(double hz, double q, double db, double samplerate);
};

class PartFocus {
 public:
  static constexpr double kKeepBelowHz = 150;
  static constexpr double kEqLowHz = 150, kEqMidHz = 1000, kEqHighHz = 6000;
  // A changed setting is crossfaded in over this time (raised cosine), so a
  // switch while playing is heard as a change and not as a click.
  static constexpr double kFadeSeconds = 0.01;

  PartFocus(int samplerate, int channels);

  // Wanted setting (any thread); the next Process takes it.
  void Set(const FocusSettings& settings) { wanted.store(settings.Clamped().Pack()); }
  FocusSettings Wanted() const { return FocusSettings::Unpack(wanted.load()); }

  // Filters frames of interleaved audio in place (processing thread).
  void Process(float* interleaved, int64_t frames);
  // Drops the filters' memory (after a seek or a flush).
  void Reset();

  // The EQ's gain in dB at hz as the current coefficients give it (tests).
  double EqGainDb(double hz) const;
  // True while a change is being crossfaded in (tests).
  bool Fading() const { return fadeDone < fadeFrames; }

 private:
  // One configured filter set: the setting it runs and its filters' memory.
  struct Stage {
    FocusSettings now;
    // The mid's low band (centre reduce) and the band filters: two sections
    // each way, a 4th-order slope.
    std::array<Biquad, 2> midLow;
    std::array<Biquad, 2> bandLow, bandHigh;
    bool useBandLow = false, useBandHigh = false;
    std::array<Biquad, 3> eq;
    bool eqOn = false;

    void Configure(const FocusSettings& s, double samplerate);
    void Clear();
    void Run(float* interleaved, int64_t frames, int channelCount);
  };

  const int samplerate;
  const int channels;
  const int64_t fadeFrames;  // kFadeSeconds at the chain's rate
  std::atomic<uint64_t> wanted{0};
  uint64_t applied = ~uint64_t(0);
  // stages[live] runs the applied setting; during a fade the other one still
  // runs the one before it, and the output moves from the old to the new.
  std::array<Stage, 2> stages;
  int live = 0;
  int64_t fadeDone = 0;  // frames of the fade behind; fadeFrames when none runs
};

}  // namespace corvella
