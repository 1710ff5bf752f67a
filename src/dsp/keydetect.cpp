#include "dsp/keydetect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "dsp/chromagram/Chromagram.h"
#include "dsp/cpudispatch.h"
#include "dsp/keydetection/GetKeyMode.h"
#include "dsp/rateconversion/Decimator.h"

namespace corvella {

namespace {

// Probe-tone ratings of the twelve degrees of a major and a minor key, from
// listening experiments; the fit of a song's pitch-class profile to these,
// rotated to each tonic, is the classic measure of how well a key explains
// the notes heard.
constexpr std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Where the bass of a song in a key spends its time: mostly on the tonic,
// then the fifth and the fourth.
constexpr std::array<double, 12> kBassProfile = {1.0, 0, 0, 0, 0, 0.3, 0, 0.5, 0, 0, 0, 0};

// Frames quieter than this (RMS of the mono mix) carry no key evidence.
constexpr double kSilence = 1e-4;
// Share of the pitch-class profile from which a note counts as present.
constexpr double kPresent = 0.05;
// A pitch-class profile this smooth is noise, not notes. The measure is the
// profile's roughness: the RMS of its second differences from C to B over
// its mean. Notes make neighbouring pitch classes differ (in the key, out of
// it); noise gives a profile that at most rises steadily with pitch (the
// chromagram's bins widen with frequency, so white noise gives B a third
// more than C), which a spread-based measure mistook for notes. White,
// pink and brown noise give 0.04..0.11; the excerpts of real recordings of
// bench/dsp/real_consistency.py and their variants (376 files) 0.17 or more
// (median 0.58).
constexpr double kSmooth = 0.14;
// Fit of the song's notes to the best key profile below which no key is
// named: a click track fits at 0.30. The fit alone does not tell music from
// noise (noise fits at 0.41; of 171 analyses of real recordings and their
// variants 47 fit below 0.5, where a threshold at 0.5 named a key for some
// variants of a recording and none for others, and 2 below 0.32, both
// variants of a largely percussive cue), so it only keeps out what has no
// notes.
constexpr double kTonal = 0.32;
// Seconds of sounding audio below which no key is named.
constexpr double kShortest = 5.0;

// The library's chromagram starts at C3, a hard edge in the middle of the
// bass, where music is loudest: the pitch classes just above the edge (C,
// C#, D) collect the bass notes there, those below it (A, Bb, B) lose
// theirs, so a transposed song's profile leans towards whichever pitch
// classes its bass happens to reach above C3. On the real recordings of
// bench/dsp/real_consistency.py the profile of a variant shifted by -3, +2
// and +5 semitones, moved back, differed from the original's by 0.14, 0.09
// and 0.15 (sum of absolute differences, mean of 29 excerpts), twice what
// a tempo change causes. A high-pass in front of the library (second
// order, corner kTrebleCorner Hz, -12 dB an octave below) lowers the bass
// at the edge by about 12 dB, and those differences fall to 0.05, 0.04 and
// 0.06. The
// bass profile has its own chromagram and gets the audio unfiltered.
constexpr double kTrebleCorner = 250.0;

constexpr int kDecimation = 8;
constexpr double kTuning = 440.0;

double MidiFrequency(int note) { return kTuning * std::pow(2.0, (note - 69) / 12.0); }

double Correlation(const double* a, const double* b, int n) {
  const double ma = std::accumulate(a, a + n, 0.0) / n;
  const double mb = std::accumulate(b, b + n, 0.0) / n;
  double num = 0, da = 0, db = 0;
  for (int i = 0; i < n; ++i) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) * (a[i] - ma);
    db += (b[i] - mb) * (b[i] - mb);
  }
  return da > 0 && db > 0 ? num / std::sqrt(da * db) : 0.0;
}

std::vector<double> Normalised(const std::array<double, 12>& v) {
  const double sum = std::accumulate(v.begin(), v.end(), 0.0);
  std::vector<double> out(12, 0.0);
  if (sum > 0)
    for (int i = 0; i < 12; ++i) out[size_t(i)] = v[size_t(i)] / sum;
  return out;
}

MusicKey KeyOfIndex(int index) { return {index % 12, index >= 12}; }

// The decimation by kDecimation in front of both chromagrams: a
// windowed-sinc low-pass (kDecimatorTaps taps, Blackman window, cut-off
// at the new Nyquist frequency) evaluated only at the samples kept. The
// chromagrams reach up to C7 (2093 Hz), and what lies above the new
// Nyquist frequency folds down to the new rate minus itself, so the
// filter must be flat up to about 2.1 kHz and have cut by the new rate
// less that: at 44.1 kHz it is flat within 0.01 dB to 2.1 kHz and below
// -70 dB from 3.4 kHz on. A recursive anti-alias filter (which the key
// library brings) must run over every input sample, each output waiting
// on the one before; this one computes 23 independent products per input
// sample, four at a time, and one decimated stream serves both
// chromagrams.
constexpr int kDecimatorTaps = 184;
static_assert(kDecimatorTaps % 4 == 0, "the filter loop takes four taps at a time");

// Sum of taps[t] * x[t] over kDecimatorTaps values, in four interleaved
// partial sums added at the end: the same operations in the same order in
// the baseline and the AVX2 build, so both give the same value.
[[gnu::always_inline]] inline double FilterAt(const double* __restrict taps, const double* __restrict x) {
  double a[4] = {0, 0, 0, 0};
  for (int t = 0; t < kDecimatorTaps; t += 4)
    for (int k = 0; k < 4; ++k) a[k] += taps[t + k] * x[t + k];
  return (a[0] + a[1]) + (a[2] + a[3]);
}

using FilterBlock = void (*)(const double* taps, const double* history, size_t outputs, size_t factor,
                             double* out);

[[gnu::always_inline]] inline void FilterBlockBody(const double* taps, const double* history, size_t outputs,
                                                   size_t factor, double* out) {
  // The window of output o ends at the input sample kept for it.
  for (size_t o = 0; o < outputs; ++o) out[o] = FilterAt(taps, history + (o + 1) * factor - 1);
}

void FilterBlockBaseline(const double* taps, const double* history, size_t outputs, size_t factor, double* out) {
  FilterBlockBody(taps, history, outputs, factor, out);
}

[[gnu::target("avx2")]] void FilterBlockAvx2(const double* taps, const double* history, size_t outputs,
                                             size_t factor, double* out) {
  FilterBlockBody(taps, history, outputs, factor, out);
}

FilterBlock ChosenFilterBlock() {
  static const FilterBlock chosen = ChooseAvx2<FilterBlock>(FilterBlockAvx2, FilterBlockBaseline);
  return chosen;
}

class ChromaDecimator {
 public:
  explicit ChromaDecimator(int factor)
      : Factor(size_t(factor)), Taps(kDecimatorTaps), History(kDecimatorTaps - 1, 0.0) {
    // The new Nyquist frequency, in cycles per input sample.
    const double cutoff = 0.5 / factor;
    const double centre = 0.5 * (kDecimatorTaps - 1);
    double sum = 0;
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const double x = t - centre;
      const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
      const double phase = 2 * M_PI * t / (kDecimatorTaps - 1);
      const double blackman = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
      Taps[size_t(t)] = sinc * blackman;
      sum += Taps[size_t(t)];
    }
    for (double& v : Taps) v /= sum;  // unity gain at DC
  }

  // Filters `count` input samples (a multiple of the factor) and writes
  // every factor-th output, count / factor values.
  void Process(const double* in, size_t count, double* out) {
    const size_t kept = kDecimatorTaps - 1;
    History.resize(kept + count);
    std::copy(in, in + count, History.begin() + long(kept));
    ChosenFilterBlock()(Taps.data(), History.data(), count / Factor, Factor, out);
    std::copy(History.end() - long(kept), History.end(), History.begin());
    History.resize(kept);
  }

 private:
  size_t Factor;
  std::vector<double> Taps;
  std::vector<double> History;  // the last kDecimatorTaps - 1 inputs, then the block being filtered
};

// The library's key finder, fed audio we have decimated already: it
// decimates by 8 itself with a recursive filter over every input sample,
// which took over a third of the key thread's time. Its decimator is a
// member it gives derived classes; one that decimates by 1 (a copy) takes
// its place, and process() then takes FrameSize() samples at the
// decimated rate instead of getBlockSize() at the full rate.
class DecimatedKeyMode : public GetKeyMode {
 public:
  DecimatedKeyMode(int rate, float tuning, double hpcpAverage, double medianAverage)
      : GetKeyMode(rate, tuning, hpcpAverage, medianAverage) {
    delete m_Decimator;
    m_Decimator = nullptr;
    m_Decimator = new Decimator(m_ChromaFrameSize, 1);
  }
  // Samples at the decimated rate per call of process().
  size_t FrameSize() const { return m_ChromaFrameSize; }
  // The decimation the library's chromagram was set up for.
  int Factor() const { return int(m_DecimationFactor); }
};

}  // namespace

KeyWeights DefaultKeyWeights() {
  // Chosen on our rendered key set (bench_key_accuracy), where a major key and
  // its relative minor share every note and only the bass and the chord
  // shapes tell them apart.
  return {1.0, 0.6, 2.0};
}

std::vector<double> KeyScores(const std::vector<double>& treble, const std::vector<double>& bass,
                              const std::vector<double>& library, const KeyWeights& weights) {
  std::vector<double> scores(24, 0.0);
  const double bassSum = std::accumulate(bass.begin(), bass.end(), 0.0);
  for (int mode = 0; mode < 2; ++mode) {
    const auto& profile = mode ? kMinorProfile : kMajorProfile;
    for (int tonic = 0; tonic < 12; ++tonic) {
      double rotated[12];
      for (int i = 0; i < 12; ++i) rotated[(i + tonic) % 12] = profile[size_t(i)];
      double s = weights.Treble * Correlation(treble.data(), rotated, 12);
      // The bass: how much it dwells on this tonic and its fifth and fourth.
      // The same for both modes, so that the bass tells the tonic and the
      // notes above tell the mode.
      if (bassSum > 0) {
        double root[12];
        for (int i = 0; i < 12; ++i) root[(i + tonic) % 12] = kBassProfile[size_t(i)];
        s += weights.Bass * Correlation(bass.data(), root, 12);
      }
      if (library.size() == 24) s += weights.Library * library[size_t(mode * 12 + tonic)];
      scores[size_t(mode * 12 + tonic)] = s;
    }
  }
  return scores;
}

struct KeyDetector::Internals {
  int Rate;
  DecimatedKeyMode Library;
  size_t Block;  // input frames per library frame, no overlap
  std::vector<double> Mono;
  size_t Filled = 0;

  ChromaDecimator Down;  // both chromagrams' input at rate / kDecimation
  Chromagram BassChroma;
  size_t BassFrame;
  std::vector<double> Decimated, BassBuffer;
  size_t BassFilled = 0;

  std::array<double, 12> Treble{}, Bass{};
  // The high-pass in front of the library, at the decimated rate: a
  // biquad (coefficients normalised by a0) and its state, carried from
  // frame to frame.
  double HpB0 = 1, HpB1 = 0, HpB2 = 0, HpA1 = 0, HpA2 = 0;
  double HpZ1 = 0, HpZ2 = 0;
  std::vector<double> TrebleInput;
  std::array<int, 24> Votes{};
  std::array<double, 24> Strengths{};
  double StrengthWeight = 0;
  double SoundingFrames = 0;

  static ChromaConfig BassConfig(int rate) {
    ChromaConfig c;
    c.FS = unsigned(std::max(1L, std::lround(rate / double(kDecimation))));
    c.min = MidiFrequency(24);  // C1: bin 0 is C
    c.max = MidiFrequency(48);  // C3
    c.BPO = 12;
    c.CQThresh = 0.0054;
    c.normalise = MathUtilities::NormaliseNone;
    return c;
  }

  explicit Internals(int rate)
      : Rate(rate), Library(rate, float(kTuning), 10.0, 10.0), Block(Library.FrameSize() * kDecimation),
        Mono(Block), Down(kDecimation), BassChroma(BassConfig(rate)), BassFrame(BassChroma.getFrameSize()),
        Decimated(Library.FrameSize()), BassBuffer(BassFrame), TrebleInput(Library.FrameSize()) {
    if (Library.Factor() != kDecimation) throw std::logic_error("the key library decimates by another factor");
    // Second-order Butterworth high-pass (bilinear transform, Q = 1/sqrt 2).
    const double w = 2.0 * M_PI * kTrebleCorner * kDecimation / rate, c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    HpB0 = (1.0 + c) / 2.0 / a0;
    HpB1 = -(1.0 + c) / a0;
    HpB2 = HpB0;
    HpA1 = -2.0 * c / a0;
    HpA2 = (1.0 - alpha) / a0;
  }

  void Frame() {
    double energy = 0;
    for (double v : Mono) energy += v * v;
    const double level = std::sqrt(energy / double(Block));
    if (level < kSilence) return;
    SoundingFrames += double(Block);

    Down.Process(Mono.data(), Block, Decimated.data());
    // The filter's state in locals: kept in the members, it would be
    // stored and loaded again for every sample, since the output buffer
    // might alias them as far as the compiler knows.
    double z1 = HpZ1, z2 = HpZ2;
    const double* in = Decimated.data();
    double* out = TrebleInput.data();
    for (size_t i = 0, n = Decimated.size(); i < n; ++i) {
      const double x = in[i];
      const double y = HpB0 * x + z1;
      z1 = HpB1 * x - HpA1 * y + z2;
      z2 = HpB2 * x - HpA2 * y;
      out[i] = y;
    }
    HpZ1 = z1;
    HpZ2 = z2;
    const int k = Library.process(TrebleInput.data());
    if (k >= 1 && k <= 24) ++Votes[size_t(k - 1)];
    const double* strengths = Library.getKeyStrengths();
    for (size_t i = 0; i < 24; ++i) Strengths[i] += level * strengths[i];
    StrengthWeight += level;
    // The library's chromagram after its frame: 36 bins, three per pitch
    // class, centred on the middle one of each three.
    const double* chroma = Library.getChroma();
    double total = 0;
    for (int i = 0; i < 36; ++i) total += chroma[i];
    if (total > 0)
      for (int pc = 0; pc < 12; ++pc)
        Treble[size_t(pc)] += level * (chroma[3 * pc] + chroma[3 * pc + 1] + chroma[3 * pc + 2]) / total;

    for (double v : Decimated) {
      BassBuffer[BassFilled++] = v;
      if (BassFilled == BassFrame) {
        const double* b = BassChroma.process(BassBuffer.data());
        double sum = 0;
        for (int pc = 0; pc < 12; ++pc) sum += b[pc];
        if (sum > 0)
          for (int pc = 0; pc < 12; ++pc) Bass[size_t(pc)] += level * b[pc] / sum;
        BassFilled = 0;
      }
    }
  }
};

KeyDetector::KeyDetector(int rate) : S(std::make_unique<Internals>(rate)) {}
KeyDetector::~KeyDetector() = default;

void KeyDetector::Write(const float* interleaved, int frames, int channels) {
  if (channels <= 0) return;
  const float scale = 1.0f / float(channels);
  for (int f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[size_t(f) * size_t(channels) + size_t(c)];
    double v = double(sum * scale);
    if (!std::isfinite(v)) v = 0.0;
    S->Mono[S->Filled++] = v;
    if (S->Filled == S->Block) {
      S->Frame();
      S->Filled = 0;
    }
  }
}

std::vector<double> KeyDetector::TrebleProfile() const { return Normalised(S->Treble); }
std::vector<double> KeyDetector::BassProfile() const { return Normalised(S->Bass); }

std::vector<double> KeyDetector::LibraryStrengths() const {
  std::vector<double> out(24, 0.0);
  if (S->StrengthWeight > 0)
    for (size_t i = 0; i < 24; ++i) out[i] = S->Strengths[i] / S->StrengthWeight;
  return out;
}

MusicKey KeyDetector::Key() const {
  if (S->SoundingFrames < kShortest * S->Rate) return {};
  // A key needs at least a chord's worth of notes: a single repeated tone
  // or a click track has a pitch but no key.
  const std::vector<double> treble = TrebleProfile();
  if (std::count_if(treble.begin(), treble.end(), [](double v) { return v >= kPresent; }) < 3) return {};
  // Nor does noise, whose profile is smooth, or a click track, whose notes fit
  // no key's profile.
  double mean = 0, rough = 0;
  for (double v : treble) mean += v / 12.0;
  for (size_t pc = 1; pc + 1 < 12; ++pc) {
    const double d = treble[pc - 1] - 2.0 * treble[pc] + treble[pc + 1];
    rough += d * d / 10.0;
  }
  if (!(mean > 0) || std::sqrt(rough) / mean < kSmooth) return {};
  const std::vector<double> fit = KeyScores(treble, {}, {}, {1.0, 0.0, 0.0});
  if (*std::max_element(fit.begin(), fit.end()) < kTonal) return {};
  const std::vector<double> scores =
      KeyScores(TrebleProfile(), BassProfile(), LibraryStrengths(), DefaultKeyWeights());
  return KeyOfIndex(int(std::max_element(scores.begin(), scores.end()) - scores.begin()));
}

MusicKey KeyDetector::LibraryKey() const {
  const auto best = std::max_element(S->Votes.begin(), S->Votes.end());
  if (*best == 0) return {};
  // The library numbers C major .. B major 1..12 and C minor .. B minor 13..24.
  return KeyOfIndex(int(best - S->Votes.begin()));
}

}  // namespace corvella
