#pragma once
// MP3 writer over the LAME encoder library: constant bitrate at the
// bitrate it is built with (kb/s; 128 when not positive), mono mode for one channel and plain
// stereo (not joint) otherwise, no VBR/Info frame, the output sample rate equal to
// the input's whenever it is an MP3 rate (LAME then picks MPEG-1, 2 or 2.5).
// Input is always 16-bit signed interleaved samples.
//
// A failed encoding call or a failed file write raises WriterError with the
// file's name and the reason, and puts the writer in its failed state: the
// encoder is released, every later Write raises again and Finish does nothing.

#include <QString>
#include <cstdint>
#include <vector>

#include "export/writer.h"

struct lame_global_struct;

namespace corvella {

class Mp3Writer : public AudioWriter {
 public:
  // Raises WriterError when the file cannot be created (with the reason) or
  // "Error opening encoding stream".
  Mp3Writer(const QString& fileName, const PcmFormat& format, int bitrate = 128);
  ~Mp3Writer() override;

  void Write(const void* pcm, int64_t frames) override;
  void Finish() override;

  bool Failed() const { return failed; }

 private:
  void Release();
  [[noreturn]] void Fail(const QString& text);
  // Writes the encoder's output of one call (produced bytes of output, or
  // its negative error), failing the writer on an encoder or disk error.
  void Deliver(int produced);

  const int channels;
  lame_global_struct* lame = nullptr;
  std::vector<unsigned char> output;  // encoded bytes of one call
  bool failed = false;
  bool closed = false;
  QString error;  // the failure's text, raised again by later calls
};

}  // namespace corvella
