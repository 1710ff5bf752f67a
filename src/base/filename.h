#pragma once
// File names as the system has them: bytes. A name that is not valid UTF-8
// (a Latin-1 name from an old disk or archive) must reach the file it names
// and be shown and written back byte for byte. FileNameFromBytes keeps every
// byte that is not part of a valid UTF-8 sequence as a lone low surrogate
// (U+DC80..U+DCFF, which no valid text contains), and FileNameBytes turns
// such surrogates back into their bytes; everything else is UTF-8. So the
// round trip bytes -> QString -> bytes is exact for every name.
//
// Qt's own file functions (QFile, QFileInfo::exists, QDir) encode names
// lossily; code that must reach such a file calls the system with
// FileNameBytes.

#include <QByteArray>
#include <QString>

namespace corvella {

QString FileNameFromBytes(const QByteArray& bytes);
QByteArray FileNameBytes(const QString& name);

}  // namespace corvella
