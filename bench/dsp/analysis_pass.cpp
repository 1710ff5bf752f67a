// The analysis pass (decode + BPM + peak cache) against decoding alone, on
// the same 5-minute MP3 in the same run.
//
//   bench_analysis_pass [MINUTES]
//
// Prints both wall-clock times and their ratio (the pass should stay within
// 1.5x), and the CPU time of each: the pass runs its BPM analyser on a second
// thread beside the decoding, so it uses more CPU than wall-clock time.

#include <ctime>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/songreader.h"
#include "dsp/analysispass.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

double Clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}
// CPU time of the whole process, every thread included.
double Cpu() { return Clock(CLOCK_PROCESS_CPUTIME_ID); }
double Wall() { return Clock(CLOCK_MONOTONIC); }

struct TTimes {
  double wall = 1e300, cpu = 1e300;
  void Keep(double w, double c) {
    if (w < wall) {
      wall = w;
      cpu = c;
    }
  }
};

void DecodeAlone(const SongReader& reader, TTimes& times) {
  const double wall = Wall(), cpu = Cpu();
  std::unique_ptr<Decoder> stream = reader.OpenAnalysisStream();
  std::vector<float> block(size_t(reader.Channels) * 2048);
  int64_t total = 0, n;
  while ((n = stream->ReadFrames(block.data(), 2048)) > 0) total += n;
  times.Keep(Wall() - wall, Cpu() - cpu);
  if (total != reader.FrameCount)
    std::fprintf(stderr, "decoded %lld of %lld frames\n", (long long)total, (long long)reader.FrameCount);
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

  ProcessedReader reader;
  reader.Open(dir.file("in.mp3"));
  if (!reader.Opened) return 1;
  TTimes decode, pass;
  float bpm = 0;
  // Best of five each, interleaved, so both see the same machine load.
  for (int round = 0; round < 5; ++round) {
    DecodeAlone(reader, decode);
    const double wall = Wall(), cpu = Cpu();
    const std::atomic<bool> stop{false};
    bpm = RunAnalysisPass(reader, stop);
    pass.Keep(Wall() - wall, Cpu() - cpu);
    reader.Open(dir.file("in.mp3"));  // a fresh, empty peak cache for the next round
  }
  std::printf("%.1f min MP3: decoding alone %.3f s, analysis pass %.3f s (%.2fx); CPU time %.3f s and %.3f s; bpm %.2f\n",
              minutes, decode.wall, pass.wall, pass.wall / decode.wall, decode.cpu, pass.cpu, bpm);
  return 0;
}
