#pragma once
// Decoder: a decode-only stream of one audio file, over FFmpeg.
//
// The stream delivers interleaved 32-bit IEEE float frames at the source's own
// sample rate and channel count. Positions and lengths are frames (one sample
// per channel) at SampleRate(). The length is exact: it is the number
// of frames a full sequential decode delivers, encoder delay and padding
// already trimmed. Setting a position is sample-accurate: reading after
// SeekFrame(n) gives the same frames a sequential decode gives at frame n.
// Frames the decoder drops in damaged data read as silence of their length,
// so sequential reads and positioned reads keep one timeline.
//
// Open cost: the length of raw MPEG audio, ADTS AAC, FLAC and MP4 comes from a
// scan of the packets (no decoding); of PCM from the container; of Ogg Vorbis
// from the container when a scan of its packets bears the claim out;
// WMA, whose packets do not tell their decoded length, is decoded once at open.
//
// An Ogg Vorbis file FFmpeg refuses (see audio/vorbisfilestream.h) is decoded
// by libvorbisfile behind the same interface: the length is its PCM total,
// and positions are placed by its sample-accurate seek.
//
// Thread rules: one Decoder is used by one thread at a time; separate
// Decoder objects on the same file are independent and may run on different
// threads at once.
//
// Error codes (ErrorCode(), and the number shown to the user):
//    0  no error
//    1  the file does not exist
//    2  the file cannot be read (no permission, or an input/output error)
//    3  the name is not a regular file (a folder, a device)
//    4  the file's format is not recognised (includes files of zero bytes)
//    5  the file holds no audio stream
//    6  the audio codec is not supported
//    7  the audio decoder could not be started, or the stream is malformed
//    8  out of memory
//    9  a decoding library has the wrong version
//   10  the file was changed (truncated, rewritten) while it was being read
//
// The file is opened once; every stream, duplicates included, reads through
// that descriptor, so renaming, replacing or removing the name afterwards
// changes nothing of what is read.

#include <QString>
#include <cstdint>
#include <memory>

namespace corvella {

enum DecoderError : int {
  kDecOk = 0,
  kDecFileNotFound = 1,
  kDecFileUnreadable = 2,
  kDecNotAFile = 3,
  kDecUnknownFormat = 4,
  kDecNoAudio = 5,
  kDecUnsupportedCodec = 6,
  kDecCodecFailed = 7,
  kDecOutOfMemory = 8,
  kDecWrongVersion = 9,
  kDecFileChanged = 10,
};

// A one-line message for a failed Open of fileName with error code `code`:
// the file's name and the reason (the system's text for file errors).
QString DescribeOpenError(const QString& fileName, int code);

// Checks that the FFmpeg libraries loaded at run time have the major versions
// this program was built with. Returns "" when they do, else the name of the
// first library that differs (for example "libavcodec").
QString CheckDecoderLibraries();
// The same check on given version numbers (as av*_version() report them).
QString CheckDecoderLibraryVersions(unsigned avformat, unsigned avcodec, unsigned avutil,
                                    unsigned swresample);

class Decoder {
 public:
  // Opens fileName. On failure returns nullptr and sets error to a code above.
  static std::unique_ptr<Decoder> Open(const QString& fileName, int& error);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes up to `frames` frames into buffer (frames x Channels() floats).
  // Returns the frames written; -1 at the end of the stream or on an error
  // before anything was written (a later call returns -1 again). A file that
  // cannot be read any more or was changed since it was opened ends the
  // stream early with Error() set; every later ReadFrames returns -1.
  int64_t ReadFrames(float* buffer, int64_t frames);
  int Error() const;  // kDecOk, kDecFileUnreadable or kDecFileChanged
  // The errno of the read that failed (kDecFileUnreadable), else 0.
  int SystemError() const;
  // Whether the open file was truncated or rewritten since it was opened.
  bool FileChanged() const;
  // The descriptor of the open file (owned by the decoder and its duplicates).
  int Fd() const;

  int64_t LengthFrames() const;
  // Whether opening counted the length by decoding the whole file (the
  // container's own figures could not be trusted).
  bool LengthCounted() const;
  int64_t PositionFrame() const;  // the next ReadFrames starts here
  // Moves to frame. Returns false when frame is negative or beyond the
  // length (the position is then unchanged).
  bool SeekFrame(int64_t frame);

  double FramesToSeconds(int64_t frames) const;
  int64_t SecondsToFrames(double seconds) const;  // truncated

  int Channels() const;
  double SampleRate() const;  // Hz
  // The source's own sample width in bits: the raw width of integer PCM and
  // lossless codecs (8, 16, 24, 32); 0 for lossy and floating-point sources.
  int SourceBits() const;
  QString CodecName() const;
  QString FileName() const;

  // A new, independent stream on the same file at position 0 (no rescan of
  // the file). nullptr when the file can no longer be opened.
  std::unique_ptr<Decoder> Duplicate() const;

  struct Internals;

 private:
  explicit Decoder(std::unique_ptr<Internals> s);
  std::unique_ptr<Internals> d;
};

}  // namespace corvella
