#pragma once
// The one place an export job is assembled, for the window's save and the
// command-line export alike: the output format for the type and the source,
// the job's own processing and the tag corrections that follow from it, the
// source file and the bitrate. The callers add only how progress is shown.

#include <QString>
#include <memory>

#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "export/exportjob.h"
#include "export/outputtype.h"

namespace corvella {

// The MP3 bitrates (kb/s) a save can choose from, in the order offered.
inline constexpr int kMp3Bitrates[8] = {96, 112, 128, 160, 192, 224, 256, 320};

// What a save is asked to do, besides the song.
struct SaveRequest {
  QString FinalName;                    // the output, with the type's extension
  OutputType Type = OutputType::Mp3;
  int Mp3Bitrate = 128;                 // kb/s, one of kMp3Bitrates
  ChainSettings Chain;                  // tempo, pitch and timbre; its unrounded tempo percent also retimes the companion
  bool ReplaceExisting = true;          // an existing output (or its companion) may be replaced
  QString MeasuredKey;                  // the song's measured key ("F#m"), "" when unknown
  double SongBpm = 0;                   // the song's BPM at the octave heard, 0 when unknown
  bool SongBpmChosen = false;           // the user chose that octave
};

// The job saving reader's song as asked, through a processing chain of its
// own. The reader must outlive the job and should be at the song's start.
std::unique_ptr<ExportJob> BuildSaveJob(ProcessedReader& reader, const SaveRequest& request);

// The output format for a type and a source: integer PCM at the source's
// rate and channels; 16 bits for MP3, for WAV and FLAC 24 bits when the
// source has more than 16, else 16.
PcmFormat OutputFormatFor(OutputType type, const SongReader& reader);

}  // namespace corvella
