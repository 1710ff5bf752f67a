#include "export/writer.h"

#include <QFileInfo>

#include "export/outputfile.h"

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
