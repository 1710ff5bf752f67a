#pragma once
// The command line's check of an output name before a save starts: it may
// not reach the source or the source's companion, and replaces nothing
// without --overwrite.

#include <QString>

namespace corvella {

// Why the command line may not write finalName (the output name with the
// writer's extension) and, when the source has a companion, the output's
// companion: "" when it may. Refused: the source itself or the source's
// companion under another name, and an existing file unless overwrite.
QString CheckOutputTarget(const QString& source, const QString& finalName, bool overwrite);

}  // namespace corvella
