#pragma once
// Checks that keep a save from writing over the song it reads: two names are
// the same file when they reach the same device and inode, whatever their
// spelling (case-insensitive file systems, hard links, symbolic links).

#include <QString>

namespace corvella {

// True when both names exist and denote one file.
bool SameFile(const QString& a, const QString& b);

// Why a save could not give finalName to its output, visible before it
// starts: a folder has that name, or something exists there (a link to a
// missing file too) and replace is false. "" when nothing stands in the way.
QString OutputNameProblem(const QString& finalName, bool replace);

}  // namespace corvella
