#pragma once
// The error every part of writing an output file raises (the writers, the
// output file, the companion retiming).

#include <QString>
#include <stdexcept>

// Raised by a writer's construction, Write or Close; what() is the text shown
// to the user (UTF-8).
class EWriterError : public std::runtime_error {
 public:
  explicit EWriterError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString Text() const { return QString::fromUtf8(what()); }
};
