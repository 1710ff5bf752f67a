// Saving in time segments processed at once (export/segmentedsource) against
// saving through one chain, on real files decoded by the real decoder and
// written by the real writers: a rendered band (a stereo mix whose channels
// differ), a click track, a mix with a hard-left part, and a sustained tone
// without a single onset. At every join the output must hold no click, keep
// the single chain's spectrum, and the whole must be exactly as long.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <sched.h>
#include <cmath>

#include "audio/songreader.h"
#include "bpmpieces.h"
#include "dsp/processingchain.h"
#include "export/exportjob.h"
#include "export/segmentedsource.h"
#include "fixtures.h"
#include "probe.h"
#include "signaltools.h"

namespace corvella {}
using namespace corvella;

namespace {

constexpr int kRate = 44100;
// A full-scale sine's energy in Octaves' units (Hann window of 4096: peak
// magnitude 4096 / 4).
const double kFullScaleBand = 20 * std::log10(4096.0 / 4.0);

ChainSettings Settings(double percent, float pitch) {
  ChainSettings c;
  c.tempoSemitones = float(12.0 * std::log2(1.0 + percent / 100.0));
  c.tempoPercent = float(percent);
  c.pitchSemitones = pitch;
  return c;
}

struct TSaved {
  std::vector<float> audio;  // interleaved, as decoded from the file again
  int segments = 0;
  std::vector<int64_t> joins;  // output frames
};

// Saves src as a 24-bit WAV through `chains` chains and decodes it again.
TSaved Save(const QString& src, const QString& out, const ChainSettings& chain, int chains,
            double minSegmentSeconds = 8.0) {
  ProcessedReader reader;
  reader.Open(src);
  EXPECT_TRUE(reader.Opened);
  ExportJob job(reader, out, OutputType::Wav, PcmFormat{reader.SampleRate, reader.Channels, 24}, chain);
  job.Chains = chains;
  job.MinSegmentSeconds = minSegmentSeconds;
  job.start();
  job.wait();
  EXPECT_TRUE(job.Succeeded()) << job.ErrorText().toStdString();
  TSaved s;
  s.audio = fixtures::FfmpegDecode(out);
  s.segments = job.SegmentsUsed();
  s.joins = job.JoinOutputFrames();
  return s;
}

// Largest sample-to-sample step of any channel over frames [from, to).
double LargestStep(const std::vector<float>& x, int channels, int64_t from, int64_t to) {
  double most = 0;
  const int64_t frames = int64_t(x.size()) / channels;
  for (int64_t i = std::max<int64_t>(1, from); i < std::min(to, frames); ++i)
    for (int c = 0; c < channels; ++c)
      most = std::max(most, double(std::abs(x[size_t(i * channels + c)] - x[size_t((i - 1) * channels + c)])));
  return most;
}

// Energy in octave bands from 125 Hz to 16 kHz of one channel over 4096
// frames (+-46 ms) centred on frame, in dB. An octave band holds at least 11
// of the window's bins, so two renders that differ only in their phases
// measure alike.
std::vector<double> Octaves(const std::vector<float>& x, int channels, int channel, int64_t frame) {
  const std::vector<double> one = signaltools::Channel(x, channels, channel);
  const std::vector<double> spectrum = signaltools::Spectrum(one, size_t(frame - 2048), 4096);
  const double binHz = double(kRate) / 4096.0;
  std::vector<double> bands;
  for (double f = 125.0; f < 16000.0; f *= 2.0) {
    double e = 1e-20;
    for (size_t b = size_t(f / binHz) + 1; b < spectrum.size() && double(b) * binHz < f * 2.0; ++b)
      e += spectrum[b] * spectrum[b];
    bands.push_back(10 * std::log10(e));
  }
  return bands;
}

// The checks at every join against one chain's render of the same song:
// no step larger than the music's own within 50 ms around it, octave bands
// within 1 dB where they matter (within 40 dB of the loudest band and above
// -70 dBFS: a click track's join lies between clicks, where only the
// stretcher's faint smear is left), and the same length.
void ExpectSeamlessJoins(const TSaved& one, const TSaved& split, int channels) {
  ASSERT_EQ(one.audio.size(), split.audio.size()) << "the segments do not add up to one chain's length";
  ASSERT_FALSE(split.joins.empty());
  const int64_t around = kRate / 20;  // 50 ms
  const int64_t fade = std::llround(segments::kFadeSeconds * kRate);
  for (const int64_t j : split.joins) {
    SCOPED_TRACE("join at output frame " + std::to_string(j));
    const double atJoin = LargestStep(split.audio, channels, j - 8, j + fade + 8);
    const double own = std::max(LargestStep(split.audio, channels, j - around, j - 8),
                                LargestStep(split.audio, channels, j + fade + 8, j + around));
    EXPECT_LE(atJoin, own * 1.0001 + 1e-4) << "a click at the join";
    // The stereo spectrum: each band's energy summed over the channels.
    std::vector<double> a, b;
    for (int c = 0; c < channels; ++c) {
      const std::vector<double> ac = Octaves(one.audio, channels, c, j), bc = Octaves(split.audio, channels, c, j);
      if (a.empty()) a.assign(ac.size(), 0.0), b.assign(bc.size(), 0.0);
      for (size_t k = 0; k < ac.size(); ++k) {
        a[k] += std::pow(10.0, ac[k] / 10), b[k] += std::pow(10.0, bc[k] / 10);
      }
    }
    for (auto* v : {&a, &b})
      for (double& e : *v) e = 10 * std::log10(e / channels);
    const double loudest = *std::max_element(a.begin(), a.end());
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k] < loudest - 40.0 || a[k] < kFullScaleBand - 70.0) continue;
      EXPECT_NEAR(b[k], a[k], 1.0) << "octave band " << k;
    }
  }
}

QString RenderedBand(const fixtures::TTempDir& dir, double seconds) {
  const QString wav = dir.file("band.wav");
  bpmpieces::TPiece piece{"rock", bpmpieces::TStyle::Rock, 112.0, 7, false, 0};
  bpmpieces::Render(piece, seconds, dir.file("band.mid"), wav);
  return wav;
}

}  // namespace

TEST(SegmentedSave, BandMixJoinsCannotBeToldFromOneChain) {
  fixtures::TTempDir dir;
  const QString src = RenderedBand(dir, 34.0);
  // The mix's channels really differ (instruments panned apart).
  {
    const std::vector<float> in = fixtures::FfmpegDecode(src);
    double diff = 0, sum = 0;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
      diff += std::pow(double(in[i]) - in[i + 1], 2);
      sum += std::pow(double(in[i]) + in[i + 1], 2);
    }
    ASSERT_GT(diff, sum * 1e-3);
  }
  const ChainSettings chain = Settings(10.0, 2.0f);
  const TSaved one = Save(src, dir.file("one.wav"), chain, 1);
  const TSaved split = Save(src, dir.file("split.wav"), chain, 3);
  EXPECT_EQ(one.segments, 1);
  EXPECT_EQ(split.segments, 3);
  ExpectSeamlessJoins(one, split, 2);
}

TEST(SegmentedSave, ClicksKeepTheirTimeAndTheLengthIsExact) {
  fixtures::TTempDir dir;
  const int64_t period = 11025;  // four clicks a second
  const fixtures::TSignal clicks = fixtures::Clicks(period, 30.0, kRate, 2, 0.9f, 3000);
  const QString src = dir.file("clicks.wav");
  fixtures::WriteWav(src, clicks, 16);
  struct TCase {
    double percent;
    int chains;
  };
  for (const TCase c : {TCase{10.0, 2}, TCase{-20.0, 3}}) {
    SCOPED_TRACE("tempo " + std::to_string(c.percent) + " %, chains " + std::to_string(c.chains));
    const ChainSettings chain = Settings(c.percent, 0.0f);
    const TSaved one = Save(src, dir.file("one.wav"), chain, 1);
    const TSaved split = Save(src, dir.file("split.wav"), chain, c.chains);
    ASSERT_EQ(split.segments, c.chains);
    const double r = ProcessingChain::TempoRatio(chain.tempoSemitones);
    EXPECT_EQ(int64_t(split.audio.size() / 2), std::llround(double(clicks.frames()) * r));
    EXPECT_EQ(split.audio.size(), one.audio.size());
    const std::vector<int64_t> found = signaltools::FindClicks(split.audio, 2, int64_t(double(period) * r / 2));
    const int64_t expectedCount = (clicks.frames() - 3000 + period - 1) / period;
    EXPECT_EQ(int64_t(found.size()), expectedCount);
    for (const int64_t at : found) {
      const double k = std::round((double(at) / r - 3000.0) / double(period));
      const double expected = (3000.0 + k * double(period)) * r;
      EXPECT_NEAR(double(at), expected, 0.005 * kRate) << "click at output frame " << at;
    }
    ExpectSeamlessJoins(one, split, 2);
  }
}

// A part that sits in the left channel only stays out of the right one
// across the joins, and a centred part stays exactly centred.
TEST(SegmentedSave, StereoImageHoldsAcrossJoins) {
  fixtures::TTempDir dir;
  const std::vector<float> band = fixtures::FfmpegDecode(RenderedBand(dir, 24.0));
  fixtures::TSignal leftOnly, centred;
  leftOnly.samples.assign(band.size(), 0.0f);
  centred.samples.assign(band.size(), 0.0f);
  for (size_t i = 0; i + 1 < band.size(); i += 2) {
    const float mono = 0.5f * (band[i] + band[i + 1]);
    leftOnly.samples[i] = mono;
    centred.samples[i] = centred.samples[i + 1] = mono;
  }
  const QString left = dir.file("left.wav"), centre = dir.file("centre.wav");
  fixtures::WriteWav(left, leftOnly, 24);
  fixtures::WriteWav(centre, centred, 24);
  const ChainSettings chain = Settings(10.0, 2.0f);

  const TSaved l = Save(left, dir.file("left_out.wav"), chain, 2);
  ASSERT_EQ(l.segments, 2);
  double eLeft = 0, eRight = 0;
  for (size_t i = 0; i + 1 < l.audio.size(); i += 2) {
    eLeft += double(l.audio[i]) * l.audio[i];
    eRight += double(l.audio[i + 1]) * l.audio[i + 1];
  }
  ASSERT_GT(eLeft, 0.0);
  EXPECT_LT(10 * std::log10(eRight / eLeft + 1e-30), -60.0) << "the left part leaked into the right";

  const TSaved c = Save(centre, dir.file("centre_out.wav"), chain, 2);
  ASSERT_EQ(c.segments, 2);
  size_t differing = 0;
  for (size_t i = 0; i + 1 < c.audio.size(); i += 2) differing += c.audio[i] != c.audio[i + 1];
  EXPECT_EQ(differing, 0u);
}

// A tone without any onset: the join falls in the middle of the sound, the
// save completes with the exact length, and the level does not dip there.
TEST(SegmentedSave, SustainedToneWithoutOnsetsStillJoins) {
  fixtures::TTempDir dir;
  const fixtures::TSignal tone = fixtures::Tone(220.0, 20.0, kRate, 2, 0.5f);
  const QString src = dir.file("tone.wav");
  fixtures::WriteWav(src, tone, 16);
  const ChainSettings chain = Settings(10.0, 2.0f);
  const TSaved one = Save(src, dir.file("one.wav"), chain, 1);
  const TSaved split = Save(src, dir.file("split.wav"), chain, 2);
  ASSERT_EQ(split.segments, 2);
  ASSERT_EQ(split.audio.size(), one.audio.size());
  ASSERT_EQ(split.joins.size(), 1u);
  const int64_t j = split.joins[0];
  // The level over 10 ms windows around the join against the level well away from it.
  const auto rms = [&](int64_t from, int64_t n) {
    double e = 0;
    for (int64_t i = from; i < from + n; ++i) e += double(split.audio[size_t(2 * i)]) * split.audio[size_t(2 * i)];
    return std::sqrt(e / double(n));
  };
  const double steady = rms(j - kRate, kRate / 2);
  for (int64_t at = j - 882; at < j + 882; at += 110)
    EXPECT_NEAR(20 * std::log10(rms(at, 441) / steady), 0.0, 1.0) << "at output frame " << at;
}

// The join choice on its own: silence first, then just before an onset.
TEST(SegmentedSave, JoinsGoIntoSilenceOrJustBeforeAnOnset) {
  const int64_t n = 4 * kRate;
  std::vector<float> x(size_t(n) * 2);
  for (int64_t i = 0; i < n; ++i) {
    const float v = float(0.1 * std::sin(2 * M_PI * 300.0 * double(i) / kRate));
    x[size_t(2 * i)] = x[size_t(2 * i + 1)] = v;
  }
  // A drum hit at 1.5 s: a loud burst on top of a quieter tone.
  const int64_t hit = kRate * 3 / 2;
  for (int64_t i = hit; i < hit + 2000; ++i) {
    const float v = float(0.9 * std::exp(-double(i - hit) / 400.0) * std::sin(double(i - hit) * 0.3));
    x[size_t(2 * i)] += v;
    x[size_t(2 * i + 1)] += v;
  }
  const int64_t fade = 882;  // 20 ms
  const segments::Join onset = segments::ChooseJoin(x.data(), n, 2, 1000000, fade);
  EXPECT_EQ(onset.kind, segments::JoinKind::Onset);
  // The crossfade ends before the hit, no more than a few ms before it.
  EXPECT_LE(onset.frame + fade, 1000000 + hit);
  EXPECT_GE(onset.frame + fade, 1000000 + hit - 600);

  // A gap of 100 ms of silence at 2.5 s wins over the hit.
  const int64_t gap = kRate * 5 / 2;
  std::fill(x.begin() + gap * 2, x.begin() + (gap + kRate / 10) * 2, 0.0f);
  const segments::Join silence = segments::ChooseJoin(x.data(), n, 2, 0, fade);
  EXPECT_EQ(silence.kind, segments::JoinKind::Silence);
  EXPECT_GE(silence.frame, gap);
  EXPECT_LE(silence.frame + fade, gap + kRate / 10);

  // The plain tone has neither: the quietest stretch.
  std::vector<float> plain(size_t(n) * 2);
  for (int64_t i = 0; i < n; ++i)
    plain[size_t(2 * i)] = plain[size_t(2 * i + 1)] = float(0.3 * std::sin(2 * M_PI * 300.0 * double(i) / kRate));
  EXPECT_EQ(segments::ChooseJoin(plain.data(), n, 2, 0, fade).kind, segments::JoinKind::Quiet);
}

TEST(SegmentedSave, SegmentCountFollowsCoresAndLength) {
  EXPECT_EQ(segments::SegmentCountFor(300LL * kRate, kRate, 4, 20.0), 4);
  EXPECT_EQ(segments::SegmentCountFor(50LL * kRate, kRate, 4, 20.0), 2);
  EXPECT_EQ(segments::SegmentCountFor(15LL * kRate, kRate, 4, 20.0), 1);
  EXPECT_EQ(segments::SegmentCountFor(300LL * kRate, kRate, 1, 20.0), 1);
  // Left to the machine: one segment per core this process may run on.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(segments::SegmentCountFor(300LL * kRate, kRate, 0, 20.0), std::min(CPU_COUNT(&all), 15));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int onOneCore = segments::SegmentCountFor(300LL * kRate, kRate, 0, 20.0);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(onOneCore, 1);
  EXPECT_EQ(segments::SegmentCountFor(int64_t(segments::kLongestSegmentedSeconds + 1) * kRate, kRate, 4, 20.0), 1);
}

// A full disk while three chains run ahead of the writer: the save fails
// with the system's reason, every chain is stopped (the job ends instead of
// waiting on workers whose output nobody takes), and the older file of that
// name is kept with no temporary file left beside it.
TEST(SegmentedSave, AFullDiskStopsEveryChainAndKeepsTheOlderFile) {
  exporttest::TSmallDisk disk(1024 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
  fixtures::TTempDir dir;
  const QString src = dir.file("noise.wav");
  fixtures::WriteWav(src, fixtures::Noise(36.0, kRate, 2, 0.3f), 16);
  const QString out = disk.file("out.wav");
  {
    QFile older(out);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older song");
  }
  ProcessedReader reader;
  reader.Open(src);
  ASSERT_TRUE(reader.Opened);
  ExportJob job(reader, out, OutputType::Wav, PcmFormat{kRate, 2, 24}, Settings(10.0, 2.0f));
  job.Chains = 3;
  job.MinSegmentSeconds = 8.0;
  job.start();
  ASSERT_TRUE(job.wait(QDeadlineTimer(120000))) << "the save did not end after the disk filled";
  EXPECT_EQ(job.SegmentsUsed(), 3);
  EXPECT_FALSE(job.Succeeded());
  EXPECT_TRUE(job.ErrorText().contains("No space left on device")) << job.ErrorText().toStdString();
  EXPECT_EQ(disk.Entries(), QStringList{"out.wav"});
  QFile back(out);
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), "older song");
}
