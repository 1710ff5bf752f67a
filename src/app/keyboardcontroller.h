#pragma once
// The main window's keys: its shortcuts (which act wherever the focus is in
// the window), the help that lists them (F1), the tempo, pitch and timbre
// steps, and a double-click on a slider, its title or its read-out putting
// that slider back to 0. GUI thread only.

#include <QObject>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace corvella {

class GradientSlider;

// One line of the key help: the keys as the user presses them and what they do.
struct KeyHelpLine {
  const char* keys;
  const char* action;
};
// Every key and mouse binding of the main window and its waveform view, in
// the order the help lists them.
const std::vector<KeyHelpLine>& KeyHelpLines();

class KeyboardController : public QObject {
 public:
  // What the keys do in the window.
  struct Commands {
    std::function<bool()> fileReady;  // a song is open and playable
    std::function<bool()> playing;    // playing or paused
    std::function<void()> play, pause, stop, open, save, quit, toggleLoop, toggleMute, recent;
    std::function<void()> loopStart, loopEnd;
    // Moves the loop's edge set last by steps beats, or milliseconds when fine.
    std::function<void(int steps, bool fine)> nudgeLoop;
    std::function<void()> dropMarker, markerMenu;
    std::function<void(int index)> jumpToMarker;  // 0-based
    std::function<void(int direction)> stepMarker;  // -1: the one before, 1: after
    std::function<void(int direction)> stepFocus;  // the part focus's next (+1) or previous (-1) mode
    std::function<void()> focusPanel;
    // The beat grid: snapping on or off, a loop of the bar under the cursor
    // (again: twice as many bars), the next bar length.
    std::function<void()> toggleSnap, loopBars, nextBarLength;
    // The speed trainer: on or off, and its panel.
    std::function<void()> toggleTrainer, trainerPanel;
  };
  // A slider with its title and read-out (a double-click on any resets it).
  struct SliderCell {
    GradientSlider& slider;
    QWidget& title;
    QWidget& readout;
  };
  // window: where the shortcuts act and the help's parent; view: the
  // waveform view, which gets Ctrl+arrows from wherever the focus is.
  KeyboardController(QWidget& window, QWidget& view, const SliderCell& tempo,
                     const SliderCell& pitch, const SliderCell& timbre, Commands commands);

  void ShowKeyHelp();
  QDialog* keyHelp = nullptr;  // created at its first showing
  // Space: PAUSE while playing (or paused), else PLAY.
  void PlayPauseKey();
  // Tempo in whole percent steps, pitch and timbre in tenths of a semitone,
  // each clamped to its slider.
  void StepTempo(int percent);
  void StepPitch(int tenths);
  void StepTimbre(int tenths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateShortcuts();

  QWidget& window;
  QWidget& view;
  std::vector<SliderCell> cells;  // tempo, pitch, timbre
  Commands run;
};

}  // namespace corvella
