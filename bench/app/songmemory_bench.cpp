// The song memory against large stores.
//
// 1. Reading: stores of N songs written as the program writes them (64-digit
//    keys, every field set), read by a new memory until it has loaded;
//    then one change written (Remember + Flush). Quality kept beside the
//    speed: the memory holds the 500 most recent songs, the newest and the
//    oldest kept come back exactly, and the store written after the change
//    holds 500 songs.
// 2. Signals: the program itself (offscreen, no sound output), started with
//    a store of N songs and a song to open, is sent SIGTERM at several
//    moments after start; prints how long it took to end after the signal
//    and its exit status. The goal is 0.5 s in every state.
//
// Usage: bench_songmemory [N...]   (default 500 20000 60000 470000)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <vector>

#include "app/songmemory.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

QString Key(int i) { return QString("%1").arg(uint64_t(i) * 2654435761u, 64, 16, QChar('0')); }

SongState State(int i) {
  SongState s;
  s.tempo = i % 1000 - 500;
  s.pitch = i % 240 - 120;
  s.timbre = i % 7;
  s.selected = true;
  s.selStart = i;
  s.selEnd = i + 44100;
  s.loop = i % 2;
  s.viewStart = 100;
  s.viewEnd = 100000 + i;
  s.bpm = 120.5;
  return s;
}

// A store of n songs, oldest first, in the program's own format.
qint64 WriteStore(const QString& path, int n) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return -1;
  f.write(R"({"format":1,"songs":[)");
  QByteArray chunk;
  for (int i = 0; i < n; ++i) {
    const SongState s = State(i);
    chunk +=
        QString(R"(%1{"key":"%2","tempo":%3,"pitch":%4,"timbre":%5,"selected":true,"selStart":%6,)"
                R"("selEnd":%7,"loop":%8,"viewStart":%9,"viewEnd":%10,"bpm":120.5})")
            .arg(i ? "," : "")
            .arg(Key(i))
            .arg(s.tempo)
            .arg(s.pitch)
            .arg(s.timbre)
            .arg(s.selStart)
            .arg(s.selEnd)
            .arg(s.loop ? "true" : "false")
            .arg(s.viewStart)
            .arg(s.viewEnd)
            .toUtf8();
    if (chunk.size() > (1 << 20)) {
      f.write(chunk);
      chunk.clear();
    }
  }
  f.write(chunk);
  f.write("]}");
  return f.size();
}

bool ReadBench(const QString& dir, int n) {
  const QString store = dir + "/songmemory.json";
  const qint64 bytes = WriteStore(store, n);
  QElapsedTimer t;
  t.start();
  SongMemory memory(store);
  while (!memory.Loaded()) QThread::usleep(200);
  const double loadMs = Ms(t);
  const int kept = memory.Count();
  const int expected = std::min(n, SongMemory::kDefaultCapacity);
  bool good = kept == expected && memory.Recall(Key(n - 1)) == State(n - 1) &&
              memory.Recall(Key(n - expected)) == State(n - expected) &&
              (n == expected || !memory.Recall(Key(n - expected - 1)).has_value());
  t.restart();
  memory.Remember(Key(n), State(n));
  const bool written = memory.Flush();
  const double writeMs = Ms(t);
  good = good && written && SongMemory(store).Count() == expected;
  std::printf("read  %7d songs  %8.1f MB  load %8.1f ms  then one change written in %6.1f ms  %s\n",
              n, double(bytes) / 1e6, loadMs, writeMs, good ? "quality ok" : "QUALITY FAILED");
  return good;
}

// Runs the program over a store of n songs with a song to open and sends
// SIGTERM after delayMs; returns the time from the signal to the end.
double SignalBench(const QString& dir, int n, int delayMs, int* exitCode) {
  QTemporaryDir home(dir + "/home-XXXXXX");
  QDir().mkpath(home.path() + "/data/Corvella");
  QDir().mkpath(home.path() + "/config/Quillsonic");
  WriteStore(home.path() + "/data/Corvella/songmemory.json", n);
  {
    QFile settings(home.path() + "/config/Quillsonic/Corvella.conf");
    if (settings.open(QIODevice::WriteOnly)) settings.write("[Settings]\nupdates=0\n");
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(CORVELLA_PROGRAM, {dir + "/song.wav"});
  if (!program.waitForStarted(10000)) return -1;
  QThread::msleep(delayMs);
  QElapsedTimer t;
  t.start();
  ::kill(pid_t(program.processId()), SIGTERM);
  if (!program.waitForFinished(60000)) {
    program.kill();
    program.waitForFinished();
    return -1;
  }
  *exitCode =
      program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -program.exitCode();
  return Ms(t);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {500, 20000, 60000, 470000};
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  bool good = true;
  for (int n : counts) {
    QTemporaryDir one(dir.path() + "/read-XXXXXX");
    good = ReadBench(one.path(), n) && good;
  }
  fixtures::WriteWav(dir.path() + "/song.wav", fixtures::Clicks(22050, 60.0));
  for (int n : counts) {
    for (int delay : {50, 300, 1000, 3000}) {
      int code = 0;
      const double ms = SignalBench(dir.path(), n, delay, &code);
      std::printf(
          "SIGTERM %5d ms after start, %7d songs: ended %7.1f ms after the signal (exit %d)%s\n",
          delay, n, ms, code, ms >= 0 && ms <= 500 ? "" : "  OVER 0.5 s");
      good = good && ms >= 0 && ms <= 500;
    }
  }
  return good ? 0 : 1;
}
