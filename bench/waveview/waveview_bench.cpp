// Waveform view speed: a full redraw of a 60-minute stereo file shown whole at
// 1600 × 400 with a complete peak cache, a cursor-only update, the columns a
// scroll by 10 % of the window reads, and redraws zoomed in to a minute, 20
// seconds, 3 seconds, a second and about 100 frames (every column read afresh, columns reused, a
// step of playback following, a zoom step).
//
// Usage: bench_waveview [minutes | FILE]   (default 60 minutes of a generated
// 16-bit stereo WAV of a tone whose loudness varies; a FILE of another type
// measures that type's random access at the zoomed-in levels)

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/songreader.h"
#include "fixtures.h"
#include "widgets/messagebox.h"
#include "waveview/viewmath.h"
#include "waveview/waveview.h"

namespace corvella {}
using namespace corvella;

// The view names this class its friend, so it lives in the program's namespace.
namespace corvella {
class WaveViewInspector {
 public:
  explicit WaveViewInspector(WaveView& view) : v(view) {}
  const ColumnCache& Cache() const { return v.Cache; }
  double Spp() const { return v.SamplesPerPixel; }
  int WaveWidth() const { return v.WaveWidth; }
  void SetWindow(int64_t start, int64_t length) {
    v.ViewStart = start;
    v.ViewEnd = start + length - 1;
    v.ViewLength = length;
  }

 private:
  WaveView& v;
};
}  // namespace corvella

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
  SetMessageHandler([](const MessageContent& m) {
    std::fprintf(stderr, "message: %s\n", qPrintable(m.text));
    return MessageResult::Ok;
  });
  const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const bool haveFile = !given.isEmpty() && QFileInfo::exists(given);
  const int minutes = argc > 1 && !haveFile ? std::max(1, atoi(argv[1])) : 60;

  QTemporaryDir dir;
  const QString path = haveFile ? given : dir.filePath("long.wav");
  const auto t0 = Clock::now();
  if (!haveFile) {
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
  ProcessedReader reader;
  reader.Open(path);
  if (!reader.Opened) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
    return 1;
  }
  {
    std::unique_ptr<Decoder> stream = reader.OpenAnalysisStream();
    std::vector<float> block(2048 * 2);
    for (;;) {
      const int64_t got = stream->ReadFrames(block.data(), int64_t(block.size()) / reader.Channels);
      if (got <= 0) break;
      reader.Peaks->AppendBlock(block.data(), got);
    }
    reader.Peaks->Finish();
  }
  std::printf("input: %s, %d channels at %d Hz, %lld frames, %lld peak pairs, prepared in %.1f s\n",
              qPrintable(QFileInfo(path).fileName()), reader.Channels, reader.SampleRate,
              (long long)reader.FrameCount, (long long)reader.Peaks->PairCount(), Ms(Clock::now() - t0) / 1000);

  WaveView view;
  WaveViewInspector in(view);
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

  // Zoomed in around the middle of the file. "every column read" draws a
  // window no earlier redraw has read (a jump, a new zoom level); "follow
  // playback" scrolls by a 50th of the window, as the window does under the
  // playing cursor; "zoom step" alternates Ctrl + wheel in and out.
  const int64_t rate = reader.SampleRate;
  const struct {
    const char* name;
    int64_t count;
  } levels[] = {{"whole file", n}, {"1 minute", 60 * rate}, {"20 seconds", 20 * rate}, {"3 seconds", 3 * rate}, {"1 second", rate}, {"100 frames", 100}};
  for (const auto& level : levels) {
    const int64_t count = std::min(level.count, n);
    std::printf("zoom: %s (%lld frames, %.3f frames per column)\n", level.name, (long long)count,
                SamplesPerPixelFor(count, in.WaveWidth()));
    const int64_t jump = std::max<int64_t>(count, 3 * rate);
    Report("  full redraw, every column read", Times(30, [&](int i) {
             in.SetWindow(n / 4 + (i % 2 ? jump : 0) + i * 7, count);
             view.InvalidateCache();
             view.Repaint();
           }),
           5.0);
    view.SetVisibleRange(n / 2, count);
    Report("  full redraw, columns reused", Times(50, [&](int) { view.Repaint(); }), 5.0);
    int64_t at = n / 2;
    Report("  follow playback (scroll by 1/50)", Times(50, [&](int) {
             at += std::max<int64_t>(1, count / 50);
             view.SetVisibleRange(at, count);
           }),
           5.0);
    view.SetVisibleRange(n / 2, count);
    Report("  zoom step (Ctrl + wheel)", Times(30, [&](int i) { view.ZoomAt(in.WaveWidth() / 3, i % 2 ? 0.5 : 2.0); }),
           5.0);
  }
  return 0;
}
