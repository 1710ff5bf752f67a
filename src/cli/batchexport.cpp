#include "cli/batchexport.h"

#include "base/filename.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/companion.h"
#include "cli/exportcommand.h"
#include "export/samefile.h"

namespace corvella {

namespace {

const char* kBatchUsage =
    "usage: corvella --export IN... --out-dir DIR --format mp3|wav|flac [-j N] [--tempo PERCENT] "
    "[--pitch SEMITONES] [--timbre SEMITONES] [--bitrate KBPS] [--overwrite]";

struct BatchOptions {
  QStringList inputs;
  QString outDir, format;
  int jobs = 0;          // 0: the number of cores
  QStringList passedOn;  // the options every single-file export gets
};

// Options of the single-file export that the batch hands on unchanged; the
// children check their values.
bool TakesValue(const QString& a) {
  return a == "--tempo" || a == "--pitch" || a == "--timbre" || a == "--bitrate";
}

QString Parse(QStringList args, BatchOptions& o) {
  if (!args.isEmpty() && args.first() == "--export") args.removeFirst();
  bool optionsEnded = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args[i];
    if (optionsEnded || !a.startsWith('-') || a == "-") {
      o.inputs << a;
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--overwrite") {
      o.passedOn << a;
      continue;
    }
    QString value;
    QString name = a;
    if (a.startsWith("-j") && a.size() > 2) {  // -j4
      name = "-j";
      value = a.mid(2);
    } else if (a == "-j" || a == "--jobs" || a == "--out-dir" || a == "--format" || TakesValue(a)) {
      if (i + 1 >= args.size()) return QString("%1 needs a value").arg(a);
      value = args[++i];
    } else {
      return QString("unknown option %1").arg(a);
    }
    if (name == "-j" || name == "--jobs") {
      bool ok = false;
      o.jobs = value.toInt(&ok);
      if (!ok || o.jobs < 1) return QString("%1 needs a whole number of files at a time, 1 or more").arg(name);
    } else if (name == "--out-dir") {
      if (value.isEmpty()) return "--out-dir needs a folder";
      o.outDir = value;
    } else if (name == "--format") {
      o.format = value.toLower();
      if (o.format != "mp3" && o.format != "wav" && o.format != "flac")
        return "--format must be mp3, wav or flac";
    } else {
      o.passedOn << name << value;
    }
  }
  if (o.outDir.isEmpty()) return "--out-dir is needed";
  if (o.format.isEmpty()) return "--format is needed";
  if (o.inputs.isEmpty()) return "no input files";
  return {};
}

// SIGINT, SIGTERM and SIGHUP: the handler only writes the signal number to
// a pipe that the batch's event loop watches.
int signalPipe[2] = {-1, -1};
void OnSignal(int signo) {
  const char c = char(signo);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

int TerminalWidth() {
  winsize ws{};
  if (ioctl(fileno(stderr), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Text for the terminal; file names in it keep their own bytes.
QByteArray Local(const QString& s) { return FileNameBytes(s); }

// What a child wrote on standard error, on one line: its reason for failing.
QString OneLine(const QByteArray& err) {
  QStringList lines;
  for (const QByteArray& line : err.split('\n'))
    if (!line.trimmed().isEmpty()) lines << FileNameFromBytes(line.trimmed());
  return lines.join(' ');
}

// An input or output of the batch: its absolute name and, when it exists,
// its device and inode.
struct FileIdentity {
  QString path;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  static FileIdentity Of(const QString& name) {
    FileIdentity id;
    id.path = QDir::cleanPath(QFileInfo(name).absoluteFilePath());
    struct stat st {};
    if (::stat(FileNameBytes(name).constData(), &st) == 0) {
      id.exists = true;
      id.dev = st.st_dev;
      id.ino = st.st_ino;
    }
    return id;
  }
  bool Same(const FileIdentity& o) const {
    if (exists && o.exists) return dev == o.dev && ino == o.ino;
    return path == o.path;
  }
};

// At most this many files at a time per core: each export keeps one core
// busy, more only share it.
constexpr int kJobsPerCore = 2;

struct BatchFile {
  QString in, out;
  QString error;  // set before the start when the file cannot be run
  std::unique_ptr<QProcess> process;
  QByteArray progress, err;
  bool done = false;
};

}  // namespace

int BatchJobCount(int requested, int inputs, int cores) {
  cores = std::max(1, cores);
  const int wanted = requested > 0 ? requested : cores;
  return std::clamp(wanted, 1, std::max(1, std::min(inputs, kJobsPerCore * cores)));
}

bool IsBatchExport(const QStringList& args) {
  for (const QString& a : args) {
    if (a == "--") break;
    if (a == "--out-dir") return true;
  }
  return false;
}

int RunBatchExport(const QStringList& args, const QString& program) {
  BatchOptions o;
  if (const QString e = Parse(args, o); !e.isEmpty()) {
    std::fprintf(stderr, "corvella: %s\n%s\n", Local(e).constData(), kBatchUsage);
    return 2;
  }
  // One file named twice (under any spelling) is a mistake on the command
  // line, not a file that fails.
  std::vector<FileIdentity> inputs;
  for (const QString& in : o.inputs) {
    const FileIdentity id = FileIdentity::Of(in);
    for (size_t j = 0; j < inputs.size(); ++j)
      if (inputs[j].Same(id)) {
        std::fprintf(stderr, "corvella: %s is named twice (also as %s)\n%s\n", Local(in).constData(),
                     Local(o.inputs[qsizetype(j)]).constData(), kBatchUsage);
        return 2;
      }
    inputs.push_back(id);
  }
  const int jobs = BatchJobCount(o.jobs, int(o.inputs.size()), QThread::idealThreadCount());

  // Output names from the input names; two inputs that would give the same
  // output (a.mp3 and a.flac, or one file named twice) write it once only.
  std::vector<BatchFile> files(size_t(o.inputs.size()));
  QHash<QString, QString> taken;
  for (size_t i = 0; i < files.size(); ++i) {
    BatchFile& f = files[i];
    f.in = o.inputs[qsizetype(i)];
    f.out = QDir(o.outDir).filePath(QFileInfo(f.in).completeBaseName() + "." + o.format);
    const QString key = QFileInfo(f.out).absoluteFilePath();
    if (taken.contains(key))
      f.error = QString("%1 is also the output of %2").arg(f.out, taken[key]);
    else
      taken.insert(key, f.in);
  }

  // No output (nor its .cdg) may be one of the inputs or an input's .cdg:
  // one child would replace a song another child reads or has still to read.
  // Checked for every pair before anything starts; the batch is refused whole.
  {
    std::vector<std::pair<FileIdentity, QString>> sources;  // identity, the input it belongs to
    for (size_t i = 0; i < files.size(); ++i) {
      sources.emplace_back(inputs[i], files[i].in);
      if (const QString cdg = ExistingCompanion(files[i].in); !cdg.isEmpty())
        sources.emplace_back(FileIdentity::Of(cdg), files[i].in);
    }
    QStringList clashes;
    for (const BatchFile& f : files) {
      if (!f.error.isEmpty()) continue;
      QStringList targets{f.out};
      if (!ExistingCompanion(f.in).isEmpty()) targets << CompanionName(f.out);
      for (const QString& target : targets) {
        const FileIdentity id = FileIdentity::Of(target);
        for (const auto& [source, owner] : sources)
          if (source.Same(id)) {
            clashes << QString("  %1 (the output of %2) would replace %3").arg(target, f.in, owner);
            break;
          }
      }
    }
    if (!clashes.isEmpty()) {
      std::fprintf(stderr, "corvella: nothing was saved: outputs would replace inputs of the batch:\n%s\n",
                   Local(clashes.join('\n')).constData());
      return 1;
    }
  }
  if (!QDir().mkpath(o.outDir)) {
    std::fprintf(stderr, "corvella: cannot create the folder %s\n", Local(o.outDir).constData());
    return 1;
  }

  const bool tty = isatty(fileno(stderr)) != 0;
  BatchDisplay display([](const QByteArray& b) { std::fwrite(b.constData(), 1, size_t(b.size()), stderr), std::fflush(stderr); },
                        tty, tty ? TerminalWidth() : 80, int(files.size()));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kProgressLinesVariable, "1");
  env.insert(kOneChainVariable, "1");
  env.remove(kHexNamesVariable);

  QEventLoop loop;
  size_t next = 0;
  int running = 0, failed = 0, saved = 0;
  int stopSignal = 0;
  QString usageError;  // a child found the shared options wrong: stop the batch
  QStringList failedNames;

  std::function<void()> startMore;
  auto finish = [&](size_t i, bool ok, const QString& text) {
    BatchFile& f = files[i];
    f.done = true;
    if (ok) {
      ++saved;
    } else {
      ++failed;
      failedNames << f.in;
    }
    display.Finished(int(i), ok, text);
  };
  auto childEnded = [&](size_t i, int code, QProcess::ExitStatus status) {
    BatchFile& f = files[i];
    f.err += f.process->readAllStandardError();
    --running;
    if (status == QProcess::NormalExit && code == 0) {
      finish(i, true, QString("%1 -> %2").arg(f.in, f.out));
    } else if (status == QProcess::NormalExit && code == 2) {
      // The single export refused the options that every file shares: the
      // batch stops and says why once, with its own usage.
      if (usageError.isEmpty()) usageError = FileNameFromBytes(f.err.split('\n').value(0)).trimmed();
      f.done = true;
      display.Finished(int(i), false, QString("%1: not saved").arg(f.in));
    } else {
      QString why = OneLine(f.err);
      if (status != QProcess::NormalExit) why = why.isEmpty() ? "the export crashed" : why + " (crashed)";
      if (why.isEmpty()) why = QString("the export ended with code %1").arg(code);
      finish(i, false, QString("%1: %2").arg(f.in, why));
    }
    f.process.release()->deleteLater();
    startMore();
  };

  startMore = [&] {
    while (running < jobs && next < files.size() && stopSignal == 0 && usageError.isEmpty()) {
      const size_t i = next++;
      BatchFile& f = files[i];
      if (!f.error.isEmpty()) {
        finish(i, false, QString("%1: %2").arg(f.in, f.error));
        continue;
      }
      f.process = std::make_unique<QProcess>();
      QProcess* p = f.process.get();
      p->setStandardInputFile(QProcess::nullDevice());
      // A child ends with the batch, also when the batch is killed (and when
      // it was killed before the request was made).
      p->setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(128 + SIGTERM);
      });
      QObject::connect(p, &QProcess::readyReadStandardOutput, [&, i, p] {
        BatchFile& g = files[i];
        g.progress += p->readAllStandardOutput();
        const qsizetype end = g.progress.lastIndexOf('\n');
        if (end < 0) return;
        const qsizetype begin = g.progress.lastIndexOf('\n', end - 1) + 1;
        bool ok = false;
        const int percent = g.progress.mid(begin, end - begin).toInt(&ok);
        g.progress.remove(0, end + 1);
        if (ok) display.Progress(int(i), percent);
      });
      QObject::connect(p, &QProcess::readyReadStandardError, [&, i, p] { files[i].err += p->readAllStandardError(); });
      QObject::connect(p, &QProcess::finished, [&, i](int code, QProcess::ExitStatus status) {
        childEnded(i, code, status);
      });
      ++running;
      display.Started(int(i), QFileInfo(f.in).fileName());
      // The names go after "--", so a name that starts with a dash is a name.
      // Names that are not UTF-8 go as hexadecimal bytes (see kHexNamesVariable).
      QStringList childArgs{"--export"};
      childArgs << o.passedOn << "--";
      const QByteArray in = FileNameBytes(f.in), out = FileNameBytes(f.out);
      if (QString::fromUtf8(in).toUtf8() == in && QString::fromUtf8(out).toUtf8() == out) {
        childArgs << f.in << f.out;
        p->setProcessEnvironment(env);
      } else {
        childArgs << QString::fromLatin1(in.toHex()) << QString::fromLatin1(out.toHex());
        QProcessEnvironment hex = env;
        hex.insert(kHexNamesVariable, "1");
        p->setProcessEnvironment(hex);
      }
      p->start(program, childArgs);
      if (!p->waitForStarted(-1)) {
        --running;
        f.err = Local(p->errorString());
        finish(i, false, QString("%1: cannot run %2: %3").arg(f.in, program, p->errorString()));
        f.process.release()->deleteLater();
      }
    }
    if (running == 0) loop.quit();
  };

  // Signals: stop starting files, stop the running ones (each removes what
  // it had begun to write), then report.
  std::unique_ptr<QSocketNotifier> signalWatch;
  struct sigaction sa {}, oldInt {}, oldTerm {}, oldHup {};
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    signalWatch = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalWatch.get(), &QSocketNotifier::activated, [&] {
      char c = 0;
      while (::read(signalPipe[0], &c, 1) > 0) stopSignal = c;
      for (BatchFile& f : files)
        if (f.process && f.process->state() != QProcess::NotRunning) f.process->terminate();
      if (running == 0) loop.quit();
    });
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGHUP, &sa, &oldHup);
  }

  QMetaObject::invokeMethod(&loop, [&] { startMore(); }, Qt::QueuedConnection);
  loop.exec();

  if (signalWatch) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    signalWatch.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
  }

  const int total = int(files.size());
  if (!usageError.isEmpty()) {
    if (!usageError.startsWith("corvella: ")) usageError.prepend("corvella: ");
    display.Summary(usageError + "\n" + kBatchUsage);
    return 2;
  }
  QString summary = QString("%1 of %2 files saved").arg(saved).arg(total);
  if (failed > 0) summary += QString("; %1 failed: %2").arg(failed).arg(failedNames.join(", "));
  const int notRun = total - saved - failed;
  if (stopSignal != 0) summary += QString("; stopped by a signal, %1 not saved").arg(notRun);
  display.Summary(summary);
  if (stopSignal != 0) return 128 + stopSignal;
  return failed > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- display

BatchDisplay::BatchDisplay(std::function<void(const QByteArray&)> sink, bool tty, int width, int)
    : Sink(std::move(sink)), Tty(tty), Width(std::max(width, 20)) {}

void BatchDisplay::Started(int file, const QString& name) {
  if (!Tty) return;
  Live.push_back({file, name, 0});
  Redraw({});
}

void BatchDisplay::Progress(int file, int percent) {
  if (!Tty) return;
  percent = std::clamp(percent, 0, 100);
  for (RunningJob& l : Live)
    if (l.file == file && l.percent != percent) {
      l.percent = percent;
      Redraw({});
    }
}

void BatchDisplay::Finished(int file, bool ok, const QString& text) {
  const QByteArray line = (ok ? "done: " : "FAILED: ") + Local(text) + "\n";
  if (!Tty) {
    Sink(line);
    return;
  }
  std::erase_if(Live, [file](const RunningJob& l) { return l.file == file; });
  Redraw(line);
}

void BatchDisplay::Summary(const QString& text) {
  const QByteArray line = Local(text) + "\n";
  if (!Tty) {
    Sink(line);
    return;
  }
  Live.clear();
  Redraw(line);
}

QByteArray BatchDisplay::LiveLine(const RunningJob& l) const {
  constexpr int kBar = 20;
  const int filled = l.percent * kBar / 100;
  QString line = QString("%1% [%2%3] %4")
                     .arg(l.percent, 3)
                     .arg(QString(filled, '#'), QString(kBar - filled, '.'), l.name);
  // A wrapped line would leave the cursor arithmetic one row short.
  if (line.size() > Width - 1) line.truncate(Width - 1);
  return Local(line);
}

// Moves back over the live lines, clears them, writes the lines above (the
// files just finished) and draws the live lines again below.
void BatchDisplay::Redraw(const QByteArray& above) {
  QByteArray out;
  if (Drawn > 0) out += "\r\x1b[" + QByteArray::number(Drawn) + "A";
  out += "\x1b[J";
  out += above;
  for (const RunningJob& l : Live) out += LiveLine(l) + "\n";
  Drawn = int(Live.size());
  Sink(out);
}

}  // namespace corvella
