#pragma once
// What the window's save and the command-line export share when they set up
// an export job: the output format for a type and a source, the processing
// settings taken over from the processor, and the MP3 bitrates offered.

#include "audio/reader.h"
#include "base/waveformat.h"
#include "export/exportjob.h"

class TensionDSP;

// The MP3 bitrates (kb/s) a save can choose from, in the order offered.
inline constexpr int kMp3Bitrates[8] = {96, 112, 128, 160, 192, 224, 256, 320};

// The output format for a file type and a source: integer PCM at the
// source's rate and channels; 16 bits for MP3, for WAV and FLAC 24 bits when
// the source has more than 16, else 16.
WAVEFORMATEX OutputFormatFor(int fileType, const TcbMP3FileReader1& reader);

// Settings of a job taken from the processor and the tempo change:
// Tempo (the exact percent, unrounded) and the tag corrections.
void ApplyProcessing(TSaver& job, const TensionDSP* processor, float tempoPercent);
