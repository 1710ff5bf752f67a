#include <QCoreApplication>
#include <cstring>

#include "app/entry.h"

#ifdef CORVELLA_HAVE_DSP
#include "dsp/detector.h"
#endif
#ifdef CORVELLA_HAVE_EXPORT
#include "export/exportcommand.h"
#endif

int main(int argc, char** argv) {
  // The two headless commands run without a window.
  if (argc >= 2 && (std::strcmp(argv[1], "--analyze") == 0 || std::strcmp(argv[1], "--export") == 0)) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Corvella");
    const QStringList args = app.arguments().mid(2);
    if (std::strcmp(argv[1], "--analyze") == 0) {
#ifdef CORVELLA_HAVE_DSP
      if (args.size() != 1) {
        std::fprintf(stderr, "usage: corvella --analyze FILE\n");
        return 2;
      }
      return RunAnalyzeCommand(args.first());
#endif
    } else {
#ifdef CORVELLA_HAVE_EXPORT
      return RunExportCommand(args);
#endif
    }
    std::fprintf(stderr, "%s is not available in this build\n", argv[1]);
    return 2;
  }
  return RunGui(argc, argv);
}
