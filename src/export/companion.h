#pragma once
// The karaoke graphics companion file (".cdg" beside the audio file): a
// headerless sequence of 24-byte packets, of which only those whose first
// byte is 9 draw anything. Retiming keeps the graphics in step with a tempo
// change by dropping non-drawing packets (faster) or inserting blank packets
// (slower), streamed in reads of 100 packets.

#include <QString>

// Path of the companion of an audio file: its extension replaced by ".cdg".
QString CompanionName(const QString& audioFileName);

// Retimes the companion of sourceAudio into the companion of outputAudio for a
// tempo change of tempo percent (positive = faster, -50..+100). Does nothing
// when the source has no companion or the two companions are the same file;
// an existing output companion is replaced. Errors are swallowed: the output
// companion may then be incomplete. Returns true when an output was written.
bool RetimeCompanion(const QString& sourceAudio, const QString& outputAudio, int tempo);
