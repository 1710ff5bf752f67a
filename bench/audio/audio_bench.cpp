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
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include "audio/cbAudioFileRead.h"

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

double ReadAllSeconds(const QString& path, int64_t& frames) {
  TBufferedReader reader;
  QElapsedTimer t;
  t.start();
  reader.Open(path);
  if (!reader.Opened) std::exit(3);
  std::vector<float> block(size_t(2048 * reader.Channels));
  frames = 0;
  for (;;) {
    const uint32_t got = reader.ReadRaw(block.data(), uint32_t(block.size() * 4));
    frames += got / (reader.Channels * 4);
    if (got < block.size() * 4) break;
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

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Child mode: open and read FILE (or nothing) and print the peak RSS in KiB.
int RssChild(const QString& path) {
  if (!path.isEmpty()) {
    int64_t frames = 0;
    ReadAllSeconds(path, frames);
  } else {
    TBufferedReader reader;  // the empty program still constructs the reader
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

  double best = 1e9;
  for (int i = 0; i < 10; i++) {
    QElapsedTimer t;
    t.start();
    TBufferedReader reader;
    reader.Open(mp3);
    best = std::min(best, t.nsecsElapsed() / 1e6);
  }
  std::printf("%-22s open %.1f ms (best of 10; goal well under 100 ms)\n", "5 min MP3 320 kb/s", best);

  const long empty = ChildRss(app.applicationFilePath(), QString());
  const long used = ChildRss(app.applicationFilePath(), hour);
  std::printf("%-22s peak RSS %.1f MB, empty program %.1f MB, difference %.1f MB (goal < 60 MB)\n",
              "60 min MP3 open+read", used / 1024.0, empty / 1024.0, (used - empty) / 1024.0);
  return 0;
}
