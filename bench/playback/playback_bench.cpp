// Playback costs and responsiveness.
//
//   bench_playback refill [SECONDS]   cost of one refill: a 50 ms segment of
//                                     44.1 kHz stereo through the reader and
//                                     the processing chain at tempo +10 %,
//                                     pitch +2, timbre -2 (no device needed)
//   bench_playback play [SECONDS]     plays a generated file of that length
//                                     through the player on a private JACK
//                                     dummy server while a window repaints
//                                     without pause; prints PortAudio's
//                                     underflow count, the refill thread's
//                                     CPU and how late position reports
//                                     reached the window
//   bench_playback latency [CHANGES]  plays a steady tone on a private JACK
//                                     dummy server at tempo +10 % while a
//                                     window repaints, changes the pitch
//                                     CHANGES times (the way the window
//                                     does) and prints how long each change
//                                     took to be heard in the recording
//                                     (p50, p95, max) and the refill
//                                     thread's CPU
//
//   bench_playback load [SECONDS] [DEVICE_RATE] [PER_CORE]
//                                     plays SECONDS of music (an MP3 made
//                                     from a generated chord with noise and
//                                     clicks) at tempo +25 %, pitch +3,
//                                     timbre -2 on a private JACK dummy
//                                     server that keeps wall-clock time
//                                     (asynchronous, real-time where
//                                     allowed) at DEVICE_RATE (48000),
//                                     while PER_CORE (3) busy loops per
//                                     processor run at nice 0; prints the
//                                     gaps longer than 2 ms, the samples
//                                     above full scale, the refill thread's
//                                     priority and the lead it grew to
//   bench_playback baseline [SECONDS] [DEVICE_RATE] [PER_CORE]
//                                     the same server and load with a plain
//                                     JACK client in place of the player:
//                                     the overruns the server has anyway
//   bench_playback latency [CHANGES] [PER_CORE]
//                                     (PER_CORE > 0: with that many busy
//                                     loops per processor)
//
//   bench_playback device SONG SECONDS [OPENINGS]
//                                     plays SONG (tempo and pitch 0) on the
//                                     system default output: OPENINGS (1)
//                                     plays from the start, each SECONDS
//                                     long and 0.5 s apart, every one
//                                     opening the stream anew; prints per
//                                     play the latency granted, the first
//                                     sound (the first callback that played
//                                     the song, plus the latency granted)
//                                     and the periods the output ran dry.
//                                     Recorded from outside, for a sound
//                                     server (bench/playback/pulse_bench.sh)
//   bench_playback priority           asks for the refill thread's priority
//                                     on a thread of its own and prints what
//                                     was obtained beside what the kernel
//                                     says of the thread; exits 0 only for
//                                     a real-time policy that the kernel
//                                     confirms (bench/playback/rtkit_bench.sh
//                                     runs it without the right to raise
//                                     priorities, through RealtimeKit)
//   bench_playback analyse RAW RATE   a recording of 32-bit float stereo
//                                     (native order): the gaps longer than
//                                     2 ms between the first and the last
//                                     sound, the longest, and the samples
//                                     above full scale
//
// The player keeps about 100 ms of processed audio queued on a thread of its
// own; a refill has to cost well under the 10 ms it writes.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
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
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "fixtures.h"
#include "jackharness.h"
#include "playback/streamplayer.h"
#include "playback/threadpriority.h"

namespace corvella {}
using namespace corvella;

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
  ProcessedReader reader;
  std::unique_ptr<ProcessedSource> dsp;
  bool Open(const QString& path) {
    reader.Open(path);
    if (!reader.Opened) return false;
    dsp = std::make_unique<ProcessedSource>(reader);
    const float r = float(std::pow(2.0, -12 * std::log2(1.1) / 12.0));
    dsp->SetTempo(float(12 * std::log2(1.1)), float((1.0f / r) * 100.0f - 100.0f));
    dsp->SetPitch(2.0f);
    dsp->SetTimbre(-2.0f);
    return true;
  }
};

void PrintTimes(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("%s: %zu, mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", what, ms.size(),
              sum / double(ms.size()), ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
}

int Refill(double seconds, const QString& path) {
  TChain chain;
  if (!chain.Open(path)) return 1;
  std::vector<float> segment(2205 * 2);
  std::vector<double> wall, cpu;
  chain.dsp->Seek(0);
  chain.dsp->SetRange(0, chain.reader.FrameCount);
  for (;;) {
    QElapsedTimer t;
    t.start();
    const double c0 = CpuMs();
    const int64_t got = chain.dsp->read(segment.data(), int64_t(segment.size() / 2));
    cpu.push_back(CpuMs() - c0);
    wall.push_back(double(t.nsecsElapsed()) / 1e6);
    if (got < int64_t(segment.size() / 2)) break;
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
  const QString server =
      QStringLiteral("corvella-bench-%1").arg(QCoreApplication::applicationPid());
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
    StreamPlayer player(QStringLiteral("JACK Audio Connection Kit/system"));
    std::vector<double> late;
    bool stopped = false;
    player.OnPlayStatus = [&](bool action) {
      if (!action) stopped = true;
    };
    int64_t reports = 0;
    player.OnPlay = [&](int64_t) {
      // How far the cursor is past the end of the segment this report
      // belongs to: how late the window hears of the position.
      if (RingPlayback* b = player.Playback()) {
        const int64_t now = int64_t(b->Ring.Read());
        ++reports;
        late.push_back(double(now - reports * player.SegmentFrames) / kRate * 1e3);
      }
    };
    TBusyWidget busy;
    busy.show();
    chain.dsp->Flush();
    player.Prepare(chain.dsp.get(), chain.reader.Format, 0, chain.reader.FrameCount);
    player.Play();
    QElapsedTimer t;
    t.start();
    while (!stopped && t.elapsed() < (seconds + 5) * 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("played %.1f s of audio in %.1f s while repainting (%lld paints)\n", seconds,
                t.elapsed() / 1e3, (long long)busy.Paints);
    if (AudioOutput* out = player.Device())
      std::printf("PortAudio output underflows: %lld in %lld periods (granted latency %.1f ms)\n",
                  (long long)out->UnderflowCount(), (long long)out->CallbackCount(),
                  out->GrantedLatency() * 1e3);
    PrintTimes("position report reached the window after its segment end", late);
    std::printf("refill thread CPU: %.1f ms for %.1f s of audio (%.2f %% of one core)\n",
                player.RefillCpuNs.load() / 1e6, seconds,
                player.RefillCpuNs.load() / 1e7 / seconds);
    std::printf("output ran dry (refills missed) in %lld periods\n",
                (long long)player.StarvedCount());
    if (!stopped) rc = 2;
  }
  ::kill(pid_t(jackd.processId()), SIGTERM);
  jackd.waitForFinished(5000);
  return rc;
}

}  // namespace

// Frequency of channel 0 around frame at, from the zero crossings in a
// window of the given length; 0 when there are too few.
double FrequencyAt(const std::vector<float>& s, int64_t at, int64_t window) {
  const int64_t from = std::max<int64_t>(1, at - window / 2);
  const int64_t to = std::min<int64_t>(int64_t(s.size()) / 2, at + window / 2);
  double first = -1, last = -1;
  int crossings = 0;
  for (int64_t i = from; i < to; ++i) {
    const float a = s[size_t(2 * (i - 1))], b = s[size_t(2 * i)];
    if ((a < 0) != (b < 0)) {
      const double x = double(i - 1) + double(a) / double(a - b);
      if (first < 0) first = x;
      last = x;
      ++crossings;
    }
  }
  if (crossings < 3) return 0;
  return (crossings - 1) / 2.0 / ((last - first) / kRate);
}

int Latency(int count, int perCore) {
  std::unique_ptr<TCpuLoad> load;
  if (perCore > 0) load = std::make_unique<TCpuLoad>(perCore);
  TJackServer server(44100, 1024, perCore > 0 ? TJackClock::LikeACard : TJackClock::Forgiving);
  if (!server.Running()) {
    std::fprintf(stderr, "jackd did not start: %s\n", qPrintable(server.Error()));
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("tone.wav");
  const double seconds = 0.7 * count + 2.0;
  fixtures::WriteWav(path, fixtures::Tone(440.0, seconds, kRate, 2, 0.5f), 32, true);
  int rc = 0;
  {
    TChain chain;
    if (!chain.Open(path)) return 1;
    chain.dsp->SetPitch(0.0f);
    chain.dsp->SetTimbre(0.0f);
    StreamPlayer player(kJackGuid);
    TJackRecorder rec(2, seconds + 2);
    TBusyWidget busy;
    busy.show();
    chain.dsp->Flush();
    player.Prepare(chain.dsp.get(), chain.reader.Format, 0, chain.reader.FrameCount);
    if (!rec.ConnectPortAudio()) {
      std::fprintf(stderr, "cannot record the player\n");
      return 1;
    }
    rec.Start();
    player.Play();
    const auto pump = [](int ms) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    struct PendingChange {
      TClock::time_point at;
      double from, to;
    };
    std::vector<PendingChange> changes;
    const double up = 440.0 * std::pow(2.0, 5.0 / 12);
    pump(600);
    for (int i = 0; i < count; ++i) {
      const bool raise = i % 2 == 0;
      changes.push_back({TClock::now(), raise ? 440.0 : up, raise ? up : 440.0});
      chain.dsp->SetPitch(raise ? 5.0f : 0.0f);
      pump(700);
    }
    const double cpuMs = player.RefillCpuNs.load() / 1e6;
    const double playedSeconds = double(player.PlayedFrames.load()) / kRate;
    const int64_t starved = player.StarvedCount();
    std::printf("device latency granted: %.1f ms\n", player.Device()->GrantedLatency() * 1e3);
    player.StopAndRelease();
    rec.Stop();
    const std::vector<float> heard = rec.Samples();
    std::vector<double> ms;
    for (const auto& c : changes) {
      const int64_t at = rec.FrameAt(c.at);
      const double middle = 0.5 * (c.from + c.to);
      const auto isNew = [&](int64_t f) {
        const double hz = FrequencyAt(heard, f, 512);
        return c.to > c.from ? hz > middle : (hz > 0 && hz < middle);
      };
      for (int64_t f = at; f < at + kRate / 2; f += 32) {
        bool steady = true;
        for (int64_t k = 0; k <= 882 && steady; k += 147) steady = isNew(f + k);
        if (steady) {
          ms.push_back(double(f - at) * 1000.0 / kRate);
          break;
        }
      }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("pitch changes heard: %zu of %d\n", ms.size(), count);
    if (!ms.empty()) {
      std::printf("change heard after: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", ms[ms.size() / 2],
                  ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back());
      std::printf("all (ms):");
      for (double v : ms) std::printf(" %.0f", v);
      std::printf("\n");
    }
    std::printf(
        "refill thread CPU: %.1f ms for %.1f s played (%.2f %% of one core); output ran dry in "
        "%lld periods\n",
        cpuMs, playedSeconds, playedSeconds > 0 ? cpuMs / 10.0 / playedSeconds : 0.0,
        (long long)starved);
    const int64_t first = FirstAbove(heard, 2, 1e-4f), last = LastAbove(heard, 2, 1e-4f);
    std::printf("gaps longer than 2 ms: %lld; refill priority: %s\n",
                (long long)CountGaps(heard, 2, first, last, kRate / 500 + 1),
                qPrintable(player.RefillPriority()));
    if (load) std::printf("load: %s\n", qPrintable(load->Describe()));
    if (int(ms.size()) != count) rc = 2;
  }
  return rc;
}

// Long playback under a competing load on a server that keeps time like a
// sound card: gaps, samples above full scale, and what the player did.
int Load(double seconds, int deviceRate, int perCore) {
  QTemporaryDir dir;
  const double sourceSeconds = seconds * 1.25 + 1.0;
  const QString wav = dir.filePath("music.wav"), mp3 = dir.filePath("music.mp3");
  fixtures::WriteWav(wav, Music(sourceSeconds), 16);
  fixtures::Ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3});
  QFile::remove(wav);
  TJackServer server(deviceRate, 1024, TJackClock::LikeACard);
  if (!server.Running()) {
    std::fprintf(stderr, "jackd did not start: %s\n", qPrintable(server.Error()));
    return 1;
  }
  int rc = 0;
  TChain chain;
  if (!chain.Open(mp3)) return 1;
  chain.dsp->SetTempo(float(12 * std::log2(1.25)), 25.0f);
  chain.dsp->SetPitch(3.0f);
  chain.dsp->SetTimbre(-2.0f);
  StreamPlayer player(kJackGuid);
  TJackRecorder rec(2, seconds + 20);
  bool stopped = false;
  player.OnPlayStatus = [&](bool action) {
    if (!action) stopped = true;
  };
  std::unique_ptr<TCpuLoad> load;
  if (perCore > 0) load = std::make_unique<TCpuLoad>(perCore);
  QThread::msleep(1000);
  chain.dsp->Flush();
  player.Prepare(chain.dsp.get(), chain.reader.Format, 0, chain.reader.FrameCount);
  if (!rec.ConnectPortAudio()) {
    std::fprintf(stderr, "cannot record the player\n");
    return 1;
  }
  rec.Start();
  player.Play();
  QElapsedTimer t;
  t.start();
  int maxLead = 0;
  while (!stopped && rec.Frames() < int64_t(seconds * deviceRate)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    maxLead = std::max(maxLead, player.LeadMs());
  }
  const int64_t starved = player.StarvedCount();
  const QString priority = player.RefillPriority();
  const std::string during = load ? load->Describe().toStdString() : std::string();
  player.StopAndRelease();
  rec.Stop();
  if (load) load->Stop();
  const std::vector<float> heard = rec.Samples();
  if (qEnvironmentVariableIsSet("CORVELLA_BENCH_RECORDING"))
    fixtures::WriteWav(qEnvironmentVariable("CORVELLA_BENCH_RECORDING"), {deviceRate, 2, heard}, 32,
                       true);
  const int64_t first = FirstAbove(heard, 2, 1e-4f);
  const int64_t last = int64_t(heard.size()) / 2 - 1;
  const int64_t gapFrames = deviceRate / 500 + 1;  // longer than 2 ms
  const TGap longest = LongestSilence(heard, 2, first, last);
  const int64_t gaps = CountGaps(heard, 2, first, last, gapFrames);
  const int64_t above = CountAbove(heard, 1.0f);
  std::printf(
      "played %.1f s at tempo +25 %%, pitch +3, timbre -2 (MP3, %d Hz) on a %d Hz device, %.1f s "
      "wall\n",
      double(last - first + 1) / deviceRate, kRate, deviceRate, t.elapsed() / 1e3);
  std::printf("load: %s\n", load ? during.c_str() : "no busy loops of its own");
  std::printf(
      "gaps longer than 2 ms: %lld; longest silence %.2f ms; samples above full scale: %lld\n",
      (long long)gaps, longest.length * 1000.0 / deviceRate, (long long)above);
  std::printf("JACK server overruns (a client late, the server's own gaps): %lld\n",
              (long long)rec.ServerXruns());
  std::printf("output ran dry in %lld periods; lead grew to %d ms; refill priority: %s\n",
              (long long)starved, maxLead, qPrintable(priority));
  std::printf("refill thread CPU: %.1f s (%.1f %% of one core)\n", player.RefillCpuNs.load() / 1e9,
              player.RefillCpuNs.load() / 1e7 / std::max(1.0, t.elapsed() / 1e3));
  std::printf(
      "longest look at the cursor %.1f ms, longest report hand-over %.1f ms, longest time between "
      "looks %.1f ms\n",
      player.LongestServiceNs.load() / 1e6, player.LongestPostNs.load() / 1e6,
      player.LongestLookGapNs.load() / 1e6);
  std::printf("longest wait for the decode-ahead thread %.1f ms\n",
              chain.reader.LongestAheadWaitNs.load() / 1e6);
  if (gaps != 0 || above != 0 || first < 0) rc = 2;
  return rc;
}

// The same server and load with a plain JACK client (jack_metro) in place
// of the player: the server overruns a busy machine causes by itself.
int Baseline(double seconds, int deviceRate, int perCore) {
  TJackServer server(deviceRate, 1024, TJackClock::LikeACard);
  if (!server.Running()) return 1;
  QProcess metro;
  metro.start("jack_metro", {"-b", "240", "-f", "440", "-D", "200", "-n", "corvella-metro"});
  if (!metro.waitForStarted(5000)) return 1;
  QThread::msleep(1500);
  TJackRecorder rec(1, seconds + 5);
  std::unique_ptr<TCpuLoad> load;
  if (perCore > 0) load = std::make_unique<TCpuLoad>(perCore);
  const QStringList ports = rec.PortsOf("^corvella-metro:");
  if (ports.isEmpty() || !rec.Connect({ports.first()})) {
    std::fprintf(stderr, "cannot record jack_metro\n");
    return 1;
  }
  const int64_t before = rec.ServerXruns();
  rec.Start();
  QElapsedTimer t;
  t.start();
  while (rec.Frames() < int64_t(seconds * deviceRate))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  rec.Stop();
  std::printf("jack_metro alone, %.0f s on a %d Hz card-like server; load: %s\n", seconds,
              deviceRate, load ? qPrintable(load->Describe()) : "no busy loops of its own");
  std::printf("JACK server overruns: %lld\n", (long long)(rec.ServerXruns() - before));
  metro.kill();
  metro.waitForFinished(2000);
  return 0;
}

// Plays a song on the system default output, opening the stream anew for
// every play; a recording is made from outside (the sound server's monitor).
int Device(const QString& path, double seconds, int openings) {
  TChain chain;
  if (!chain.Open(path)) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
    return 1;
  }
  chain.dsp->SetTempo(0.0f, 0.0f);
  chain.dsp->SetPitch(0.0f);
  chain.dsp->SetTimbre(0.0f);
  StreamPlayer player{QString()};
  bool stopped = false;
  player.OnPlayStatus = [&](bool action) {
    if (!action) stopped = true;
  };
  const auto pump = [](double ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  std::vector<double> firstSound;
  int64_t starvedTotal = 0, underflowTotal = 0;
  int rc = 0;
  for (int i = 0; i < openings; ++i) {
    stopped = false;
    chain.dsp->Flush();
    player.Prepare(chain.dsp.get(), chain.reader.Format, 0, chain.reader.FrameCount);
    const int64_t underflowsBefore = player.Device() ? player.Device()->UnderflowCount() : 0;
    QElapsedTimer t;
    t.start();
    player.Play();
    RingPlayback* b = player.Playback();
    // The first callback that took frames of the song.
    while (b && b->Ring.Read() == 0 && t.elapsed() < 3000) QThread::usleep(200);
    const double heardMs = double(t.nsecsElapsed()) / 1e6 + player.Device()->GrantedLatency() * 1e3;
    if (b && b->Ring.Read() > 0) firstSound.push_back(heardMs);
    pump(seconds * 1000.0 - double(t.elapsed()));
    const int64_t starved = player.StarvedCount();
    starvedTotal += starved;
    const int64_t underflows = player.Device()->UnderflowCount() - underflowsBefore;
    underflowTotal += underflows;
    std::printf(
        "play %d: granted latency %.1f ms, first sound %.1f ms, output ran dry in %lld periods, "
        "PortAudio underflows %lld, lead %d ms\n",
        i + 1, player.Device()->GrantedLatency() * 1e3, heardMs, (long long)starved,
        (long long)underflows, player.LeadMs());
    player.StopAndRelease();
    if (stopped && t.elapsed() < seconds * 1000.0 - 100) rc = 2;
    if (i + 1 < openings) pump(500);
  }
  std::sort(firstSound.begin(), firstSound.end());
  if (!firstSound.empty())
    std::printf("first sound over %zu plays: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                firstSound.size(), firstSound[firstSound.size() / 2],
                firstSound[std::min(firstSound.size() - 1, firstSound.size() * 95 / 100)],
                firstSound.back());
  std::printf(
      "streams opened %d; output ran dry in %lld periods, PortAudio underflows %lld in all; "
      "refill priority: %s\n",
      player.Device()->StreamsOpened(), (long long)starvedTotal, (long long)underflowTotal,
              qPrintable(player.RefillPriority()));
  if (int(firstSound.size()) != openings) rc = 2;
  return rc;
}

// The refill thread's wish on a thread of its own, and the kernel's view of
// that thread afterwards.
int Priority() {
  ThreadPriority got;
  int policy = -1, level = 0, nice = 0;
  std::thread t([&] {
    PriorityWish wish;
    wish.realtime = 3;
    wish.nice = -11;
    wish.who = "bench thread";
    got = RaiseThisThread(wish);
    policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param p{};
    sched_getparam(0, &p);
    level = p.sched_priority;
    errno = 0;
    nice = getpriority(PRIO_PROCESS, id_t(gettid()));
  });
  t.join();
  rlimit rt{};
  getrlimit(RLIMIT_RTPRIO, &rt);
  const char* name = policy == SCHED_RR     ? "SCHED_RR"
                     : policy == SCHED_FIFO ? "SCHED_FIFO"
                                            : "SCHED_OTHER";
  std::printf("RLIMIT_RTPRIO %lld; obtained: %s; the kernel says: %s priority %d, nice %d\n",
              rt.rlim_cur == RLIM_INFINITY ? -1LL : (long long)rt.rlim_cur,
              qPrintable(got.Describe()), name, level, nice);
  const bool realtime = got.kind == ThreadPriority::Kind::Realtime &&
                        (policy == SCHED_RR || policy == SCHED_FIFO) && level == got.level;
  return realtime ? 0 : 2;
}

// Gaps and overshoots in a stereo float recording made from outside.
int Analyse(const QString& path, int rate) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 1;
  const QByteArray raw = f.readAll();
  std::vector<float> s(size_t(raw.size()) / sizeof(float));
  std::memcpy(s.data(), raw.constData(), s.size() * sizeof(float));
  s.resize(s.size() / 2 * 2);
  const int64_t first = FirstAbove(s, 2, 1e-4f), last = LastAbove(s, 2, 1e-4f);
  if (first < 0) {
    std::printf("%s: no sound\n", qPrintable(path));
    return 2;
  }
  // Digital silence only: a song's own quiet passages are not gaps.
  const TGap longest = LongestSilence(s, 2, first, last, 0.0f);
  const int64_t gaps = CountGaps(s, 2, first, last, rate / 500 + 1, 0.0f);
  const int64_t above = CountAbove(s, 1.0f);
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  std::printf(
      "%s: %.2f s of sound, gaps longer than 2 ms: %lld, longest silence %.2f ms, samples above "
      "full scale: %lld, peak %.4f\n",
      qPrintable(path), double(last - first + 1) / rate, (long long)gaps,
      longest.length * 1000.0 / rate, (long long)above, double(peak));
  // Plays separated by at least 100 ms of digital silence, and how long
  // each was heard: a play of known length heard shorter started late.
  std::vector<double> heardMs;
  int64_t runStart = -1, silent = 0;
  for (int64_t i = first; i <= last + 1; ++i) {
    const bool quiet = i > last || (s[size_t(2 * i)] == 0.0f && s[size_t(2 * i + 1)] == 0.0f);
    if (!quiet) {
      if (runStart < 0) runStart = i;
      silent = 0;
    } else if (runStart >= 0 && ++silent >= rate / 10) {
      heardMs.push_back(double(i - silent + 1 - runStart) * 1000.0 / rate);
      runStart = -1;
    }
  }
  std::sort(heardMs.begin(), heardMs.end());
  if (heardMs.size() > 1)
    std::printf("plays heard: %zu, heard for min %.0f ms, p50 %.0f ms, max %.0f ms\n",
                heardMs.size(), heardMs.front(), heardMs[heardMs.size() / 2], heardMs.back());
  return gaps != 0 || above != 0 ? 2 : 0;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("refill");
  if (mode == "latency")
    return Latency(argc > 2 ? std::max(2, std::atoi(argv[2])) : 40,
                   argc > 3 ? std::atoi(argv[3]) : 0);
  if (mode == "device" && argc > 3)
    return Device(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]),
                  argc > 4 ? std::max(1, std::atoi(argv[4])) : 1);
  if (mode == "priority") return Priority();
  if (mode == "analyse" && argc > 3)
    return Analyse(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
  if (mode == "baseline")
    return Baseline(argc > 2 ? std::atof(argv[2]) : 120.0, argc > 3 ? std::atoi(argv[3]) : 48000,
                    argc > 4 ? std::atoi(argv[4]) : 3);
  if (mode == "load")
    return Load(argc > 2 ? std::atof(argv[2]) : 300.0, argc > 3 ? std::atoi(argv[3]) : 48000,
                argc > 4 ? std::atoi(argv[4]) : 3);
  const double seconds = argc > 2 ? std::atof(argv[2]) : (mode == "play" ? 60.0 : 30.0);
  QTemporaryDir dir;
  const QString path = dir.filePath("music.wav");
  fixtures::WriteWav(path, Music(seconds), 16);
  if (mode == "play") return Play(seconds, path, dir.path());
  return Refill(seconds, path);
}
