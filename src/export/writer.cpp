#include "export/writer.h"

#include <QFileInfo>

#include "export/flacwriter.h"
#include "export/mp3writer.h"
#include "export/outputfile.h"
#include "export/wavwriter.h"

QString ForceExtension(const QString& name, const QString& ext) {
  const qsizetype slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  const qsizetype dot = name.lastIndexOf('.');
  if (dot > slash) return name.left(dot) + ext;
  return name + ext;
}

TAudioWriter::TAudioWriter(const QString& name, const QString& ext)
    : FileName(ForceExtension(name, ext)), Output(std::make_unique<TOutputFile>(FileName)) {}

TAudioWriter::~TAudioWriter() = default;

void TAudioWriter::Commit(bool replace) { Output->Commit(replace); }

QString TAudioWriter::CommitProblem(bool replace) const { return Output->CommitProblem(replace); }

void TAudioWriter::Close() {
  Finish();
  Commit(true);
}

QString TAudioWriter::TempName() const { return Output->TempName(); }

namespace {

template <class T>
std::unique_ptr<TAudioWriter> Construct(const QString& fileName, const WAVEFORMATEX& format) {
  return std::make_unique<T>(fileName, format);
}

const TWriterClass classes[] = {
    {".mp3", &Construct<TMP3Writer>},
    {".wav", &Construct<TWAVWriter>},
    {".flac", &Construct<TFLACWriter>},
};

}  // namespace

const TWriterClass* WriterClass(int fileType) {
  if (fileType < 1 || fileType > 3) return nullptr;
  return &classes[fileType - 1];
}

QString WriterExtension(int fileType) {
  const TWriterClass* c = WriterClass(fileType);
  return c ? QString::fromLatin1(c->Extension) : QString();
}
