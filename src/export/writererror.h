#pragma once
// The error every part of writing an output file raises (the writers, the
// output file, the companion retiming).

#include <QString>
#include <stdexcept>

namespace corvella {

// Raised by a writer's construction, Write or Close; what() is the text shown
// to the user (UTF-8).
class WriterError : public std::runtime_error {
 public:
  explicit WriterError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString Text() const { return QString::fromUtf8(what()); }
};

}  // namespace corvella
