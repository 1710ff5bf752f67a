// Key accuracy over the rendered key set (all 24 keys, two progressions
// each, many styles), for our detector and for the library's detector alone.
//
//   bench_key_accuracy [SECONDS] [CACHE_DIR]
//
// Renders every piece (kept in CACHE_DIR when given, so reruns skip the
// synthesiser), feeds it in 2048-frame blocks as the analysis pass does, and
// prints one line per piece, then for both detectors the keys named exactly
// and the weighted score (1 exact, 0.5 fifth, 0.3 relative, 0.2 parallel).
// A last table shows how the bass weight moves our score.

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bpmpieces.h"
#include "dsp/keydetect.h"
#include "dsp/musickey.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  fixtures::TTempDir temp;
  const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
  QDir().mkpath(dir);

  struct TResult {
    MusicKey truth;
    std::vector<double> treble, bass, library;
  };
  std::vector<TResult> results;
  int ours = 0, lib = 0;
  double oursScore = 0, libScore = 0;
  for (const bpmpieces::TPiece& piece : bpmpieces::KeyPieces()) {
    const QString stem = QString("%1/%2-%3s").arg(dir, piece.name).arg(int(seconds));
    const QString wav = stem + ".wav";
    if (!QFileInfo::exists(wav)) bpmpieces::Render(piece, seconds, stem + ".mid", wav);
    const std::vector<float> audio = fixtures::FfmpegDecode(wav);

    KeyDetector d(44100);
    const size_t block = 2048 * 2;
    for (size_t at = 0; at + block <= audio.size(); at += block) d.Write(audio.data() + at, 2048, 2);
    const MusicKey truth{piece.tonic, piece.minor};
    const MusicKey k = d.Key(), l = d.LibraryKey();
    ours += k == truth;
    lib += l == truth;
    oursScore += KeyScore(k, truth);
    libScore += KeyScore(l, truth);
    std::printf("%-22s ours %-4s %-5s library %-4s %s\n", piece.name, KeyName(k).c_str(),
                k == truth ? "ok" : "MISS", KeyName(l).c_str(), l == truth ? "ok" : "MISS");
    results.push_back({truth, d.TrebleProfile(), d.BassProfile(), d.LibraryStrengths()});
  }
  const double n = double(results.size());
  double weakest = 1.0;
  for (const TResult& r : results) {
    const std::vector<double> t = KeyScores(r.treble, r.bass, r.library, {1.0, 0.0, 0.0});
    weakest = std::min(weakest, *std::max_element(t.begin(), t.end()));
  }
  std::printf("weakest fit of a piece's notes to its best key profile: %.3f\n", weakest);
  std::printf("\nours:    %d/%zu exact, weighted %.3f\n", ours, results.size(), oursScore / n);
  std::printf("library: %d/%zu exact, weighted %.3f\n", lib, results.size(), libScore / n);

  std::printf("\ntreble  bass  library  exact  weighted\n");
  for (double wt : {0.0, 0.5, 1.0})
    for (double wb : {0.0, 0.3, 0.6, 0.9})
      for (double wl : {0.0, 0.5, 1.0, 2.0}) {
        int exact = 0;
        double score = 0;
        for (const TResult& r : results) {
          const std::vector<double> s = KeyScores(r.treble, r.bass, r.library, {wt, wb, wl});
          const int best = int(std::max_element(s.begin(), s.end()) - s.begin());
          const MusicKey k{best % 12, best >= 12};
          exact += k == r.truth;
          score += KeyScore(k, r.truth);
        }
        std::printf("%6.1f %5.1f %8.1f  %5d  %.3f\n", wt, wb, wl, exact, score / n);
      }
  return 0;
}
