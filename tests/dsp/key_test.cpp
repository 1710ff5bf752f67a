// The song's key: names, parsing, transposition and scoring, and the
// detector on rendered pieces of known key.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bpmpieces.h"
#include "dsp/keydetect.h"
#include "dsp/musickey.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

TEST(MusicKey, NamesEveryKeyAsMusiciansSpellIt) {
  const char* major[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  const char* minor[12] = {"Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"};
  for (int t = 0; t < 12; ++t) {
    EXPECT_EQ(KeyName({t, false}), major[t]);
    EXPECT_EQ(KeyName({t, true}), minor[t]);
    // Every name reads back as the same key.
    EXPECT_EQ(ParseKey(major[t]), (MusicKey{t, false}));
    EXPECT_EQ(ParseKey(minor[t]), (MusicKey{t, true}));
  }
  EXPECT_EQ(KeyName({}), "");
}

TEST(MusicKey, ReadsWhatUsersTypeAndTagsHold) {
  struct TCase {
    const char* text;
    std::optional<MusicKey> key;
  };
  const TCase cases[] = {
      {"A", MusicKey{9, false}},        {" f#m ", MusicKey{6, true}},  {"Bb minor", MusicKey{10, true}},
      {"Ebmaj", MusicKey{3, false}},     {"Gb", MusicKey{6, false}},    {"A#m", MusicKey{10, true}},
      {"Cb", MusicKey{11, false}},       {"E#", MusicKey{5, false}},    {"D major", MusicKey{2, false}},
      {"C\u266Fm", MusicKey{1, true}},  {"B\u266D", MusicKey{10, false}},
      {"", std::nullopt},                 {"H", std::nullopt},            {"C##", std::nullopt},
      {"Am7", std::nullopt},              {"8A", std::nullopt},           {"m", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseKey(c.text), c.key) << c.text;
}

TEST(MusicKey, TransposesAndFindsTheNearestShift) {
  EXPECT_EQ(TransposeKey({11, true}, 2), (MusicKey{1, true}));   // Bm -> C#m
  EXPECT_EQ(TransposeKey({1, false}, -3), (MusicKey{10, false})); // Db -> Bb
  EXPECT_EQ(TransposeKey({0, false}, 24), (MusicKey{0, false}));
  struct TCase {
    const char* from;
    const char* to;
    int shift;
  };
  const TCase cases[] = {{"C", "D", 2}, {"C", "Bb", -2}, {"C", "F#", 6}, {"C", "G", -5}, {"Am", "F#m", -3},
                         {"Bm", "C#m", 2}, {"E", "E", 0}, {"Am", "A", 0}, {"G#m", "Ebm", -5}};
  for (const TCase& c : cases)
    EXPECT_EQ(NearestShift(*ParseKey(c.from), *ParseKey(c.to)), c.shift) << c.from << " -> " << c.to;
  EXPECT_EQ(NearestShift({}, {0, false}), std::nullopt);
}

TEST(MusicKey, ScoresNearMissesOnTheUsualScale) {
  const MusicKey c{0, false}, am{9, true};
  EXPECT_EQ(KeyScore(c, c), 1.0);
  EXPECT_EQ(KeyScore({7, false}, c), 0.5);  // G for C: a fifth
  EXPECT_EQ(KeyScore({5, false}, c), 0.5);  // F for C
  EXPECT_EQ(KeyScore(am, c), 0.3);          // relative
  EXPECT_EQ(KeyScore(c, am), 0.3);
  EXPECT_EQ(KeyScore({0, true}, c), 0.2);   // parallel
  EXPECT_EQ(KeyScore({2, false}, c), 0.0);
  EXPECT_EQ(KeyScore({4, true}, am), 0.5);  // Em for Am
  EXPECT_EQ(KeyScore({}, c), 0.0);
}

TEST(KeyDetector, NamesNoKeyWhereThereIsNone) {
  KeyDetector silent(44100);
  const std::vector<float> zeros(size_t(44100) * 2 * 10, 0.0f);
  silent.Write(zeros.data(), 44100 * 10, 2);
  EXPECT_FALSE(silent.Key().Valid());

  KeyDetector single(44100);
  const fixtures::TSignal a = fixtures::Tone(440, 20.0, 44100, 2);
  single.Write(a.samples.data(), int(a.frames()), 2);
  EXPECT_FALSE(single.Key().Valid());

  KeyDetector noise(44100);
  const fixtures::TSignal n = fixtures::Noise(20.0, 44100, 2);
  noise.Write(n.samples.data(), int(n.frames()), 2);
  EXPECT_FALSE(noise.Key().Valid());

  KeyDetector clicks(44100);
  const fixtures::TSignal c = fixtures::Clicks(22050, 20.0, 44100, 2);
  clicks.Write(c.samples.data(), int(c.frames()), 2);
  EXPECT_FALSE(clicks.Key().Valid());

  KeyDetector brief(48000);
  const fixtures::TSignal tone = fixtures::Tone(440, 3.0, 48000, 1);
  brief.Write(tone.samples.data(), int(tone.frames()), 1);
  EXPECT_FALSE(brief.Key().Valid());
}

// A cadence I-IV-V-I over and over, mono at 44.1 kHz: a loud bass note two
// octaves under the chord's root and the triad quieter above middle C, all
// harmonic tones of six partials, each chord a second long and decaying.
// transpose moves everything by semitones.
std::vector<float> Cadence(int tonicMidi, int transpose, double seconds) {
  const int rate = 44100;
  std::vector<float> out(size_t(seconds * rate), 0.0f);
  const int roots[4] = {0, 5, 7, 0};
  const auto note = [&](int midi, double amp, size_t from, size_t frames) {
    const double hz = 440.0 * std::pow(2.0, (midi + transpose - 69) / 12.0);
    for (size_t i = 0; i < frames && from + i < out.size(); ++i) {
      const double t = double(i) / rate;
      double v = 0;
      for (int k = 1; k <= 6; ++k) v += std::sin(2 * M_PI * hz * k * t) / k;
      out[from + i] += float(amp * std::exp(-1.5 * t) * v);
    }
  };
  for (size_t chord = 0; chord * rate < out.size(); ++chord) {
    const int root = tonicMidi + roots[chord % 4];
    note(root - 24, 0.25, chord * rate, rate);
    for (int step : {0, 4, 7}) note(root + step, 0.06, chord * rate, rate);
  }
  return out;
}

// A song transposed must give the same pitch-class profile, moved: the
// chromagram in front of the key decision has a lower edge in the bass
// register, and where the bass notes fall just above or just below it must
// not change the profile. D major's bass (D2, G2, A2) lies under the edge;
// moved up five semitones (G major) its A2 becomes D3, above it. The
// profile of each transposed copy, moved back, differs from the original's
// by little, and the key follows with its mode.
TEST(KeyDetector, TransposedSongHasTheSameProfileAndMode) {
  const auto analyse = [](int transpose, std::vector<double>& profile) {
    KeyDetector d(44100);
    const std::vector<float> mono = Cadence(62, transpose, 24.0);
    for (size_t at = 0; at + 2048 <= mono.size(); at += 2048) d.Write(mono.data() + at, 2048, 1);
    profile = d.TrebleProfile();
    return d.Key();
  };
  std::vector<double> original;
  ASSERT_EQ(KeyName(analyse(0, original)), "D");
  for (int shift : {-3, -1, 2, 5}) {
    std::vector<double> moved;
    const MusicKey key = analyse(shift, moved);
    EXPECT_EQ(KeyName(key), KeyName(TransposeKey({2, false}, shift))) << shift << " semitones";
    double difference = 0;
    for (int pc = 0; pc < 12; ++pc) difference += std::fabs(moved[size_t((pc + shift + 12) % 12)] - original[size_t(pc)]);
    EXPECT_LT(difference, 0.10) << shift << " semitones";
  }
}

// Pieces of the benchmark set, with and without drums, in both modes and both
// spellings; each is rendered by the synthesiser and measured whole.
class RenderedKey : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderedKey, NamesTheWrittenKey) {
  const bpmpieces::TPiece* piece = nullptr;
  for (const auto& p : bpmpieces::KeyPieces())
    if (std::strcmp(p.name, GetParam()) == 0) piece = &p;
  ASSERT_NE(piece, nullptr);
  fixtures::TTempDir dir;
  bpmpieces::Render(*piece, 30.0, dir.file("p.mid"), dir.file("p.wav"));
  const std::vector<float> audio = fixtures::FfmpegDecode(dir.file("p.wav"));
  KeyDetector d(44100);
  for (size_t at = 0; at + 4096 <= audio.size(); at += 4096) d.Write(audio.data() + at, 2048, 2);
  EXPECT_EQ(KeyName(d.Key()), KeyName({piece->tonic, piece->minor}));
}

INSTANTIATE_TEST_SUITE_P(Pieces, RenderedKey,
                         ::testing::Values("rock-Am-a", "disco-Ebm-a", "breakbeat-Ab-b", "ballad-F#-b"),
                         [](const auto& testCase) {
                           std::string n = testCase.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                             else if (ch == '#') ch = 's';
                           return n;
                         });

}  // namespace
