#pragma once
// The window's practice tools in one place: the loop's edges set while
// playing (LoopShaper), the beat grid with snapping and bar loops
// (BeatGridController), the song's markers (MarkerList), the speed trainer
// (SpeedTrainer) and the waveform's
// context menu that offers both. The main window builds it once from what
// the tools share (the view, the open song's length and rate, LOOP, PLAY,
// the status strip) and reaches each tool through it. GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/beatgridcontroller.h"
#include "app/keyboardcontroller.h"
#include "app/loopshaper.h"
#include "app/markers.h"
#include "app/speedtrainer.h"

class QMenu;
class QWidget;

namespace corvella {

class WaveView;

class PracticeController : public QObject {
 public:
  struct Parts {
    WaveView& view;
    std::function<bool()> songReady;      // a song is open and decoded
    std::function<int64_t()> frameCount;  // frames of the open song (0: none)
    std::function<int()> sampleRate;
    std::function<double()> bpm;  // the song's BPM as counted; 0: not measured
    // The selection as the view last reported it.
    std::function<bool(int64_t& start, int64_t& end)> selection;
    std::function<void(bool)> setLoop;
    std::function<void()> play;                // PLAY
    std::function<void(const QString&)> say;   // a passing note in the status strip
    std::function<void()> changed;             // the song's state changed (song memory)
    std::function<QString()> songPath;         // the open song's file
    std::function<void(double percent)> setTempo;  // moves the tempo slider
    std::function<bool()> playing;                 // playing or paused
    std::function<bool()> looping;                 // LOOP is on
    std::function<void(bool)> setClick, setCountIn;  // the player's beat click and count-in
  };

  // The tools are children of window (the markers' dialogs open over it).
  PracticeController(QWidget& window, Parts parts);

  LoopShaper& Loops() { return *loops; }
  BeatGridController& Grid() { return *grid; }
  MarkerList& Marks() { return *marks; }
  SpeedTrainer& Trainer() { return *trainer; }
  QMenu* ViewMenu() const { return viewMenu; }
  // Fills the keyboard's practice commands: loop edges and nudges, markers,
  // snapping, bar loops, the bar length and the speed trainer.
  void BindKeys(KeyboardController::Commands& commands);

 private:
  LoopShaper* loops = nullptr;
  BeatGridController* grid = nullptr;
  MarkerList* marks = nullptr;
  SpeedTrainer* trainer = nullptr;
  QMenu* viewMenu = nullptr;  // child of the view
  int64_t menuFrame = 0;      // the frame the context menu was opened at
};

}  // namespace corvella
