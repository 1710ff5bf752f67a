// Benchmarks of the audio source, printed as plain lines:
//   audio_bench [FOLDER]   makes the inputs in FOLDER (default: a folder under
//                          the system's temporary folder) once, then measures
//   - sequential ReadRaw in 2048-frame blocks of a 5-minute 320 kb/s MP3 and a
//     5-minute FLAC against "ffmpeg -v error -i FILE -f f32le -y /dev/null";
//   - the time to open the 5-minute MP3;
//   - the peak resident memory of opening and reading a 60-minute stereo MP3,
//     beyond that of the same program that opens nothing.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "audio/songreader.h"

namespace corvella {}
using namespace corvella;

namespace {

void Make(const QString& path, int seconds, const QString& codec, const QString& bitrate) {
  if (QFileInfo(path).size() > 0) return;
  std::printf("making %s ...\n", qPrintable(path));
  std::fflush(stdout);
  const QString d = QString::number(seconds);
  QStringList args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100:duration=" + d, "-f", "lavfi", "-i",
                      "anoisesrc=d=" + d + ":a=0.2:r=44100", "-filter_complex",
                      "[0][1]amerge=inputs=2", "-ac", "2", "-c:a", codec};
  if (!bitrate.isEmpty()) args << "-b:a" << bitrate;
  args << path;
  if (QProcess::execute("ffmpeg", args) != 0) {
    std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(path));
    std::exit(2);
  }
}

// CPU time of this process in milliseconds: on a busy machine it shows the
// work done apart from the time spent waiting for a core.
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ReadAllSeconds(const QString& path, int64_t& frames) {
  ProcessedReader reader;
  QElapsedTimer t;
  t.start();
  reader.Open(path);
  if (!reader.Opened) std::exit(3);
  std::vector<float> block(size_t(2048 * reader.Channels));
  frames = 0;
  for (;;) {
    const int64_t got = reader.ReadRaw(block.data(), 2048);
    frames += got;
    if (got < 2048) break;
  }
  return t.nsecsElapsed() / 1e9;
}

double FfmpegSeconds(const QString& path) {
  QElapsedTimer t;
  t.start();
  QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-y", "/dev/null"});
  return t.nsecsElapsed() / 1e9;
}

void Speed(const QString& label, const QString& path) {
  double ours = 1e9, theirs = 1e9;
  int64_t frames = 0;
  for (int i = 0; i < 3; i++) {
    ours = std::min(ours, ReadAllSeconds(path, frames));
    theirs = std::min(theirs, FfmpegSeconds(path));
  }
  std::printf("%-22s ReadRaw %.3f s (%lld frames)  ffmpeg %.3f s  ratio %.2f (goal <= 1.15)\n",
              qPrintable(label), ours, static_cast<long long>(frames), theirs, ours / theirs);
}

// The high-water mark of this process image's resident memory (VmHWM); unlike
// the resource-usage figure it does not carry over the parent's from the fork.
long PeakRssKiB() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// Child mode: open and read FILE (or nothing) and print the peak RSS in KiB.
int RssChild(const QString& path) {
  if (!path.isEmpty()) {
    int64_t frames = 0;
    ReadAllSeconds(path, frames);
  } else {
    ProcessedReader reader;  // the empty program still constructs the reader
  }
  std::printf("%ld\n", PeakRssKiB());
  return 0;
}

long ChildRss(const QString& self, const QString& path) {
  QProcess p;
  p.start(self, {"--rss-child", path});
  p.waitForFinished(-1);
  return p.readAllStandardOutput().trimmed().toLong();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 2 && args[1] == "--rss-child") return RssChild(args.size() > 2 ? args[2] : QString());

  const QString dir = args.size() > 1 ? args[1] : QDir::temp().filePath("corvella-audio-bench");
  QDir().mkpath(dir);
  const QString mp3 = QDir(dir).filePath("five-minutes-320k.mp3");
  const QString flac = QDir(dir).filePath("five-minutes.flac");
  const QString hour = QDir(dir).filePath("sixty-minutes.mp3");
  Make(mp3, 300, "libmp3lame", "320k");
  Make(flac, 300, "flac", "");
  Make(hour, 3600, "libmp3lame", "192k");

  Speed("5 min MP3 320 kb/s", mp3);
  Speed("5 min FLAC", flac);

  // The other formats' open times, for comparison (made from the FLAC).
  const QString wma = QDir(dir).filePath("five-minutes.wma");
  const QString ogg = QDir(dir).filePath("five-minutes.ogg");
  const QString m4a = QDir(dir).filePath("five-minutes.m4a");
  const QString adts = QDir(dir).filePath("five-minutes.aac");
  for (const auto& [path, codec] : {std::pair{wma, QString("wmav2")}, {ogg, QString("libvorbis")},
                                    {m4a, QString("aac")}, {adts, QString("aac")}}) {
    if (QFileInfo(path).size() > 0) continue;
    QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", flac, "-c:a", codec, path});
  }
  for (const auto& [label, path] :
       {std::pair{"5 min MP3 320 kb/s", mp3}, {"5 min FLAC", flac}, {"5 min WMA", wma},
        {"5 min Ogg Vorbis", ogg}, {"5 min M4A AAC", m4a}, {"5 min ADTS AAC", adts}}) {
    double best = 1e9, bestCpu = 1e9;
    for (int i = 0; i < 10; i++) {
      QElapsedTimer t;
      const double cpu0 = CpuMs();
      t.start();
      ProcessedReader reader;
      reader.Open(path);
      best = std::min(best, t.nsecsElapsed() / 1e6);
      bestCpu = std::min(bestCpu, CpuMs() - cpu0);
    }
    std::printf("%-22s open %.1f ms wall, %.1f ms CPU (best of 10; goal for the MP3: well under 100 ms)\n",
                label, best, bestCpu);
  }

  const long empty = ChildRss(app.applicationFilePath(), QString());
  const long used = ChildRss(app.applicationFilePath(), hour);
  std::printf("%-22s peak RSS %.1f MB, empty program %.1f MB, difference %.1f MB (goal < 60 MB)\n",
              "60 min MP3 open+read", used / 1024.0, empty / 1024.0, (used - empty) / 1024.0);
  return 0;
}
