/*
 * Shared base of the writers: it fixes the output name's extension and owns the OutputFile that
 * Write and Finish fill. Close runs Finish before Commit, so the stream is complete before the
 * rename.
 */
#include "export/writer.h"

#include <QFileInfo>

#include "export/outputfile.h"

namespace corvella {

QString ForceExtension(const QString& name, const QString& ext) {
  // Only a dot after the last slash or backslash counts: "a.b/c" gets ext appended, while
  // "song.mp3" with ".wav" becomes "song.wav".
  const qsizetype slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  const qsizetype dot = name.lastIndexOf('.');
  if (dot > slash) return name.left(dot) + ext;
  return name + ext;
}

AudioWriter::AudioWriter(const QString& name, const QString& ext)
    : FileName(ForceExtension(name, ext)), Output(std::make_unique<OutputFile>(FileName)) {}

AudioWriter::~AudioWriter() = default;

void AudioWriter::Commit(bool replace) { Output->Commit(replace); }

QString AudioWriter::CommitProblem(bool replace) const { return Output->CommitProblem(replace); }

void AudioWriter::Close() {
  Finish();
  Commit(true);
}

QString AudioWriter::TempName() const { return Output->TempName(); }

}  // namespace corvella
