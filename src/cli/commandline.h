#pragma once
// The program's command line: which of its modes a run is, read before any
// application object exists, so that --help, --version and a mistyped option
// answer without a window or a display.
//
//   corvella [FILE]                       the window, opening FILE
//   corvella --export IN OUT [options]    save without a window
//   corvella --analyze FILE               BPM and peaks without a window
//   corvella --help | --version
//
// Single-dash options of the toolkit (-platform NAME, -style NAME, ...) are
// passed on to the window; any other argument that starts with a dash is a
// mistake, answered with the usage and exit code 2.

#include <QString>
#include <QStringList>

namespace corvella {

enum class RunKind { Window, Help, Version, Export, Analyze, UsageError };

struct RunRequest {
  RunKind Kind = RunKind::Window;
  QStringList Args;  // Export, Analyze: the arguments after the mode option
  QString File;      // Window: the file to open ("" for none)
  QString Error;     // UsageError: what was wrong
};

// args: the arguments after the program name.
RunRequest ParseCommandLine(const QStringList& args);

// The usage text (several lines, ends with a newline).
QString UsageText();
// "Corvella 1.0.0.0" and a newline.
QString VersionText();

}  // namespace corvella
