#pragma once
// corvella --export IN... --out-dir DIR --format mp3|wav|flac [-j N] [options]
// Saves several songs with the same settings: each IN is written to
// DIR/<IN's name without its extension>.<format>, with its tags and its
// ".cdg" companion, by a single-file export (`corvella --export IN OUT
// options`) run as a child process, up to N at a time (default: the number
// of cores, at most two per core and never more than the files). A file
// named twice is a mistake on the command line; an output that would
// replace one of the inputs (or an input's ".cdg") refuses the whole batch
// before anything is written. A file that fails does not stop the others. Each child being a
// process of its own, a damaged file that brings its decoder down costs that
// file only, and the children share no process-wide state.
//
// Progress goes to standard error: on a terminal, one live line per running
// file above the lines of the files already finished; otherwise one plain
// line per finished file. Then a summary line. Exit code: 0 when every file
// was saved, 1 when any failed, 2 for a mistake on the command line, 128 +
// the signal number when stopped by SIGINT or SIGTERM (running children are
// stopped too and leave nothing behind).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace corvella {

// How many files a batch saves at a time: requested (0: one per core),
// never more than the inputs nor than two per core.
int BatchJobCount(int requested, int inputs, int cores);

// True when args (after "--export") ask for a batch: they name --out-dir.
bool IsBatchExport(const QStringList& args);

// args: the arguments after "--export" (a leading "--export" is skipped);
// program: the corvella binary that runs each file.
int RunBatchExport(const QStringList& args, const QString& program);

// What the batch shows while it runs; separate from the running so that the
// terminal drawing can be checked on its own.
class BatchDisplay {
 public:
  // sink receives the bytes to write; width is the terminal's width in
  // columns (used only when tty is true).
  BatchDisplay(std::function<void(const QByteArray&)> sink, bool tty, int width, int files);

  void Started(int file, const QString& name);
  void Progress(int file, int percent);
  void Finished(int file, bool ok, const QString& text);
  void Summary(const QString& text);

 private:
  struct RunningJob {
    int file;
    QString name;
    int percent;
  };
  void Redraw(const QByteArray& above);
  QByteArray LiveLine(const RunningJob& l) const;

  std::function<void(const QByteArray&)> Sink;
  const bool Tty;
  const int Width;
  std::vector<RunningJob> Live;  // running files, in the order they started
  int Drawn = 0;            // live lines on the screen below the finished ones
};

}  // namespace corvella
