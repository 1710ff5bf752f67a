#include "cli/exportcommand.h"

#include "base/filename.h"

#include <QFileInfo>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <cstdio>
#include <unistd.h>
#include <csignal>
#include <iterator>

#include <QDeadlineTimer>

#include "dsp/processedsource.h"
#include "export/jobsetup.h"
#include "export/outputtarget.h"
#include "export/samefile.h"
#include "export/outputtype.h"
#include "export/writer.h"
#include "widgets/messagebox.h"

namespace corvella {

namespace {

// A message on one line: line breaks of box texts become spaces.
QString OneLine(QString text) {
  text.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
  return text;
}

const char* kUsage =
    "usage: corvella --export IN OUT [--tempo PERCENT] [--pitch SEMITONES] "
    "[--timbre SEMITONES] [--bitrate KBPS] [--overwrite]";

int Fail(const QString& text) {
  std::fprintf(stderr, "%s\n", FileNameBytes(OneLine(text)).constData());
  return 1;
}

// A mistake on the command line: the reason and the usage, exit code 2.
int UsageError(const QString& text) {
  std::fprintf(stderr, "corvella: %s\n%s\n", FileNameBytes(text).constData(), kUsage);
  return 2;
}

struct ExportOptions {
  QString in, out;
  double tempo = 0, pitch = 0, timbre = 0;
  int bitrate = 128;
  bool overwrite = false;
};

// Reads the arguments; returns an error text, empty when they are valid.
QString Parse(QStringList args, ExportOptions& o) {
  if (!args.isEmpty() && args.first() == "--export") args.removeFirst();
  QStringList positional;
  bool optionsEnded = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args[i];
    if (optionsEnded || !a.startsWith("--")) {
      positional << a;
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--overwrite") {
      o.overwrite = true;
      continue;
    }
    if (a != "--tempo" && a != "--pitch" && a != "--timbre" && a != "--bitrate")
      return QString("unknown option %1").arg(a);
    if (i + 1 >= args.size()) return QString("%1 needs a value").arg(a);
    const QString v = args[++i];
    bool ok = false;
    const double x = v.toDouble(&ok);
    if (!ok || !std::isfinite(x)) return QString("%1: not a number: %2").arg(a, v);
    if (a == "--tempo") {
      if (x < -50 || x > 100) return "--tempo must be between -50 and 100 (percent)";
      o.tempo = x;
    } else if (a == "--pitch" || a == "--timbre") {
      if (x < -12 || x > 12) return QString("%1 must be between -12 and 12 (semitones)").arg(a);
      (a == "--pitch" ? o.pitch : o.timbre) = x;
    } else {
      bool known = false;
      for (int b : kMp3Bitrates) known = known || double(b) == x;
      if (!known) return "--bitrate must be one of 96, 112, 128, 160, 192, 224, 256, 320";
      o.bitrate = int(x);
    }
  }
  if (positional.size() != 2) return "an input and an output file are needed";
  o.in = positional[0];
  o.out = positional[1];
  if (qEnvironmentVariableIsSet(kHexNamesVariable)) {
    o.in = FileNameFromBytes(QByteArray::fromHex(o.in.toLatin1()));
    o.out = FileNameFromBytes(QByteArray::fromHex(o.out.toLatin1()));
  }
  return {};
}

// SIGTERM, SIGINT and SIGHUP (the terminal went away) during the command:
// the handler only raises a flag that the waiting loop turns into a cancel
// of the job. SIGPIPE is ignored: a batch that is gone makes the progress
// write fail instead, which ends the save the same way.
volatile std::sig_atomic_t quitSignal = 0;
void OnQuitSignal(int signo) { quitSignal = signo; }
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The progress bar on a terminal: redrawn only when the percentage changes.
// Run by a batch export (kProgressLinesVariable set), the percentages go to
// standard output instead, one per line, for the batch to show.
class TextProgress {
 public:
  TextProgress() : tty(isatty(fileno(stderr)) != 0), lines(qEnvironmentVariableIsSet(kProgressLinesVariable)) {}
  void Show(int p) {
    if (lines && p != last) {
      last = p;
      // The reader of the lines (the batch) is gone: nobody waits for the
      // file any more.
      if (std::printf("%d\n", p) < 0 || std::fflush(stdout) != 0) quitSignal = SIGPIPE;
      return;
    }
    if (!tty || p == last) return;
    last = p;
    const int filled = p * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(40 - filled, '.').constData(), p);
    std::fflush(stderr);
  }
  void End() {
    if (tty && !lines && last >= 0) std::fprintf(stderr, "\n");
  }

 private:
  const bool tty, lines;
  int last = -1;
};

}  // namespace

int RunExportCommand(const QStringList& args) {
  ExportOptions o;
  if (const QString e = Parse(args, o); !e.isEmpty()) return UsageError(e);

  const std::optional<OutputType> type = OutputTypeOfName(o.out);
  if (!type) return UsageError("the output name must end in .mp3, .wav or .flac");
  // The name the writer will really use (its extension is lower case).
  const QString finalName = ForceExtension(o.out, OutputExtension(*type));

  // No window: any message goes to standard error on one line.
  const MessageHandler previous = SetMessageHandler([](const MessageContent& m) {
    std::fprintf(stderr, "%s\n", FileNameBytes(OneLine(m.text)).constData());
    return m.buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
  });
  struct Restore {
    MessageHandler h;
    ~Restore() { SetMessageHandler(h); }
  } restore{previous};

  ProcessedReader reader;
  reader.Open(o.in);
  if (!reader.Opened) return Fail(DescribeOpenError(o.in, reader.LastError));
  if (const QString refusal = CheckPlayable(reader); !refusal.isEmpty())
    return Fail(QString("%1: %2").arg(o.in, refusal));
  if (const QString refusal = CheckOutputTarget(o.in, finalName, o.overwrite); !refusal.isEmpty())
    return Fail(refusal);
  if (type == OutputType::Mp3 && reader.Channels > 2)
    return Fail(o.in + ": MP3 format does not support multichannel audio, please select WAV file.");

  ChainSettings chain;
  chain.tempoSemitones = float(12.0 * std::log2(1.0 + o.tempo / 100.0));
  chain.tempoPercent = float(o.tempo);
  chain.pitchSemitones = float(o.pitch);
  chain.timbreSemitones = float(o.timbre);

  reader.Seek(0);

  SaveRequest request;
  request.FinalName = finalName;
  request.Type = *type;
  request.Mp3Bitrate = o.bitrate;
  request.Chain = chain;
  request.ReplaceExisting = o.overwrite;
  const std::unique_ptr<ExportJob> saver = BuildSaveJob(reader, request);
  ExportJob& job = *saver;
  TextProgress bar;
  job.OnProgress = [&bar](int p) { bar.Show(p); };
  if (qEnvironmentVariableIsSet(kOneChainVariable)) job.Chains = 1;

  quitSignal = 0;
  struct sigaction sa {}, ignore {};
  struct sigaction old[std::size(kQuitSignals)] {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) sigaction(kQuitSignals[i], &sa, &old[i]);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Stays ignored to the end: the last messages may meet a closed pipe too.
  sigaction(SIGPIPE, &ignore, nullptr);
  job.start();
  while (!job.wait(QDeadlineTimer(50)))
    if (quitSignal != 0) job.Cancel();
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) sigaction(kQuitSignals[i], &old[i], nullptr);
  bar.End();
  if (quitSignal != 0) {
    std::fprintf(stderr, "Saving \"%s\" was stopped by a signal; nothing was written.\n",
                 FileNameBytes(finalName).constData());
    return 128 + int(quitSignal);
  }
  if (const QString e = job.ErrorText(); !e.isEmpty()) return Fail(e);
  return 0;
}

}  // namespace corvella
