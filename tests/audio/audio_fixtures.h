#pragma once
// Input files in every format the reader opens, generated for the tests.

#include <QString>
#include <QStringList>
#include <vector>

#include "audio/songreader.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace audiotest {

struct TFormatCase {
  const char* name;
  const char* ext;
  int wavBits;         // resolution of the WAV the encoder reads (or of the WAV itself)
  bool wavFloat;       // that WAV holds IEEE floats
  QStringList encode;  // ffmpeg codec options; empty: the WAV is the file
  bool lossless;
  int sourceBits;  // SourceBits the reader reports
  int channels;
  int rate;
  bool videoFirst = false;  // an MP4 whose first stream is a picture track
};

const std::vector<TFormatCase>& FormatCases();

// Tone plus noise, `seconds` long, in the case's rate and channels.
fixtures::TSignal SourceSignal(int rate, int channels, double seconds);
// Writes the case's file into dir and returns its path.
QString MakeFile(const fixtures::TTempDir& dir, const TFormatCase& c, double seconds = 3.0,
                 const QString& stem = "input");

// Reads from the reader's current position to the range end in blocks of
// blockFrames frames with ReadRaw.
std::vector<float> ReadToEnd(SongReader& reader, int64_t blockFrames = 2048);
// Reads a whole decoding stream from its current position.
std::vector<float> ReadStream(Decoder& stream, int64_t blockFrames = 2048);

// Largest absolute difference of two equally long runs.
double MaxDiff(const float* a, const float* b, size_t n);

}  // namespace audiotest
