#include <QCoreApplication>
#include <cstring>

#include "app/entry.h"

#include "dsp/analysispass.h"
#include "export/exportcommand.h"

int main(int argc, char** argv) {
  // The two headless commands run without a window.
  if (argc >= 2 && (std::strcmp(argv[1], "--analyze") == 0 || std::strcmp(argv[1], "--export") == 0)) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Corvella");
    const QStringList args = app.arguments().mid(2);
    if (!DecoderLibrariesMatch()) return 1;
    if (std::strcmp(argv[1], "--analyze") == 0) {
      if (args.size() != 1) {
        std::fprintf(stderr, "usage: corvella --analyze FILE\n");
        return 2;
      }
      return RunAnalyzeCommand(args.first());
    } else {
      return RunExportCommand(args);
    }
    std::fprintf(stderr, "%s is not available in this build\n", argv[1]);
    return 2;
  }
  return RunGui(argc, argv);
}
