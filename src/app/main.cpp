/*
 * Entry point: the arguments, read as file names, are parsed into one run kind. Help and version
 * print to stdout and exit 0, and a usage error prints to stderr and exits 2. Analysis and export
 * run without a window under a QCoreApplication once the decoder libraries are checked, and a
 * window run opens the GUI with the requested file.
 */
#include <QCoreApplication>
#include <cstdio>

#include "cli/commandline.h"
#include "app/entry.h"
#include "base/filename.h"

#include "cli/analyzecommand.h"
#include "cli/batchexport.h"
#include "cli/exportcommand.h"

namespace corvella {}
using namespace corvella;

int main(int argc, char** argv) {
  QStringList args;
  // File names keep their bytes, UTF-8 or not (base/filename.h).
  for (int i = 1; i < argc; ++i) args << FileNameFromBytes(QByteArray(argv[i]));
  const RunRequest run = ParseCommandLine(args);
  switch (run.Kind) {
    case RunKind::Help:
      std::fputs(UsageText().toLocal8Bit().constData(), stdout);
      return 0;
    case RunKind::Version:
      std::fputs(VersionText().toLocal8Bit().constData(), stdout);
      return 0;
    case RunKind::UsageError:
      std::fprintf(stderr, "corvella: %s\n%s", run.Error.toLocal8Bit().constData(),
                   UsageText().toLocal8Bit().constData());
      return 2;
    case RunKind::Analyze: {
      // Analysis takes no options: any argument beginning with -- prints the usage and exits 2.
      for (const QString& a : run.Args)
        if (a.startsWith("--")) {
          std::fprintf(stderr, "%s", UsageText().toLocal8Bit().constData());
          return 2;
        }
      QCoreApplication app(argc, argv);
      QCoreApplication::setApplicationName("Corvella");
      // A decoder library mismatch exits 1 before any work.
      if (!DecoderLibrariesMatch()) return 1;
      return RunAnalyzeCommand(run.Args);
    }
    case RunKind::Export: {
      QCoreApplication app(argc, argv);
      QCoreApplication::setApplicationName("Corvella");
      if (!DecoderLibrariesMatch()) return 1;
      if (IsBatchExport(run.Args)) return RunBatchExport(run.Args, QCoreApplication::applicationFilePath());
      return RunExportCommand(run.Args);
    }
    case RunKind::Window:
      break;
  }
  return RunGui(argc, argv, run.File);
}
