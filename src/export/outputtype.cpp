/*
 * Maps output types to dotted extensions and back. OutputTypeOfName lowercases the name's suffix
 * and compares it with each type's extension in kOutputTypes order.
 */
#include "export/outputtype.h"

#include <QFileInfo>

namespace corvella {

QString OutputExtension(OutputType type) {
  switch (type) {
    case OutputType::Mp3: return QStringLiteral(".mp3");
    case OutputType::Wav: return QStringLiteral(".wav");
    case OutputType::Flac: return QStringLiteral(".flac");
  }
  return {};
}

std::optional<OutputType> OutputTypeOfName(const QString& fileName) {
  // A name without a suffix gives ".", which matches no type.
  const QString suffix = "." + QFileInfo(fileName).suffix().toLower();
  for (OutputType type : kOutputTypes)
    if (suffix == OutputExtension(type)) return type;
  return std::nullopt;
}

}  // namespace corvella
