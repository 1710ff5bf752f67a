// The tempo evidence of audio files, one JSON line each: what the octave
// choice sees, for tuning it on real recordings (bench/dsp/real_consistency.py
// makes the files).
//
//   bench_tempo_evidence FILE...

#include <QString>
#include <cstdio>
#include <vector>

#include "dsp/tempooctave.h"
#include "dsp/timestretcher.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Decoded by the ffmpeg tool to 44.1 kHz stereo float.
    const std::vector<float> audio = fixtures::FfmpegDecode(QString::fromLocal8Bit(argv[i]));
    BeatTrackState* b = NewBPM2(2, 44100);
    for (size_t at = 0; at + 4096 <= audio.size(); at += 4096) BPM2_write(b, audio.data() + at, 2048);
    const TempoEvidence e = TrackTempo(b);
    const float bpm = BPM2_value(b, 250, 50);
    DeleteBPM2(b);
    std::printf("{\"file\":\"%s\",\"bpm\":%.3f,\"tempo\":%.3f,\"alternation\":%.4f,\"midpoints\":%.4f,"
                "\"percussive\":%.4f,\"onGrid\":%.4f,\"beatSwap\":%.4f,\"midSwap\":%.4f,\"ibiSpread\":%.4f,"
                "\"periodicity\":[%.4f,%.4f,%.4f,%.4f,%.4f]}\n",
                argv[i], double(bpm), e.tempo, e.alternation, e.midpoints, e.percussive, e.onGrid, e.beatSwap,
                e.midSwap, e.ibiSpread, e.periodicity[0], e.periodicity[1], e.periodicity[2], e.periodicity[3],
                e.periodicity[4]);
    std::fflush(stdout);
  }
  return 0;
}
