/*
 * Runs one save from the command line with no window: it reads the options, opens and checks the
 * input, sets up the processor with the requested changes, then starts the save job and waits for
 * it while showing progress on standard error. Every message goes to standard error, and yes/no
 * questions are answered No, until the earlier handler comes back on return. The result is 0 when
 * the job reports no error, otherwise 1 after printing the reason.
 */
#include "export/exportcommand.h"

#include <QFileInfo>
#include <cmath>
#include <exception>
#include <memory>
#include <cstdio>
#include <unistd.h>

#include "dsp/processingchain.h"
#include "export/savecommand.h"
#include "export/savedialog.h"
#include "base/settingsrecord.h"
#include "widgets/messagebox.h"

namespace {

const char* kUsage =
    "usage: corvella --export IN OUT [--tempo PERCENT] [--pitch SEMITONES] "
    "[--timbre SEMITONES] [--bitrate KBPS]";

// Prints the text to standard error and gives exit status 1, so callers can return it directly.
int Fail(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  return 1;
}

struct TOptions {
  QString in, out;
  double tempo = 0, pitch = 0, timbre = 0;
  int bitrate = 128;
};

// Reads the arguments; returns an error text, empty when they are valid.
QString Parse(QStringList args, TOptions& o) {
  // A leading "--export" is skipped, so the list may start with it or not.
  if (!args.isEmpty() && args.first() == "--export") args.removeFirst();
  QStringList positional;
  for (int i = 0; i < args.size(); ++i) {
    const QString a = args[i];
    // A lone "--" or anything not starting with "--" counts as a file name; every other option
    // takes the next argument as its number, e.g. "--tempo 10" sets tempo to 10.
    if (!a.startsWith("--") || a == "--") {
      positional << a;
      continue;
    }
    if (i + 1 >= args.size()) return QString("%1 needs a value").arg(a);
    const QString v = args[++i];
    bool ok = false;
    const double x = v.toDouble(&ok);
    // Values that parse but are not finite are rejected too.
    if (!ok || !std::isfinite(x)) return QString("%1: not a number: %2").arg(a, v);
    if (a == "--tempo") {
      if (x < -50 || x > 100) return "--tempo must be between -50 and 100 (percent)";
      o.tempo = x;
    } else if (a == "--pitch" || a == "--timbre") {
      if (x < -12 || x > 12) return QString("%1 must be between -12 and 12 (semitones)").arg(a);
      (a == "--pitch" ? o.pitch : o.timbre) = x;
    } else if (a == "--bitrate") {
      bool known = false;
      // The rate must equal a listed rate exactly: 128 passes, 127.5 fails.
      for (int b : TSaveDialog::kBitrates) known = known || double(b) == x;
      if (!known) return "--bitrate must be one of 96, 112, 128, 160, 192, 224, 256, 320";
      o.bitrate = int(x);
    } else {
      return QString("unknown option %1").arg(a);
    }
  }
  // Exactly two names are needed, input then output; otherwise the usage text is the error.
  if (positional.size() != 2) return kUsage;
  o.in = positional[0];
  o.out = positional[1];
  return {};
}

// The progress bar on a terminal: redrawn only when the percentage changes.
class TTextProgress {
 public:
  TTextProgress() : tty(isatty(fileno(stderr)) != 0) {}
  void Show(int p) {
    // When standard error is not a terminal, no bar is drawn.
    if (!tty || p == last) return;
    last = p;
    // The bar is 40 cells wide: 50% gives 20 '#' and 20 '.'.
    const int filled = p * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(40 - filled, '.').constData(), p);
    std::fflush(stderr);
  }
  void End() {
    if (tty && last >= 0) std::fprintf(stderr, "\n");
  }

 private:
  const bool tty;
  int last = -1;
};

}  // namespace

int RunExportCommand(const QStringList& args) {
  TOptions o;
  if (const QString e = Parse(args, o); !e.isEmpty()) return Fail(e);

  const QString suffix = QFileInfo(o.out).suffix().toLower();
  // The suffix is lowercased, so "OUT.WAV" gives 2; 0 means no supported format.
  const int type = suffix == "mp3" ? 1 : suffix == "wav" ? 2 : suffix == "flac" ? 3 : 0;
  if (type == 0) return Fail("The output name must end in .mp3, .wav or .flac");

  // No window: every message of the reader, the job and the writers goes to
  // standard error, also when the caller created an application object.
  const TMessageHandler previous = SetMessageHandler([](const TMessage& m) {
    std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
    // Answering No means a question never waits for input.
    return m.buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Ok;
  });
  struct TRestore {
    TMessageHandler h;
    ~TRestore() { SetMessageHandler(h); }
  } restore{previous};

  TBufferedReader reader;
  reader.Open(o.in);
  if (!reader.Opened) return Fail(OpenFailureText(reader.LastError));
  if (const QString refusal = CheckPlayable(reader); !refusal.isEmpty()) return Fail(refusal);
  const QString canonIn = QFileInfo(o.in).canonicalFilePath();
  // A new output has no canonical path, so it never matches; an empty canonIn skips the check.
  if (!canonIn.isEmpty() && QFileInfo(o.out).canonicalFilePath() == canonIn)
    return Fail("You cannot overwrite the original file. Please choose a different file name.");
  if (type == 1 && reader.Channels > 2)
    return Fail("MP3 format does not support multichannel audio, please select WAV file.");

  std::unique_ptr<TensionDSP> built;
  try {
    built = std::make_unique<TensionDSP>(reader.SampleRate, reader.Channels);
  } catch (const std::exception& e) {
    return Fail(QString::fromUtf8(e.what()));
  }
  TensionDSP& processor = *built;
  BindChain(reader, processor);
  // Tempo percent becomes semitones: +100 gives 12*log2(2) = 12, -50 gives -12.
  processor.SetTempo(float(12.0 * std::log2(1.0 + o.tempo / 100.0)));
  processor.SetPitch(float(o.pitch));
  processor.SetTimbre(float(o.timbre));
  tempopercent.store(float(o.tempo));
  config.bitrate = o.bitrate;

  // The reader is rewound and both stages flushed, so the save starts at frame 0 with no earlier
  // audio still pending.
  reader.Seek(0);
  processor.Flush();
  reader.Flush();

  TSaver job(reader, o.out, type, OutputFormatFor(type, reader));
  ApplyProcessing(job, &processor, float(o.tempo));
  job.SourceFileName = reader.FileName;
  TTextProgress bar;
  job.OnProgress = [&bar](int p, int64_t) { bar.Show(p); };
  job.FlushProcessor = [&processor] { processor.Flush(); };
  job.start();
  job.wait();
  bar.End();
  if (const QString e = job.ErrorText(); !e.isEmpty()) return Fail(e);
  return 0;
}
