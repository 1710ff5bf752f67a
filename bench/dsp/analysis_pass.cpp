// The analysis pass (decode + BPM + peak cache) against decoding alone, on
// the same 5-minute MP3 in the same run.
//
//   bench_analysis_pass [MINUTES]
//
// Prints both times and their ratio; the pass should stay within 1.5x.

#include <ctime>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/cbAudioFileRead.h"
#include "dsp/detector.h"
#include "fixtures.h"

namespace {

// CPU time of the calling thread in seconds: both runs use one thread, so
// this compares their work whatever else the machine is doing.
double Cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double DecodeAlone(const TcbMP3FileReader1& reader) {
  const double start = Cpu();
  std::unique_ptr<TDecoder> stream = reader.OpenAnalysisStream();
  std::vector<uint8_t> block(size_t(reader.Channels) * 8192);
  int64_t total = 0, n;
  while ((n = stream->Read(block.data(), uint32_t(block.size()))) > 0) total += n;
  const double s = Cpu() - start;
  if (total != reader.ByteLength) std::fprintf(stderr, "decoded %lld of %lld bytes\n", (long long)total, (long long)reader.ByteLength);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
  fixtures::TTempDir dir;
  // A beat with a chord: clicks at 125 BPM over tones and quiet noise.
  const double seconds = minutes * 60.0;
  fixtures::TSignal s = fixtures::Noise(seconds, 44100, 2, 0.05f);
  const fixtures::TSignal beat = fixtures::Clicks(21168, seconds, 44100, 2, 0.8f);
  const fixtures::TSignal tone = fixtures::Tone(220.0, seconds, 44100, 2, 0.2f);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] += beat.samples[i] + tone.samples[i];
  fixtures::WriteWav(dir.file("in.wav"), s, 16);
  fixtures::Encode(dir.file("in.wav"), dir.file("in.mp3"), {"-codec:a", "libmp3lame", "-b:a", "192k"});

  TBufferedReader reader;
  reader.Open(dir.file("in.mp3"));
  if (!reader.Opened) return 1;
  double decode = 1e300, pass = 1e300;
  float bpm = 0;
  // Best of three each, interleaved, so both see the same machine load.
  for (int round = 0; round < 3; ++round) {
    decode = std::min(decode, DecodeAlone(reader));
    const double start = Cpu();
    const std::atomic<bool> stop{false};
    bpm = RunAnalysisPass(reader, stop);
    pass = std::min(pass, Cpu() - start);
    reader.Open(dir.file("in.mp3"));  // a fresh, empty peak cache for the next round
  }
  std::printf("%.1f min MP3, CPU time: decoding alone %.2f s, analysis pass %.2f s (%.2fx), bpm %.2f\n", minutes, decode, pass,
              pass / decode, bpm);
  return 0;
}
