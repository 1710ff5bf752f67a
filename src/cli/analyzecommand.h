#pragma once
// corvella --analyze FILE...: each file is opened, checked as the main
// window checks it, and analysed by the analysis pass, one after the other.
// Each file gives exactly one JSON line on standard output, in the order
// given, starting with the file name as given:
//   {"file":"a.mp3","frames":...,"sample_rate":...,"channels":...,
//    "source_bits":...,"duration_ms":...,"bpm":...,"bpm_raw":...,
//    "key":"F#m" (or null when the song has none)}
// or, when it cannot be analysed, {"file":"a.mp3","error":"..."} with the
// reason, naming the file, on standard error.

#include <QString>
#include <QStringList>

namespace corvella {

// Returns 0 when every file was analysed, 1 when any was not, 2 without files.
int RunAnalyzeCommand(const QStringList& paths);

// text as a JSON string literal, quotes included.
QByteArray JsonString(const QString& text);

}  // namespace corvella
