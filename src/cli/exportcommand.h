#pragma once
// corvella --export IN OUT [--tempo PERCENT] [--pitch SEMITONES]
//                          [--timbre SEMITONES] [--bitrate KBPS]
// The save of the main window without a window: the output type comes from
// OUT's extension (.mp3, .wav, .flac), progress is drawn as a text bar on
// standard error when it is a terminal, the companion ".cdg" is retimed and
// the tags are copied. Errors go to standard error with a non-zero result.

#include <QStringList>

namespace corvella {

// args: the arguments after the program name, with or without the leading
// "--export". Returns the process exit code (0 when the file was saved).
int RunExportCommand(const QStringList& args);

// When this environment variable is set, the export prints its progress on
// standard output as one percentage per line (the batch export reads them).
inline constexpr char kProgressLinesVariable[] = "CORVELLA_PROGRESS_LINES";
// Set by a batch for a child whose two file names are given as hexadecimal
// bytes: the arguments of a child process pass through text, which cannot
// carry a name that is not UTF-8.
inline constexpr char kHexNamesVariable[] = "CORVELLA_HEX_NAMES";
// Set by a batch for its children: each song is processed by one chain, as
// the batch already runs one song per core.
inline constexpr char kOneChainVariable[] = "CORVELLA_ONE_CHAIN";

}  // namespace corvella
