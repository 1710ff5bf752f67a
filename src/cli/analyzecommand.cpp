/*
 * Runs the command-line analysis. For each path it opens a ProcessedReader, refuses a file that
 * does not open or fails CheckPlayable, and otherwise runs the analysis pass for tempo and key.
 * Each file gives one JSON line on stdout; a refusal also gives a line on stderr. The exit code is
 * 2 without paths, 1 when any file failed, else 0.
 */
#include "cli/analyzecommand.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "audio/songreader.h"
#include "dsp/analysispass.h"
#include "dsp/musickey.h"

namespace corvella {

namespace {

// std::remainder rounds the quotient to even, so 2.5 gives 2, 3.5 gives 4 and 120.4 gives 120.
double RoundHalfEven(double v) { return v - std::remainder(v, 1.0); }

void PrintLine(const QByteArray& line) {
  std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
  std::fputc('\n', stdout);
  // Flushed per line, so whoever reads the output gets each file's result as soon as it is done.
  std::fflush(stdout);
}

// Analyses one file and prints its line; false when it could not.
bool AnalyzeOne(const QString& path) {
  const QByteArray head = "{\"file\":" + JsonString(path);
  ProcessedReader reader;
  reader.Open(path);
  QString error, line;
  if (!reader.Opened) {
    error = DescribeOpenError(path, reader.LastError);  // names the file
    line = error;
  } else if (const QString refusal = CheckPlayable(reader); !refusal.isEmpty()) {
    error = refusal;
    // The open error already names the file; a refusal does not, so the path is put before it.
    line = path + ": " + refusal;
  }
  if (!error.isEmpty()) {
    PrintLine(head + ",\"error\":" + JsonString(error) + "}");
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    return false;
  }

  // Nothing is drawn here: without a peak cache the decoding thread of the
  // pass only decodes.
  reader.Peaks.reset();
  const std::atomic<bool> stop{false};
  MusicKey key;
  const float raw = RunAnalysisPass(reader, stop, {}, &key);
  const std::string keyName = KeyName(key);
  const QByteArray keyJson = keyName.empty() ? QByteArray("null") : JsonString(QString::fromStdString(keyName));
  // A tempo that is not finite is printed as 0.
  const double bpmRaw = std::isfinite(raw) ? double(raw) : 0.0;
  // Example: 441000 frames at 44100 Hz give 10000 ms.
  const long long durationMs =
      reader.SampleRate > 0 ? std::llround(double(reader.FrameCount) / reader.SampleRate * 1000.0) : 0;
  PrintLine(head + QString::asprintf(
                       ",\"frames\":%lld,\"sample_rate\":%d,\"channels\":%d,\"source_bits\":%d,"
                       "\"duration_ms\":%lld,\"bpm\":%lld,\"bpm_raw\":%.4f,\"key\":",
                       static_cast<long long>(reader.FrameCount), reader.SampleRate, reader.Channels,
                       reader.SourceBits, durationMs, static_cast<long long>(RoundHalfEven(bpmRaw)), bpmRaw)
                       .toUtf8() +
            keyJson + "}");
  return true;
}

}  // namespace

QByteArray JsonString(const QString& text) {
  QByteArray out = "\"";
  for (const char c : text.toUtf8()) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += QString::asprintf("\\u%04x", u).toUtf8();
    } else {
      out += c;
    }
  }
  return out + '"';
}

int RunAnalyzeCommand(const QStringList& paths) {
  if (paths.isEmpty()) {
    std::fprintf(stderr, "usage: corvella --analyze FILE...\n");
    return 2;
  }
  bool allDone = true;
  // AnalyzeOne is called first, so every file is analysed even after one fails.
  for (const QString& path : paths) allDone = AnalyzeOne(path) && allDone;
  return allDone ? 0 : 1;
}

}  // namespace corvella
