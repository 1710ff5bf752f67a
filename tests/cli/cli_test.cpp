// The program's command line, run as a real process: the answers that need no
// window (--help, --version, mistakes) work without any display, and the
// headless export fails with one line naming the file and the reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <functional>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <QRegularExpression>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ctime>
#include <sys/wait.h>
#include <vector>

#include <unistd.h>

#include "fixtures.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

namespace {

struct TRun {
  int code = -1;
  QString out, err;
  bool crashed = false;
};

// Runs the program with no display at all: no X or Wayland server named and
// no platform plug-in chosen, so anything that needs a window fails.
TRun RunCorvella(const QStringList& args, int timeoutMs = 120000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CORVELLA_EXE), args);
  EXPECT_TRUE(p.waitForStarted());
  const bool finished = p.waitForFinished(timeoutMs);
  EXPECT_TRUE(finished) << "corvella did not end";
  if (!finished) p.kill(), p.waitForFinished();
  TRun r;
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.code = p.exitCode();
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

}  // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const TRun r = RunCorvella({option});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith("usage: corvella")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("--overwrite"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  }
  const TRun v = RunCorvella({"--version"});
  EXPECT_FALSE(v.crashed);
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.trimmed(), QStringLiteral("Corvella " CORVELLA_VERSION_TEXT));
  const TRun e = RunCorvella({"--export", "--help"});
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(e.out.contains("--export IN OUT"));
}

TEST(CommandLine, MistakesPrintTheUsageAndExitTwo) {
  const QStringList cases[] = {
      {"--frobnicate"},
      {"-x", "song.mp3"},
      {"one.mp3", "two.mp3"},
      {"--export", "in.wav", "out.wav", "--speed", "3"},
      {"--export", "in.wav"},
      {"--export", "in.wav", "out.ogg"},
      {"--export", "in.wav", "out.wav", "--tempo", "fast"},
      {"--analyze"},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TRun r = RunCorvella(args);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("usage: corvella")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
}

TEST(CommandLine, FailuresNameTheFileAndTheReasonOnOneLine) {
  fixtures::TTempDir dir;
  const QString missing = dir.file("no such song.wav");
  const QString locked = dir.file("locked.wav");
  fixtures::WriteWav(locked, fixtures::Tone(440, 0.2, 44100, 1));
  QFile::setPermissions(locked, QFileDevice::Permissions());
  const QString folder = dir.file("a folder.wav");
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString junk = dir.file("junk.mp3");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  // A FLAC cut inside its header: damaged, not a disk's input/output error.
  const QString cut = dir.file("cut.flac");
  {
    fixtures::WriteWav(dir.file("whole.wav"), fixtures::Tone(440, 0.5));
    fixtures::Encode(dir.file("whole.wav"), dir.file("whole.flac"), {"-c:a", "flac"});
    QFile whole(dir.file("whole.flac")), f(cut);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(whole.read(20));
  }
  // Refused after opening: the reason names the file too.
  const QString empty = dir.file("empty.wav"), high = dir.file("high.wav");
  fixtures::WriteWav(empty, fixtures::Tone(440, 0.0));
  fixtures::WriteWav(high, fixtures::Tone(440, 0.2, 96000));
  const bool root = ::geteuid() == 0;  // root reads files without permission
  const struct {
    QString file;
    const char* reason;
  } cases[] = {
      {missing, "No such file or directory"},
      {locked, root ? nullptr : "Permission denied"},
      {folder, "not a regular file"},
      {junk, "not recognised"},
      {cut, "damaged"},
      {empty, "Audio file is empty."},
      {high, "Sampling rates higher than 48000 Hz are not supported."},
  };
  for (const auto& c : cases) {
    if (!c.reason) continue;
    for (const char* mode : {"--export", "--analyze"}) {
      SCOPED_TRACE(QString("%1 %2").arg(mode, c.file).toStdString());
      const QStringList args = QString(mode) == "--export"
                                   ? QStringList{mode, c.file, dir.file("out.wav")}
                                   : QStringList{mode, c.file};
      const TRun r = RunCorvella(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.contains(c.file)) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
      EXPECT_FALSE(r.err.contains("Input/output error")) << r.err.toStdString();
      EXPECT_FALSE(r.err.contains('\r'));
      EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.toStdString();
      EXPECT_FALSE(QFile::exists(dir.file("out.wav")));
    }
  }
}

namespace {

// Starts the program (offscreen when it opens a window) without waiting.
void Start(QProcess& p, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", QDir::tempPath());
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CORVELLA_EXE), args);
  ASSERT_TRUE(p.waitForStarted());
}

// Waits until a file whose name passes `match` appears in folder.
bool WaitForEntry(const QString& folder, const std::function<bool(const QString&)>& match,
                  int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    for (const QString& e : QDir(folder).entryList(QDir::Files | QDir::Hidden))
      if (match(e)) return true;
    QThread::msleep(20);
  }
  return false;
}

bool IsPart(const QString& name) { return name.startsWith('.') && name.endsWith(".corvella-part"); }

// A long song, so that a save runs for a while.
QString LongSong(const fixtures::TTempDir& dir) {
  const QString song = dir.file("long.wav");
  fixtures::WriteWav(song, fixtures::Noise(240.0, 44100, 2, 0.3f));
  return song;
}

}  // namespace

// SIGTERM during a command-line save: the save is cancelled at once, the
// temporary file removed, the older file of that name kept, exit 128 + 15.
TEST(CommandLine, SigtermDuringASaveEndsItAndKeepsTheOlderFile) {
  fixtures::TTempDir dir;
  const QString song = LongSong(dir);
  const QString out = dir.file("out.flac");
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("older song");
  f.close();
  // SIGHUP: the terminal the save was started from went away.
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    QProcess p;
    Start(p, {"--export", song, out, "--overwrite", "--tempo", "7"});
    ASSERT_TRUE(WaitForEntry(dir.path(), IsPart, 60000)) << "no save started";
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), signo);
    ASSERT_TRUE(p.waitForFinished(10000));
    const qint64 ms = t.elapsed();
    std::printf("exit %lld ms after signal %d\n", static_cast<long long>(ms), signo);
    EXPECT_LT(ms, 5000);  // about a block's time; generous for a loaded machine
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + signo);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"long.wav", "out.flac"}));
    QFile back(out);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "older song");
  }
}

// kill -9 in the middle of a save: the final name is untouched, and what is
// left is a hidden temporary file that no player takes for a song.
TEST(CommandLine, KillNineMidSaveLeavesTheFinalNameAlone) {
  fixtures::TTempDir dir;
  const QString song = LongSong(dir);
  for (const char* ext : {".mp3", ".wav", ".flac"}) {
    SCOPED_TRACE(ext);
    const QString out = dir.file(QString("out") + ext);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("older song");
    f.close();
    QProcess p;
    Start(p, {"--export", song, out, "--overwrite"});
    ASSERT_TRUE(WaitForEntry(dir.path(), IsPart, 60000)) << "no save started";
    QThread::msleep(300);
    ::kill(pid_t(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(10000));
    QFile back(out);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "older song");
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& e : left)
      if (e != "long.wav" && e != QFileInfo(out).fileName()) {
        EXPECT_TRUE(IsPart(e)) << e.toStdString();
        EXPECT_TRUE(e.startsWith(".out" + QString(ext))) << e.toStdString();
        QFile::remove(dir.file(e));
      }
    QFile::remove(out);
  }
}

// A save killed with -9 leaves its temporary file; the next save of the
// same name removes it once it is a minute old. Leftovers of that name that
// are younger, or whose writer still holds them, and other names' ones stay.
TEST(CommandLine, AKilledSavesLeftoverGoesWithTheNextSaveOfThatName) {
  fixtures::TTempDir dir;
  const QString song = LongSong(dir);
  const QString out = dir.file("out.flac");
  QProcess p;
  Start(p, {"--export", song, out});
  ASSERT_TRUE(WaitForEntry(dir.path(), IsPart, 60000)) << "no save started";
  QThread::msleep(300);
  ::kill(pid_t(p.processId()), SIGKILL);
  ASSERT_TRUE(p.waitForFinished(10000));
  QStringList killed = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\.out\\.flac\\..*corvella-part$"));
  ASSERT_EQ(killed.size(), 1);
  auto age = [&](const QString& name, int seconds) {
    const struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.file(name)).constData(), times, 0), 0);
  };
  auto make = [&](const QString& name) {
    QFile f(dir.file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("part");
  };
  age(killed[0], 120);
  make(".out.flac.AbC123.corvella-part");  // a minute not yet passed
  make(".out.flac.held01.corvella-part");  // its writer is still at work
  age(".out.flac.held01.corvella-part", 600);
  const int held = ::open(QFile::encodeName(dir.file(".out.flac.held01.corvella-part")).constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  make(".other.flac.Zz9876.corvella-part");  // another name's
  age(".other.flac.Zz9876.corvella-part", 600);

  const QString shortSong = dir.file("short.wav");
  fixtures::WriteWav(shortSong, fixtures::Tone(440, 0.5));
  const TRun r = RunCorvella({"--export", shortSong, out});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  ::close(held);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{".other.flac.Zz9876.corvella-part", ".out.flac.AbC123.corvella-part",
                         ".out.flac.held01.corvella-part", "long.wav", "out.flac", "short.wav"}));
}

// A batch killed with -9: its children end with it (parent-death signal;
// their progress writes meet a closed pipe) and remove what they had begun.
TEST(CommandLine, ABatchKilledWithNineLeavesNothingBehind) {
  fixtures::TTempDir dir;
  const QString a = LongSong(dir), b = dir.file("long2.wav");
  ASSERT_TRUE(QFile::copy(a, b));
  const QString out = dir.file("out");
  QProcess p;
  Start(p, {"--export", a, b, "--out-dir", out, "--format", "flac", "-j", "2"});
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 60000 && QDir(out).entryList(QDir::Files | QDir::Hidden).filter(".corvella-part").size() < 2)
    QThread::msleep(20);
  ASSERT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).filter(".corvella-part").size(), 2);
  ::kill(pid_t(p.processId()), SIGKILL);
  ASSERT_TRUE(p.waitForFinished(10000));
  // The children remove their files within a block's time and then exit
  // (under the sanitizers the exit itself takes a moment: wait for both).
  auto children = [&] {
    QProcess pg;
    pg.start("pgrep", {"-f", "--", dir.file("long")});
    pg.waitForFinished();
    return pg.readAllStandardOutput();
  };
  t.restart();
  while (t.elapsed() < 10000 && !QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty()) QThread::msleep(20);
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
  while (t.elapsed() < 20000 && !children().isEmpty()) QThread::msleep(50);
  EXPECT_EQ(children(), "");
}

namespace {

// Runs the program with arguments given as bytes (a name that is not UTF-8
// cannot pass through QProcess); returns its exit status, stderr in err.
int RunWithBytes(const std::vector<QByteArray>& args, QByteArray& err) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(CORVELLA_EXE)};
    for (const QByteArray& a : args) argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    ::execv(CORVELLA_EXE, argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  err.clear();
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A Latin-1 file name (not UTF-8) is found, the outputs named from it keep
// its bytes (single save and batch), and messages show its own bytes, not
// U+FFFD.
TEST(CommandLine, FileNamesThatAreNotUtf8KeepTheirBytes) {
  fixtures::TTempDir dir;
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray latin = folder + "/caf\xe9.wav";
  fixtures::WriteWav(dir.file("plain.wav"), fixtures::Tone(440, 0.3));
  ASSERT_EQ(::rename(QFile::encodeName(dir.file("plain.wav")).constData(), latin.constData()), 0);
  QByteArray err;
  EXPECT_EQ(RunWithBytes({"--export", latin, folder + "/out-\xe9.flac"}, err), 0) << err.constData();
  EXPECT_EQ(::access((folder + "/out-\xe9.flac").constData(), F_OK), 0);

  EXPECT_EQ(RunWithBytes({"--export", latin, "--out-dir", folder + "/out", "--format", "wav"}, err), 0)
      << err.constData();
  EXPECT_EQ(::access((folder + "/out/caf\xe9.wav").constData(), F_OK), 0);
  EXPECT_TRUE(err.contains("/out/caf\xe9.wav")) << err.constData();

  EXPECT_EQ(RunWithBytes({"--export", folder + "/gone-\xe9.wav", folder + "/x.wav"}, err), 1);
  EXPECT_TRUE(err.contains("/gone-\xe9.wav")) << err.constData();
  EXPECT_FALSE(err.contains("\xef\xbf\xbd")) << err.constData();
}

// The window ends on SIGTERM while idle and while a message box is open
// (here the refusal of a file that does not exist).
TEST(CommandLine, SigtermEndsTheWindowIdleAndWithAMessageBoxOpen) {
  fixtures::TTempDir dir;
  const QStringList cases[] = {{}, {dir.file("missing.mp3")}};
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess p;
    Start(p, args);
    // The window is up when it has settled; there is nothing to poll for.
    EXPECT_FALSE(p.waitForFinished(3000));
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(10000);
    if (!ended) p.kill(), p.waitForFinished();
    ASSERT_TRUE(ended);
    std::printf("window exit %lld ms after SIGTERM\n", static_cast<long long>(t.elapsed()));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  }
}

// SIGHUP (the session that started the window ended) closes the window like
// SIGTERM: the settings are written on the way out.
TEST(CommandLine, SighupEndsTheWindowAndSavesTheSettings) {
  fixtures::TTempDir dir;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.file("config"));
  env.insert("XDG_DATA_HOME", dir.file("data"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CORVELLA_EXE), {});
  ASSERT_TRUE(p.waitForStarted());
  EXPECT_FALSE(p.waitForFinished(3000));
  ::kill(pid_t(p.processId()), SIGHUP);
  const bool ended = p.waitForFinished(10000);
  if (!ended) p.kill(), p.waitForFinished();
  ASSERT_TRUE(ended);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(QFileInfo::exists(dir.file("config/Quillsonic/Corvella.conf")));
}

// A 4 s Ogg Vorbis file (about 55 KB) whose last page claims 68 s, a claim
// the file's size alone would allow: the packets do not bear it out, so the
// length is measured, and the export has the 4 s decoded, no silence after.
TEST(CommandLine, AnOggClaimingSeventeenTimesItsLengthIsMeasured) {
  fixtures::TTempDir dir;
  const QString wav = dir.file("tone.wav"), ogg = dir.file("tone.ogg"), liar = dir.file("liar.ogg");
  fixtures::WriteWav(wav, fixtures::Noise(4.0, 44100, 2, 0.3f));
  fixtures::Encode(wav, ogg, {"-c:a", "libvorbis", "-q:a", "3"});
  QFile in(ogg);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray honest = in.readAll();
  const QByteArray lying = fixtures::WithLastOggGranule(honest, uint64_t(68) * 44100);
  ASSERT_FALSE(lying.isEmpty());
  std::printf("4 s Vorbis: %lld bytes\n", static_cast<long long>(lying.size()));
  QFile out(liar);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(lying);
  out.close();
  EXPECT_GT(exporttest::ProbeFormat(liar)["duration"].toString().toDouble(), 60.0);

  const TRun truth = RunCorvella({"--analyze", ogg}), r = RunCorvella({"--analyze", liar});
  ASSERT_EQ(truth.code, 0) << truth.err.toStdString();
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const double honestFrames = QJsonDocument::fromJson(truth.out.toUtf8()).object()["frames"].toDouble();
  EXPECT_NEAR(honestFrames, 4.0 * 44100, 2048);
  // What a full decode yields: the honest length, less the end trimming
  // that only the (here lying) last page could tell.
  const double measured = QJsonDocument::fromJson(r.out.toUtf8()).object()["frames"].toDouble();
  EXPECT_GE(measured, honestFrames);
  EXPECT_LT(measured, honestFrames + 4096);

  const TRun saved = RunCorvella({"--export", liar, dir.file("out.wav")});
  ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
  EXPECT_EQ(double(fixtures::FfmpegDecode(dir.file("out.wav")).size() / 2), measured);
}

// An Ogg Vorbis file whose last page claims 2^40 frames (about 290 days):
// the length is measured instead of believed, so the analysis answers in
// seconds with little memory and reports the real length.
TEST(CommandLine, AnOggClaimingTwoToTheFortyFramesIsMeasured) {
  fixtures::TTempDir dir;
  const QString wav = dir.file("tone.wav"), ogg = dir.file("tone.ogg"), liar = dir.file("liar.ogg");
  fixtures::WriteWav(wav, fixtures::Tone(440, 3.0, 44100, 2));
  fixtures::Encode(wav, ogg, {"-c:a", "libvorbis"});
  QFile in(ogg);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray lying = fixtures::WithLastOggGranule(in.readAll(), uint64_t(1) << 40);
  ASSERT_FALSE(lying.isEmpty());
  QFile out(liar);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(lying);
  out.close();
  // ffmpeg believes the claim: the fixture really lies.
  EXPECT_GT(exporttest::ProbeFormat(liar)["duration"].toString().toDouble(), 1e6);

  QElapsedTimer t;
  t.start();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::execl(CORVELLA_EXE, CORVELLA_EXE, "--analyze", QFile::encodeName(liar).constData(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const double seconds = t.elapsed() / 1000.0;
  const double megabytes = usage.ru_maxrss / 1024.0;
  std::printf("--analyze of the lying Ogg: %.2f s, %.0f MB peak\n", seconds, megabytes);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(seconds, 30.0);
  EXPECT_LT(megabytes, 400.0);

  const TRun r = RunCorvella({"--analyze", liar});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QJsonObject facts = QJsonDocument::fromJson(r.out.toUtf8()).object();
  EXPECT_NEAR(facts["frames"].toDouble(), 3.0 * 44100, 2048);
}
