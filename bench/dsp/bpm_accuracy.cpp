// BPM accuracy over the rendered piece set (60..210 BPM, many styles).
//
//   bench_bpm_accuracy [SECONDS] [CACHE_DIR]
//
// Renders every piece (kept in CACHE_DIR when given, so reruns skip the
// synthesiser), measures it in 2048-frame blocks as the analysis pass does,
// and prints one line per piece and the totals: within 4 % of the written
// tempo, within 4 % when half or double counts, and the mean error of hits.

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "bpmpieces.h"
#include "dsp/timestretcher.h"
#include "dsp/tempooctave.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  fixtures::TTempDir temp;
  const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
  QDir().mkpath(dir);

  int hits = 0, octaveHits = 0, total = 0, trackerHits = 0;
  double errorSum = 0, errorMax = 0;
  int fine = 0;
  for (const bpmpieces::TPiece& piece : bpmpieces::AllPieces()) {
    const QString stem = QString("%1/%2-%3s").arg(dir, piece.name).arg(int(seconds));
    const QString wav = stem + ".wav";
    if (!QFileInfo::exists(wav)) bpmpieces::Render(piece, seconds, stem + ".mid", wav);
    const std::vector<float> audio = fixtures::FfmpegDecode(wav);

    BeatTrackState* b = NewBPM2(2, 44100);
    const size_t block = 2048 * 2;
    for (size_t at = 0; at + block <= audio.size(); at += block) BPM2_write(b, audio.data() + at, 2048);
    const TempoEvidence e = TrackTempo(b);
    const double bpm = BPM2_value(b, 250, 50);
    DeleteBPM2(b);

    const double err = std::fabs(bpm / piece.bpm - 1.0);
    const bool hit = err <= 0.04;
    const bool octave = hit || std::fabs(bpm / (2 * piece.bpm) - 1.0) <= 0.04 ||
                        std::fabs(bpm / (0.5 * piece.bpm) - 1.0) <= 0.04;
    const bool trackerHit = std::fabs(e.tempo / piece.bpm - 1.0) <= 0.04;
    ++total;
    hits += hit;
    octaveHits += octave;
    trackerHits += trackerHit;
    if (hit) {
      errorSum += err;
      errorMax = std::max(errorMax, err);
      fine += err < 0.005;
    }
    std::printf("%-16s written %6.1f  measured %7.2f  %-6s  tracker %7.2f  alt %.2f  mid %.2f  perc %.2f  "
                "swap %.2f/%.2f grid %.2f\n",
                piece.name, piece.bpm, bpm, hit ? "ok" : (octave ? "octave" : "MISS"), e.tempo, e.alternation,
                e.midpoints, e.percussive, e.beatSwap, e.midSwap, e.onGrid);
  }
  std::printf("within 4%%: %d/%d (%.0f%%), with half/double: %d/%d, tracker alone: %d/%d\n", hits, total,
              100.0 * hits / total, octaveHits, total, trackerHits, total);
  std::printf("error of the hits: mean %.2f%%, largest %.2f%%, under 0.5%%: %d/%d\n",
              hits ? 100.0 * errorSum / hits : 0.0, 100.0 * errorMax, fine, hits);
  return 0;
}
