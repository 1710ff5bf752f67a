#pragma once
// All-or-nothing output: a file is written under a temporary name in its
// destination folder and takes its final name only once it is complete.
//
// The temporary name is ".<final name>.<random>.corvella-part" (hidden, and
// with an extension no player takes for a song), so a file left over by a
// crash or a power loss is recognisable and never mistaken for a finished
// save. Commit flushes the data to the disk (fsync) and renames the file
// over its final name; until then the final name keeps whatever it held.
// Destroying an uncommitted file removes the temporary file.
//
// Every failure raises EWriterError with the final file's name and the
// system's reason. One thread at a time.

#include <QString>
#include <cstdint>
#include <sys/types.h>

#include "export/writer.h"

class TOutputFile {
 public:
  static constexpr const char* kTempSuffix = ".corvella-part";

  // Creates the temporary file beside finalName.
  explicit TOutputFile(const QString& finalName);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const QString& FinalName() const { return finalName; }
  const QString& TempName() const { return tempName; }
  int Fd() const { return fd; }

  // Writes all of data at the current position.
  void Write(const void* data, size_t bytes);
  // Writes all of data at an absolute position; the current position is kept.
  void WriteAt(const void* data, size_t bytes, int64_t offset);
  int64_t Tell() const;
  void Seek(int64_t offset);

  // Flushes to the disk and renames over the final name. With replace false
  // an existing file at the final name is kept and the commit fails.
  void Commit(bool replace);
  // Removes the temporary file (nothing when already committed or discarded).
  void Discard() noexcept;
  bool Committed() const { return committed; }

  // "Cannot write to file "<final>": <reason>" for an errno value.
  QString WriteError(int error) const;

  // Whether a file name is one of these temporary files.
  static bool IsTempName(const QString& name);

 private:
  QString finalName, tempName;
  int fd = -1;
  bool committed = false;
};
