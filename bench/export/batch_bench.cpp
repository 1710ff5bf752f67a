// Batch export against one song after the other. Makes five 44.1 kHz
// stereo MP3 songs (chords, a beat and noise, each in its own key), then
// saves all five as MP3 192 kb/s at tempo +10 % and pitch +2:
//   1. five `corvella --export IN OUT` runs, one after the other;
//   2. one `corvella --export IN... --out-dir DIR --format mp3 -j 1`;
//   3. the same batch with -j 2 (and -j N for every N given after it).
// Prints the wall time and the CPU time of each, and the speed-up of each
// batch over the five single runs.
// Usage: bench_batch_export [seconds per song] [workdir] [N...]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

double Seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

double ChildCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void MakeSong(const QString& wav, const QString& mp3, double seconds, int key) {
  const int rate = 44100;
  fixtures::TSignal s = fixtures::Noise(seconds, rate, 2, 0.05f, uint32_t(7 + key));
  const double shift = std::pow(2.0, key / 12.0);
  const double chords[4][3] = {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6},
                               {196.0, 246.9, 293.7}};
  for (int64_t i = 0; i < s.frames(); ++i) {
    const double t = double(i) / rate;
    const double* c = chords[int64_t(t / 2.0) % 4];
    double v = 0;
    for (int k = 0; k < 3; ++k) v += 0.12 * std::sin(2 * M_PI * c[k] * shift * t);
    const double beat = std::fmod(t, 0.5);
    v += 0.4 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 60.0 * beat);
    s.samples[size_t(2 * i)] += float(v);
    s.samples[size_t(2 * i + 1)] += float(v * 0.9);
  }
  fixtures::WriteWav(wav, s, 16);
  fixtures::Encode(wav, mp3, {"-c:a", "libmp3lame", "-b:a", "192k"});
  QFile::remove(wav);
}

// Runs the program, returns its exit code; stops the benchmark on failure.
void Run(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(CORVELLA_PROGRAM, args);
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "failed: corvella %s\n", args.join(' ').toLocal8Bit().constData());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
  QTemporaryDir tmp;
  const QString dir = argc > 2 ? QString(argv[2]) : tmp.path();
  QList<int> widths{1, 2};
  for (int i = 3; i < argc; ++i) widths << std::atoi(argv[i]);
  QDir().mkpath(dir);
  QStringList songs;
  std::printf("making five %.0f s 44.1 kHz stereo MP3 songs ...\n", seconds);
  for (int k = 0; k < 5; ++k) {
    songs << QString("%1/song%2.mp3").arg(dir).arg(k);
    MakeSong(dir + "/song.wav", songs.last(), seconds, k);
  }
  const QStringList options{"--tempo", "10", "--pitch", "2", "--bitrate", "192"};
  std::printf("cores: %d\n", QThread::idealThreadCount());

  QElapsedTimer t;
  double cpu = ChildCpu();
  t.start();
  QDir().mkpath(dir + "/single");
  for (int k = 0; k < 5; ++k) Run(QStringList{"--export", songs[k], QString("%1/single/song%2.mp3").arg(dir).arg(k)} + options);
  const double single = Seconds(t);
  std::printf("five single exports, one after the other: %7.2f s wall, %7.2f s CPU\n", single, ChildCpu() - cpu);

  for (int j : widths) {
    const QString out = QString("%1/batch-j%2").arg(dir).arg(j);
    cpu = ChildCpu();
    t.restart();
    Run(QStringList{"--export"} + songs + QStringList{"--out-dir", out, "--format", "mp3", "-j", QString::number(j)} +
        options);
    const double wall = Seconds(t);
    std::printf("batch -j %d:                               %7.2f s wall, %7.2f s CPU, %.2fx the single runs\n", j,
                wall, ChildCpu() - cpu, single / wall);
  }
  return 0;
}
