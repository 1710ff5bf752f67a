/*
 * Encodes 16-bit interleaved PCM to MP3 with LAME and writes each call's bytes through the output
 * file. Write and Finish encode into one reused byte buffer sized for the call's worst case, and
 * Deliver passes the result on. Any encoder or file error releases the encoder and leaves the
 * writer failed, and Finish flushes the encoder once and then releases it.
 */
#include "export/mp3writer.h"

#include <lame/lame.h>

#include "export/outputfile.h"

namespace corvella {

namespace {

bool IsMp3Rate(uint32_t rate) {
  switch (rate) {
    case 8000: case 11025: case 12000: case 16000: case 22050: case 24000:
    case 32000: case 44100: case 48000:
      return true;
    default:
      return false;
  }
}

// Worst case output of one encoding call for n samples per channel.
size_t OutputBound(size_t n) { return n + n / 4 + 7200; }

}  // namespace

Mp3Writer::Mp3Writer(const QString& fileName, const PcmFormat& format, int bitrate)
    : AudioWriter(fileName, ".mp3"), channels(format.channels) {
  lame = lame_init();
  bool ok = lame != nullptr && (channels == 1 || channels == 2);
  if (ok) {
    lame_set_in_samplerate(lame, format.rate);
    // Only an MP3 rate is set as the output rate; for any other the output rate is left to LAME.
    if (IsMp3Rate(format.rate)) lame_set_out_samplerate(lame, format.rate);
    lame_set_num_channels(lame, channels);
    lame_set_mode(lame, channels == 1 ? MONO : STEREO);
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, bitrate > 0 ? bitrate : 128);
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_write_id3tag_automatic(lame, 0);
    lame_set_copyright(lame, 0);
    lame_set_original(lame, 0);
    lame_set_error_protection(lame, 0);
    lame_set_emphasis(lame, 0);
    ok = lame_init_params(lame) >= 0;
  }
  if (!ok) {
    if (lame) lame_close(lame);
    lame = nullptr;
    throw WriterError("Error opening encoding stream");
  }
  // Ten seconds' worth of bytes (441000 at 44.1 kHz), so usual blocks need no resize: 8192 frames
  // need only 8192+2048+7200 = 17440.
  output.resize(10 * size_t(format.rate));
}

Mp3Writer::~Mp3Writer() { Release(); }

void Mp3Writer::Release() {
  if (lame) lame_close(lame);
  lame = nullptr;
  output.clear();
  // Gives the buffer's memory back as soon as the encoder is done.
  output.shrink_to_fit();
}

void Mp3Writer::Fail(const QString& text) {
  Release();
  failed = true;
  error = text;
  throw WriterError(text);
}

void Mp3Writer::Deliver(int produced) {
  // A negative count is LAME's error code; a failed file write below also becomes the writer's
  // failure.
  if (produced < 0)
    Fail(QString("MP3 encoding of \"%1\" failed (encoder error %2)").arg(FileName).arg(produced));
  try {
    if (produced > 0) Output->Write(output.data(), size_t(produced));
  } catch (const WriterError& e) {
    Fail(e.Text());
  }
}

void Mp3Writer::Write(const void* buffer, int64_t frames) {
  if (failed) throw WriterError(error);
  if (closed || frames <= 0) return;
  const int perChannel = int(frames);
  const size_t need = OutputBound(size_t(perChannel));
  if (output.size() < need) output.resize(need);
  const short* pcm = static_cast<const short*>(buffer);
  const int produced =
      channels == 1
          ? lame_encode_buffer(lame, pcm, pcm, perChannel, output.data(), int(output.size()))
          : lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm), perChannel, output.data(),
                                           int(output.size()));
  Deliver(produced);
}

void Mp3Writer::Finish() {
  if (failed) throw WriterError(error);
  if (closed) return;
  // Marked closed before flushing, so no later Finish flushes again.
  closed = true;
  // The flush gets at least 7200 bytes of room.
  if (output.size() < 7200) output.resize(7200);
  const int produced = lame_encode_flush(lame, output.data(), int(output.size()));
  Deliver(produced);
  Release();
}

}  // namespace corvella
