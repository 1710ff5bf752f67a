// Playback costs on the GUI thread.
//
//   bench_playback refill [SECONDS]   cost of one refill: a 50 ms segment of
//                                     44.1 kHz stereo through the reader and
//                                     the processing chain at tempo +10 %,
//                                     pitch +2, timbre -2 (no device needed)
//   bench_playback play [SECONDS]     plays a generated file of that length
//                                     through the player on a private JACK
//                                     dummy server while a window repaints
//                                     without pause; prints PortAudio's
//                                     underflow count, the refill times and
//                                     how late notifications were handled
//
// The player survives about 750 ms of GUI-thread delay before stale audio
// would play; a refill has to cost well under the 50 ms it refills.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "audio/reader.h"
#include "dsp/processingchain.h"
#include "fixtures.h"
#include "playback/streamplayer.h"

namespace {

constexpr int kRate = 44100;

// Music-like input: a chord over quiet noise with clicks.
fixtures::TSignal Music(double seconds) {
  fixtures::TSignal in = fixtures::Noise(seconds, kRate, 2, 0.05f);
  for (double hz : {110.0, 277.2, 329.6, 440.0}) {
    const fixtures::TSignal t = fixtures::Tone(hz, seconds, kRate, 2, 0.12f);
    for (size_t i = 0; i < in.samples.size(); ++i) in.samples[i] += t.samples[i];
  }
  const fixtures::TSignal clicks = fixtures::Clicks(22050, seconds, kRate, 2, 0.5f);
  for (size_t i = 0; i < in.samples.size(); ++i) in.samples[i] += clicks.samples[i];
  return in;
}

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct TChain {
  TBufferedReader reader;
  std::unique_ptr<TensionDSP> dsp;
  bool Open(const QString& path) {
    reader.Open(path);
    if (!reader.Opened) return false;
    dsp = std::make_unique<TensionDSP>(reader.SampleRate, reader.Channels);
    BindChain(reader, *dsp);
    dsp->SetTempo(float(12 * std::log2(1.1)));
    dsp->SetPitch(2.0f);
    dsp->SetTimbre(-2.0f);
    const float r = float(std::pow(2.0, -12 * std::log2(1.1) / 12.0));
    tempopercent = float((1.0f / r) * 100.0f - 100.0f);
    return true;
  }
};

void PrintTimes(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("%s: %zu, mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", what, ms.size(),
              sum / double(ms.size()), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
              ms.back());
}

int Refill(double seconds, const QString& path) {
  TChain chain;
  if (!chain.Open(path)) return 1;
  std::vector<float> segment(2205 * 2);
  std::vector<double> wall, cpu;
  chain.reader.Seek(0);
  chain.reader.SetRange(0, chain.reader.FrameCount);
  for (;;) {
    QElapsedTimer t;
    t.start();
    const double c0 = CpuMs();
    const uint32_t got = chain.reader.ReadProcessed(segment.data(), uint32_t(segment.size() * 4));
    cpu.push_back(CpuMs() - c0);
    wall.push_back(double(t.nsecsElapsed()) / 1e6);
    if (got < segment.size() * 4) break;
  }
  std::printf("refill of one 50 ms segment, %.0f s of audio, tempo +10 %%, pitch +2, timbre -2\n",
              seconds);
  PrintTimes("wall time", wall);
  PrintTimes("thread CPU time", cpu);
  return 0;
}

// Repaints itself without pause: a window-sized image of random lines each
// frame, about what redrawing a waveform costs.
class TBusyWidget : public QWidget {
 public:
  TBusyWidget() {
    resize(1600, 900);
    Canvas = QImage(1600, 900, QImage::Format_ARGB32_Premultiplied);
  }
  int64_t Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter ip(&Canvas);
    for (int i = 0; i < 400; ++i)
      ip.drawLine(int(Gen() % 1600), int(Gen() % 900), int(Gen() % 1600), int(Gen() % 900));
    QPainter p(this);
    p.drawImage(0, 0, Canvas);
    ++Paints;
    update();
  }

 private:
  QImage Canvas;
  std::mt19937 Gen{3};
};

int Play(double seconds, const QString& path, const QString& home) {
  const QString server = QStringLiteral("corvella-bench-%1").arg(QCoreApplication::applicationPid());
  qputenv("JACK_DEFAULT_SERVER", server.toUtf8());
  QProcess jackd;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  jackd.setProcessEnvironment(env);
  jackd.start("jackd", {"--no-realtime", "-n", server, "-d", "dummy", "-r", "44100", "-p", "1024"});
  if (!jackd.waitForStarted(5000)) {
    std::fprintf(stderr, "jackd did not start\n");
    return 1;
  }
  QThread::msleep(1500);
  int rc = 0;
  {
    TChain chain;
    if (!chain.Open(path)) return 1;
    TPlayer player(QStringLiteral("JACK Audio Connection Kit/system"));
    std::vector<double> late;
    bool stopped = false;
    player.OnPlayStatus = [&](bool action) {
      if (!action) stopped = true;
    };
    int64_t reports = 0;
    player.OnPlay = [&](int64_t) {
      // How far the cursor is past the end of the segment this report
      // belongs to: the delay before the notification was handled plus
      // the refill itself.
      if (TDirectSoundBuffer* b = player.Buffer()) {
        const int64_t now = player.PlayedBytes +
                            playmath::CursorAdvance(b->GetCurrentPosition(), player.LastPlayCursor,
                                                    player.BufferBytes);
        ++reports;
        late.push_back(double(now - reports * int64_t(player.SegmentBytes)) / 8.0 / kRate * 1e3);
      }
    };
    TBusyWidget busy;
    busy.show();
    chain.dsp->Flush();
    player.Prepare(&chain.reader, chain.reader.Format, 0, chain.reader.FrameCount);
    player.Play();
    QElapsedTimer t;
    t.start();
    while (!stopped && t.elapsed() < (seconds + 5) * 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("played %.1f s of audio in %.1f s while repainting (%lld paints)\n", seconds,
                t.elapsed() / 1e3, (long long)busy.Paints);
    if (TDirectSoundBuffer* b = player.Buffer())
      std::printf("PortAudio output underflows: %lld in %lld periods\n",
                  (long long)b->UnderflowCount(), (long long)b->CallbackCount());
    PrintTimes("notification handled after its segment end", late);
    const double worst = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    std::printf("stale audio would play beyond 750 ms: %s (worst %.1f ms)\n",
                worst > 750 ? "YES" : "no", worst);
    if (!stopped) rc = 2;
  }
  ::kill(pid_t(jackd.processId()), SIGTERM);
  jackd.waitForFinished(5000);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("refill");
  const double seconds = argc > 2 ? std::atof(argv[2]) : (mode == "play" ? 60.0 : 30.0);
  QTemporaryDir dir;
  const QString path = dir.filePath("music.wav");
  fixtures::WriteWav(path, Music(seconds), 16);
  if (mode == "play") return Play(seconds, path, dir.path());
  return Refill(seconds, path);
}
