// Waveform view speed: a full redraw of a 60-minute stereo file shown whole at
// 1600 × 400 with a complete peak cache, a cursor-only update, and the columns
// a scroll by 10 % of the window reads.
//
// Usage: bench_waveview [minutes]   (default 60; the input is generated in a
// temporary folder: a 16-bit stereo WAV of a tone whose loudness varies)

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/reader.h"
#include "fixtures.h"
#include "widgets/messagebox.h"
#include "waveview/waveview.h"

class TWaveViewInspector {
 public:
  explicit TWaveViewInspector(TWaveView& v) : v(v) {}
  const TColumnCache& Cache() const { return v.Cache; }
  double Spp() const { return v.SamplesPerPixel; }
  int WaveWidth() const { return v.WaveWidth; }
  void SetWindow(int64_t start, int64_t length) {
    v.ViewStart = start;
    v.ViewEnd = start + length - 1;
    v.ViewLength = length;
  }

 private:
  TWaveView& v;
};

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
std::vector<double> Times(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f(i);
    t.push_back(Ms(Clock::now() - a));
  }
  std::sort(t.begin(), t.end());
  return t;
}

// The best run is the cost on an idle core; the median shows what sharing the
// machine adds.
void Report(const char* what, const std::vector<double>& t, double goal) {
  const double best = t.front(), median = t[t.size() / 2];
  std::printf("%-40s best %8.4f ms  median %8.4f ms  worst %8.4f ms  goal < %.1f ms: %s\n", what, best, median,
              t.back(), goal, best < goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Without a sound device the view's player cannot be created: say so and go on.
  SetMessageHandler([](const TMessage& m) {
    std::fprintf(stderr, "message: %s\n", qPrintable(m.text));
    return TMsgResult::Ok;
  });
  const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

  QTemporaryDir dir;
  const QString path = dir.filePath("long.wav");
  const auto t0 = Clock::now();
  {
    // A 220 Hz tone whose loudness swells and fades every 37 seconds.
    fixtures::TSignal s;
    const int64_t frames = int64_t(minutes) * 60 * s.rate;
    s.samples.resize(size_t(frames * 2));
    std::vector<float> cycle(s.rate / 220);
    for (size_t k = 0; k < cycle.size(); ++k) cycle[k] = float(std::sin(2 * M_PI * double(k) / double(cycle.size())));
    for (int64_t i = 0; i < frames; ++i) {
      const float env = 0.4f + 0.4f * float(std::sin(2 * M_PI * double(i / 4410) / (37.0 * 10)));
      const float v = env * cycle[size_t(i % int64_t(cycle.size()))];
      s.samples[size_t(2 * i)] = v;
      s.samples[size_t(2 * i + 1)] = -0.5f * v;
    }
    fixtures::WriteWav(path, s, 16);
  }
  TBufferedReader reader;
  reader.Open(path);
  if (!reader.Opened) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
    return 1;
  }
  {
    std::unique_ptr<TDecoder> stream = reader.OpenAnalysisStream();
    std::vector<float> block(2048 * 2);
    for (;;) {
      const int64_t got = stream->Read(block.data(), uint32_t(block.size() * 4));
      if (got <= 0) break;
      reader.PeakCache->AppendBlock(block.data(), uint32_t(got));
    }
    reader.PeakCache->Finish();
  }
  std::printf("input: %d min stereo, %lld frames, %lld peak pairs, prepared in %.1f s\n", minutes,
              (long long)reader.FrameCount, (long long)reader.PeakCache->PairCount(), Ms(Clock::now() - t0) / 1000);

  TWaveView view;
  TWaveViewInspector in(view);
  view.Reader = &reader;
  view.resize(1600, 400);
  view.Repaint();
  view.ShowWholeFile();
  std::printf("wave area %d columns, %.1f frames per column\n", in.WaveWidth(), in.Spp());

  Report("full redraw, every column recomputed", Times(50, [&](int) {
           view.InvalidateCache();
           view.Repaint();
         }),
         5.0);
  Report("full redraw, columns reused", Times(50, [&](int) { view.Repaint(); }), 5.0);

  const int64_t n = reader.FrameCount;
  Report("cursor-only update", Times(2000, [&](int i) { view.SetCursorPos((i % 2 ? n / 3 : n / 2) + i); }), 0.2);

  // A window of a tenth of the file, scrolled right by 10 % of its length.
  const int64_t length = n / 10;
  int64_t start = n / 4;
  in.SetWindow(start, length);
  view.InvalidateCache();
  view.Repaint();
  long long computed = 0;
  const int scrolls = 20;
  const auto scrollTimes = Times(scrolls, [&](int) {
    start += length / 10;
    in.SetWindow(start, length);
    view.Repaint();
    computed += in.Cache().ComputedTo - in.Cache().ComputedFrom;
  });
  std::printf("scroll by 10 %% of the window: %.1f columns read per scroll of %d (expected about %d)\n",
              double(computed) / scrolls, in.WaveWidth(), in.WaveWidth() / 10);
  Report("redraw after a 10 % scroll", scrollTimes, 5.0);
  return 0;
}
