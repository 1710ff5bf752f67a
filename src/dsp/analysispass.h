#pragma once
// The analysis pass: one read of the whole file that feeds the BPM analyser
// and fills the reader's peak cache, on a thread of its own.
//
// The pass reads through a decoding stream of its own (the reader's
// OpenAnalysisStream), never the reader's main stream, which belongs to the
// processing chain. Blocks are 2048 frames: each full block goes to the BPM
// analyser, every block (the last, shorter one too) to the peak cache.

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "dsp/beatgrid.h"
#include "dsp/musickey.h"

namespace corvella {

class ProcessedReader;
class SongReader;

// Called once per block read: the frames given to the BPM analyser (2048 or
// 0) and the frames given to the peak cache.
using PassObserver = std::function<void(int analyserFrames, int64_t cacheFrames)>;

// Runs a pass on the calling thread over reader's current file. Returns the
// measured tempo in BPM, searched between 50 and 250; 0 when nothing is open,
// the file is too short to tell, or stop became true (checked once per
// block). The peak cache is finished in every case. When key is given, the
// song's key is measured in the same pass (beside the tempo, on the
// analyser's thread) and stored there; invalid when it cannot be told.
// When grid is given it receives the beats at the measured tempo in frames
// of the file (at its own rate); empty without a tempo.
float RunAnalysisPass(SongReader& reader, const std::atomic<bool>& stop, const PassObserver& observe = {},
                      MusicKey* key = nullptr, BeatGrid* grid = nullptr);

// A pass on its own thread. Construct on the GUI thread, then start(). The
// result goes to OnResult on the GUI thread after the peak cache is
// finished, unless a stop was requested first. The owner calls RequestStop
// and wait() before it reopens or frees the reader; that never blocks on the
// GUI thread, as the result is posted, not waited for.
class AnalysisPass : public QThread {
 public:
  AnalysisPass(SongReader* reader, std::function<void(float bpm)> onResult, QObject* parent = nullptr);
  ~AnalysisPass() override;  // requests a stop and waits for the thread

  void RequestStop();

  // How far the pass has read, in thousandths of the file (any thread).
  int PerMille() const { return Progress.load(); }

  float result = 0;  // the measured tempo, valid once the thread has finished
  MusicKey key;     // the measured key, valid once the thread has finished
  BeatGrid grid;    // the beats, valid once the thread has finished
  std::function<void(float bpm)> OnResult;

 protected:
  void run() override;

 private:
  SongReader* Reader;
  std::atomic<bool> Stop{false};
  std::atomic<int> Progress{0};
  std::unique_ptr<QObject> Receiver;  // lives on the GUI thread; takes the posted result
};

}  // namespace corvella
