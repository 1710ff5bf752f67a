#pragma once
// Checks that keep a save from writing over the song it reads: two names are
// the same file when they reach the same device and inode, whatever their
// spelling (case-insensitive file systems, hard links, symbolic links).

#include <QString>

// True when both names exist and denote one file.
bool SameFile(const QString& a, const QString& b);

// The karaoke companion beside an audio file that exists (".cdg", else
// ".CDG"); "" when there is none.
QString ExistingCompanion(const QString& audioFileName);

// Why the command line may not write finalName (the output name with the
// writer's extension) and, when the source has a companion, the output's
// companion: "" when it may. Refused: the source itself or the source's
// companion under another name, and an existing file unless overwrite.
QString CheckOutputTarget(const QString& source, const QString& finalName, bool overwrite);

// Why a save could not give finalName to its output, visible before it
// starts: a folder has that name, or something exists there (a link to a
// missing file too) and replace is false. "" when nothing stands in the way.
QString OutputNameProblem(const QString& finalName, bool replace);
