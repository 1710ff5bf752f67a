#pragma once
// All-or-nothing output: a file is written under a temporary name in its
// destination folder and takes its final name only once it is complete.
//
// The temporary name is ".<final name>.<random>.corvella-part" (hidden, and
// with an extension no player takes for a song), so a file left over by a
// crash or a power loss is recognisable and never mistaken for a finished
// save. A final name too long for that is cut (at a character boundary) in
// the temporary name, which never exceeds the 255 bytes a folder entry may
// have. Commit flushes the data to the disk (fsync) and renames the file
// over its final name; until then the final name keeps whatever it held.
// Destroying an uncommitted file removes the temporary file.
//
// The writer holds an exclusive flock on its temporary file until the file
// is committed or removed. A process that dies (kill -9, a power loss) drops
// the lock with it, so the next save of the same name removes temporary
// files of that name whose lock is free and that were last written more than
// a minute ago: no live save's file is ever touched, whatever its age.
//
// Every failure raises WriterError with the final file's name and the
// system's reason. One thread at a time.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/types.h>

#include "export/writererror.h"

namespace corvella {

class OutputFile {
 public:
  static constexpr const char* kTempSuffix = ".corvella-part";
  // A temporary file left this long without a write and without its lock
  // held belongs to a save that is gone.
  static constexpr int kStaleSeconds = 60;

  // Creates the temporary file beside finalName, after removing stale
  // temporary files of the same name.
  explicit OutputFile(const QString& finalName);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const QString& FinalName() const { return finalName; }
  const QString& TempName() const { return tempName; }
  int Fd() const { return fd; }

  // Writes all of data at the current position.
  void Write(const void* data, size_t bytes);
  // Writes all of data at an absolute position; the current position is kept.
  void WriteAt(const void* data, size_t bytes, int64_t offset);
  int64_t Tell() const;
  void Seek(int64_t offset);

  // Why Commit(replace) would fail for a reason visible now: the final name
  // is a folder, or something exists there (a dangling link too) and replace
  // is false. "" when nothing stands in the way.
  QString CommitProblem(bool replace) const;
  // Flushes to the disk and renames over the final name. With replace false
  // an existing file at the final name is kept and the commit fails. With
  // keepPrevious, a file the commit replaces is kept aside (a hard link
  // under a temporary name) until DropPrevious or RollBack.
  void Commit(bool replace, bool keepPrevious = false);
  // Undoes a commit made with keepPrevious: the file it replaced takes the
  // final name again, or the final name is removed when it replaced nothing.
  void RollBack() noexcept;
  // Forgets the file a commit with keepPrevious replaced.
  void DropPrevious() noexcept;
  // Removes the temporary file (nothing when already committed or discarded).
  void Discard() noexcept;
  bool Committed() const { return committed; }

  // "Cannot write to file "<final>": <reason>" for an errno value.
  QString WriteError(int error) const;

  // Whether a file name is one of these temporary files.
  static bool IsTempName(const QString& name);
  // The fixed part of the temporary names of finalName's file part (the
  // bytes before the random part): "." + the name, cut to fit, + ".".
  static QByteArray TempPrefix(const QByteArray& fileName);
  // Removes, in folder, temporary files of fileName whose writer is gone
  // (lock free) and that were not written for kStaleSeconds. Returns how
  // many were removed.
  static int RemoveStale(const QByteArray& folder, const QByteArray& fileName);

 private:
  QString finalName, tempName;
  QByteArray previousName;  // the replaced file kept aside, "" when none
  int fd = -1;
  int previousFd = -1;      // holds the lock on previousName
  bool committed = false;
};

}  // namespace corvella
