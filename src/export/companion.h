#pragma once
// The karaoke graphics companion file (".cdg" beside the audio file): a
// headerless sequence of 24-byte packets, of which only those whose first
// byte is 9 draw anything. Retiming keeps the graphics in step with a tempo
// change by dropping non-drawing packets (faster) or inserting blank packets
// (slower), streamed in reads of 100 packets.
//
// The tempo is the exact change the audio gets (a fraction of a percent
// counts), so graphics and audio keep one length.

#include <QString>

namespace corvella {

class OutputFile;

// Path of the companion of an audio file: its extension replaced by ".cdg".
QString CompanionName(const QString& audioFileName);

// The karaoke companion beside an audio file that exists (".cdg", else
// ".CDG"); "" when there is none.
QString ExistingCompanion(const QString& audioFileName);

// Retimes the packets readable from descriptor in (from its current
// position to its end) into out for a tempo change of tempo percent
// (positive = faster, -50..+100). Raises WriterError naming sourceName or
// out's file with the system's reason when reading or writing fails.
void RetimeCompanionStream(int in, const QString& sourceName, OutputFile& out, float tempo);

// Retimes the companion of sourceAudio into the companion of outputAudio,
// written all or nothing. Does nothing when the source has no companion or
// the two companions are the same file; an existing output companion is
// replaced. Returns true when an output was written, false when there was
// nothing to do; raises WriterError when reading or writing fails.
bool RetimeCompanion(const QString& sourceAudio, const QString& outputAudio, float tempo);

}  // namespace corvella
