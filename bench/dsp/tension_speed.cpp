// Processor speed: 44.1 kHz stereo through tempo +10 %, pitch +2 and
// timbre -2 semitones.
//
//   bench_tension_speed [SECONDS]
//
// Prints how many times faster than real time the processing runs by the
// clock and by the CPU time it used (one stretcher, one thread). Playback
// needs well over 4x to refill its buffer without gaps.

#include <QElapsedTimer>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dsp/timestretcher.h"
#include "fixtures.h"
#include "signaltools.h"

namespace corvella {}
using namespace corvella;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  // Music-like input: a chord of tones over quiet noise with clicks.
  fixtures::TSignal in = fixtures::Noise(seconds, 44100, 2, 0.05f);
  for (double hz : {110.0, 277.2, 329.6, 440.0}) {
    const fixtures::TSignal t = fixtures::Tone(hz, seconds, 44100, 2, 0.12f);
    for (size_t i = 0; i < in.samples.size(); ++i) in.samples[i] += t.samples[i];
  }
  const fixtures::TSignal clicks = fixtures::Clicks(22050, seconds, 44100, 2, 0.5f);
  for (size_t i = 0; i < in.samples.size(); ++i) in.samples[i] += clicks.samples[i];

  signaltools::TVectorSource src{&in.samples, 2, 0};
  TimeStretcher t(2, 44100);
  src.Feed(t);
  t.SetTempo(1 / 1.1);
  t.SetPitch(std::pow(2.0, 2.0 / 12));
  t.SetTimbre(std::pow(2.0, -2.0 / 12));
  std::vector<float> block(2205 * 2);  // a 50 ms playback segment
  int64_t frames = 0;
  // CPU time of the process.
  const auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
  };
  QElapsedTimer timer;
  timer.start();
  const double cpu0 = cpu();
  int n;
  while ((n = t.Process(block.data(), 2205)) > 0) frames += n;
  const double elapsed = cpu() - cpu0;
  const double wall = double(timer.nsecsElapsed()) * 1e-9;
  const double audio = double(frames) / 44100.0;
  std::printf("processed %.1f s of output (from %.1f s of source) in %.2f s wall, %.2f s of CPU: %.1fx real time by the "
              "clock, %.1fx on one core\n",
              audio, seconds, wall, elapsed, audio / wall, audio / elapsed);
  return 0;
}
