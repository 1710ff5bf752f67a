#pragma once
// Output writers: one class per output type behind the abstract AudioWriter.
//
// A writer is built for one output file and one integer PCM format (the
// export's PcmFormat), receives interleaved little-endian
// samples of exactly that width through Write, and finalises the file in
// Close (called by the destructor when the owner did not). Construction,
// Write and Close run on one thread at a time; the export job guarantees it.
//
// The job never names a concrete writer: it builds one through the writer
// registry (export/writerregistry.h) by output type.

#include <QString>
#include <cstdint>
#include <memory>

#include "base/audioformat.h"
#include "export/writererror.h"

namespace corvella {

// Replaces the extension of the file part of name (the text after its last
// dot) with ext (given with its dot), or appends ext when there is none.
QString ForceExtension(const QString& name, const QString& ext);

class OutputFile;

// Every writer writes into a temporary file beside its final name (see
// export/outputfile.h): Finish completes the encoded stream in it, Commit
// gives it the final name, and a writer destroyed before Commit removes it,
// so the final name never holds a partial file.
class AudioWriter {
 public:
  virtual ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Writes frames frames of interleaved integer PCM in the writer's format
  // (frames x channels samples of its width, little-endian). Raises
  // WriterError (file name and reason) on a failure.
  virtual void Write(const void* pcm, int64_t frames) = 0;

  // Completes the stream in the temporary file (WAV header, last MP3 frames,
  // FLAC stream information); a second call does nothing. Raises WriterError
  // when the file cannot be completed.
  virtual void Finish() = 0;

  // Flushes the finished temporary file to the disk and renames it over
  // FileName; with replace false an existing FileName is kept and this fails.
  void Commit(bool replace);
  // Why Commit(replace) would fail for a reason visible now ("" when none).
  QString CommitProblem(bool replace) const;
  // Finish, then Commit replacing any existing file.
  void Close();
  // The name the data is being written under until Commit.
  QString TempName() const;

  const QString FileName;  // output name with the writer's own extension

 protected:
  // Creates the temporary file; raises WriterError when it cannot.
  AudioWriter(const QString& name, const QString& ext);
  std::unique_ptr<OutputFile> Output;
};

}  // namespace corvella
