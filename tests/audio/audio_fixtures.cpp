/*
 * Builds and reads back audio test inputs. FormatCases lists the encodings, and MakeFile turns one
 * case into a file of the tone-plus-noise signal from SourceSignal: WAV is written directly, and
 * other formats are encoded through ffmpeg. ReadToEnd and ReadStream drain a SongReader or a
 * Decoder into one interleaved buffer, which MaxDiff can then compare sample by sample.
 */
#include "audio_fixtures.h"

#include <cmath>

namespace corvella {}
using namespace corvella;

namespace audiotest {

// The AAC encodings leave out perceptual noise substitution: its decoder fills
// noise bands from a generator whose state depends on every frame decoded
// before, so noise-like passages cannot repeat exactly after any seek.
const std::vector<TFormatCase>& FormatCases() {
  // A function-local static, built once on first call, so the returned reference stays valid for
  // every test. Cases with an empty argument list are written straight as WAV by MakeFile.
  static const std::vector<TFormatCase> cases = {
      {"mp3_cbr320", "mp3", 16, false, {"-c:a", "libmp3lame", "-b:a", "320k"}, false, 16, 2, 44100},
      {"mp3_vbr_no_xing", "mp3", 16, false,
       {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}, false, 16, 2, 44100},
      {"mp3_mono_48k", "mp3", 16, false, {"-c:a", "libmp3lame", "-b:a", "128k"}, false, 16, 1, 48000},
      {"mp2", "mp2", 16, false, {"-c:a", "mp2", "-b:a", "192k"}, false, 16, 2, 44100},
      {"wav_u8", "wav", 8, false, {}, true, 8, 2, 44100},
      {"wav_s16", "wav", 16, false, {}, true, 16, 2, 44100},
      {"wav_s24", "wav", 24, false, {}, true, 24, 2, 44100},
      {"wav_s32", "wav", 32, false, {}, true, 16, 2, 44100},
      {"wav_f32", "wav", 32, true, {}, true, 16, 2, 44100},
      {"wma", "wma", 16, false, {"-c:a", "wmav2", "-b:a", "128k"}, false, 16, 2, 44100},
      {"flac_16", "flac", 16, false, {"-c:a", "flac"}, true, 16, 2, 44100},
      {"flac_24_mono", "flac", 24, false, {"-c:a", "flac"}, true, 24, 1, 48000},
      {"ogg_vorbis", "ogg", 16, false, {"-c:a", "libvorbis", "-q:a", "4"}, false, 16, 2, 44100},
      {"aiff_16", "aiff", 16, false, {"-c:a", "pcm_s16be"}, true, 16, 2, 44100},
      {"aiff_24", "aif", 24, false, {"-c:a", "pcm_s24be"}, true, 24, 2, 44100},
      {"m4a_aac", "m4a", 16, false, {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"}, false, 16, 2, 44100},
      {"m4a_alac", "m4a", 16, false, {"-c:a", "alac"}, true, 16, 2, 44100},
      {"aac_adts", "aac", 16, false, {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "adts"}, false, 16, 2, 44100},
      {"mp4_video_first", "mp4", 16, false, {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"}, false, 16, 2, 44100, true},
  };
  return cases;
}

// Mixes a 0.4-amplitude tone with 0.3-amplitude noise of fixed seed 7, so every call gives the
// same samples, peaking near 0.7. The loop is bounded by both lengths in case they differ.
fixtures::TSignal SourceSignal(int rate, int channels, double seconds) {
  fixtures::TSignal s = fixtures::Tone(440.0, seconds, rate, channels, 0.4f);
  const fixtures::TSignal n = fixtures::Noise(seconds, rate, channels, 0.3f, 7);
  for (size_t i = 0; i < s.samples.size() && i < n.samples.size(); i++) s.samples[i] += n.samples[i];
  return s;
}

QString MakeFile(const fixtures::TTempDir& dir, const TFormatCase& c, double seconds,
                 const QString& stem) {
  const QString out = dir.file(stem + "." + c.ext);
  const fixtures::TSignal s = SourceSignal(c.rate, c.channels, seconds);
  if (c.encode.isEmpty()) {
    fixtures::WriteWav(out, s, c.wavBits, c.wavFloat);
    return out;
  }
  // Encoded cases also leave this intermediate WAV in the directory next to the output.
  const QString wav = dir.file(stem + "_source.wav");
  fixtures::WriteWav(wav, s, c.wavBits, c.wavFloat);
  // The generated test pattern is input 0 and the WAV input 1, so the video stream is mapped ahead
  // of the audio; -shortest cuts the file where the shorter stream ends.
  if (c.videoFirst) {
    fixtures::Ffmpeg(QStringList{"-f", "lavfi", "-i",
                                 QString("testsrc=size=64x48:rate=10:duration=%1").arg(seconds), "-i",
                                 wav, "-map", "0:v", "-map", "1:a", "-c:v", "libx264"} +
                     c.encode + QStringList{"-shortest", out});
  } else {
    fixtures::Encode(wav, out, c.encode);
  }
  return out;
}

std::vector<float> ReadToEnd(SongReader& reader, int64_t blockFrames) {
  std::vector<float> all;
  std::vector<float> block(size_t(blockFrames * reader.Channels));
  for (;;) {
    const int64_t got = reader.ReadRaw(block.data(), blockFrames);
    all.insert(all.end(), block.begin(), block.begin() + got * reader.Channels);
    // A short read is taken as the end, after its partial block is kept. If the length is an exact
    // multiple of the block size, one extra call returns 0 before the loop stops.
    if (got < blockFrames) break;
  }
  return all;
}

std::vector<float> ReadStream(Decoder& stream, int64_t blockFrames) {
  std::vector<float> all;
  std::vector<float> block(size_t(blockFrames * stream.Channels()));
  for (;;) {
    const int64_t got = stream.ReadFrames(block.data(), blockFrames);
    // Unlike ReadToEnd, a short read does not end the loop; only zero or a negative result does,
    // and that result is never appended.
    if (got <= 0) break;
    all.insert(all.end(), block.begin(), block.begin() + got * stream.Channels());
  }
  return all;
}

// Returns the largest absolute difference between two runs of n samples, or 0 when n is 0.
double MaxDiff(const float* a, const float* b, size_t n) {
  double m = 0;
  for (size_t i = 0; i < n; i++) m = std::max(m, double(std::fabs(a[i] - b[i])));
  return m;
}

}  // namespace audiotest
