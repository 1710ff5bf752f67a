#pragma once
// The window's words for a failed Open: the file by its name alone, in plain
// words ("Could not open "a.mp3": it is not an audio file."). The command
// line's words (DescribeOpenError in audio/decoder.h) name the file as it was
// given, with the system's own text for file errors, for terminals and logs.
// Both are written in audio/decoder.cpp, beside each other.

#include <QString>

namespace corvella {

QString DescribeOpenErrorForWindow(const QString& fileName, int code);

}  // namespace corvella
