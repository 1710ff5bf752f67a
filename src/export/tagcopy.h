#pragma once
// Copying the source song's tags into a saved file. The common tags (title,
// artist, album, year, track, genre, comment and the rest the tag library
// maps between formats) and the embedded pictures go from any readable input
// to an MP3 (ID3v2), WAV (RIFF INFO plus an ID3v2 chunk) or FLAC (Vorbis
// comments and pictures) output.
//
// Tags that the processing makes false are corrected rather than copied: the
// BPM is scaled by the speed factor, the musical key is transposed by a whole-
// semitone pitch shift (dropped when it cannot be read or the shift is not a
// whole number of semitones), the length is dropped. A source without a key
// tag gets the measured key, transposed by the same rule.

#include <QString>
#include <memory>
#include <optional>

#include "export/outputtype.h"

namespace corvella {

struct TagAdjustment {
  double Speed = 1.0;           // output speed / source speed (1.1 = 10 % faster)
  double PitchSemitones = 0.0;  // pitch shift applied to the audio
  QString MeasuredKey;          // the source's key as measured ("F#m"); "" when unknown.
                                // Written, transposed like a tagged key, when the
                                // source has no key tag of its own.
  double SongBpm = 0;           // the song's tempo as measured, at the octave the user
                                // chose; 0 when unknown. Written, scaled by Speed, when
                                // the source has no BPM tag,
  bool SongBpmChosen = false;   // and in place of the source's tag when the user chose
                                // the octave.
};

// The tags of a source song, read once (at the start of a save) so that a
// later rename or removal of the source does not change what is copied.
class SourceTags {
 public:
  struct TagData;
  SourceTags();
  ~SourceTags();
  SourceTags(const SourceTags&);
  SourceTags& operator=(const SourceTags&);
  // Whether the tag library could read the source at all.
  bool Read() const;
  std::shared_ptr<const TagData> Data;
};

// Reads the tags of source; through descriptor fd (not taken over) when it is
// not negative, so that the file read is the one open, whatever its name now.
SourceTags ReadSourceTags(const QString& source, int fd = -1);

// Writes tags into the file at path, whose type is fileType, and saves it. Returns "" on success or when there were no tags to
// copy, else the error naming shownName (the name the user knows the file by).
QString WriteTags(const SourceTags& tags, const QString& path, OutputType fileType,
                  const TagAdjustment& adjust, const QString& shownName);

// Copies the tags of source into output (whose type is taken from its
// extension) and saves output. Returns false, changing nothing, when either
// file cannot be opened by the tag library or the output type is not one of
// the three; no message is shown.
bool CopyTags(const QString& source, const QString& output, const TagAdjustment& adjust);

// A key written as a note name ("C", "F#m", "Bb minor", "Ebmaj") or as a wheel
// code ("8A", "10B", "1d", "12m") moved by semitones; nothing when the text
// cannot be read or semitones is not a whole number.
std::optional<QString> TransposeKey(const QString& key, double semitones);

// The BPM text scaled by speed; integers when wholeNumbers, else up to two
// decimals. Nothing when the text is not a positive number.
std::optional<QString> ScaleBpm(const QString& bpm, double speed, bool wholeNumbers);

}  // namespace corvella
