// The key evidence of audio files, one JSON line each: the level-weighted
// treble and bass pitch-class profiles, the library's 24 key strengths and
// the key named, for tuning the key decision on real recordings
// (bench/dsp/real_consistency.py makes the files).
//
//   bench_key_evidence FILE...

#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/keydetect.h"
#include "dsp/musickey.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

std::string List(const std::vector<double>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%.5f", i ? "," : "", v[i]);
    s += b;
  }
  return s + "]";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Decoded by the ffmpeg tool; the files are 44.1 kHz stereo.
    const std::vector<float> audio = fixtures::FfmpegDecode(QString::fromLocal8Bit(argv[i]));
    KeyDetector d(44100);
    for (size_t at = 0; at + 4096 <= audio.size(); at += 4096) d.Write(audio.data() + at, 2048, 2);
    std::printf("{\"file\":\"%s\",\"key\":\"%s\",\"treble\":%s,\"bass\":%s,\"library\":%s}\n", argv[i],
                KeyName(d.Key()).c_str(), List(d.TrebleProfile()).c_str(), List(d.BassProfile()).c_str(),
                List(d.LibraryStrengths()).c_str());
    std::fflush(stdout);
  }
  return 0;
}
