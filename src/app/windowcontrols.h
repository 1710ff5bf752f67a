#pragma once

class QFileDialog;
class QLabel;
class QScrollBar;

namespace corvella {
// The main window's controls as ControlLayout builds them: every widget of
// the design, each a child of the window (or of one of its panels), which
// owns and deletes them. The controllers are handed the few they work on.
// GUI thread only.

class GradientButton;
class GradientPanel;
class GradientSlider;
class GridPanel;
class Panel;

struct WindowControls {
  // Top row: OPEN/SAVE, the time and BPM read-outs, SETTINGS/ABOUT.
  GridPanel* topRow = nullptr;
  Panel* fileButtons = nullptr;
  GradientButton* OpenButton = nullptr;
  GradientButton* SaveButton = nullptr;
  GradientPanel* readoutPanel = nullptr;
  QLabel* TimeLabel = nullptr;
  QLabel* timeCaption = nullptr;
  QLabel* BpmLabel = nullptr;
  QLabel* bpmCaption = nullptr;
  Panel* windowButtons = nullptr;
  GradientButton* SettingsButton = nullptr;
  GradientButton* AboutButton = nullptr;
  // The waveform area (the view is placed in it at start-up) and its scroll bar.
  Panel* wavePanel = nullptr;
  QScrollBar* Scroll = nullptr;
  // Slider row: tempo, timbre, pitch (with RESET beside its title).
  GridPanel* sliderRow = nullptr;
  Panel* tempoPanel = nullptr;
  QLabel* tempoTitle = nullptr;
  QLabel* TempoLabel = nullptr;
  GradientSlider* tempobar = nullptr;
  Panel* timbrePanel = nullptr;
  QLabel* timbreTitle = nullptr;
  QLabel* TimbreLabel = nullptr;
  GradientSlider* TimbreBar = nullptr;
  Panel* pitchPanel = nullptr;
  QLabel* pitchTitle = nullptr;
  QLabel* ScaleLabel = nullptr;
  GradientSlider* PitchBar = nullptr;
  GradientButton* ResetButton = nullptr;  // in pitchPanel, beside the title
  // Transport row: SET BPM, FOCUS, PLAY/PAUSE/STOP/LOOP, volume and SET PITCH.
  GridPanel* transportRow = nullptr;
  Panel* targetPanel = nullptr;  // the transport row's left cell: SET BPM and FOCUS
  GradientButton* BPMTargetButton = nullptr;
  GradientButton* FocusButton = nullptr;  // opens the part focus panel; lit while it acts
  Panel* transportPanel = nullptr;
  GradientButton* PlayButton = nullptr;
  GradientButton* PauseButton = nullptr;
  GradientButton* StopButton = nullptr;
  GradientButton* LoopButton = nullptr;  // checkable; lit while the loop is on
  Panel* volumePanel = nullptr;    // the transport row's right cell: volume and SET PITCH
  QLabel* volumeTitle = nullptr;
  QLabel* VolumeLabel = nullptr;
  GradientSlider* VolumeBar = nullptr;
  GradientButton* PitchTargetButton = nullptr;
  // The status strip under the buttons.
  Panel* bottomStrip = nullptr;
  QLabel* statusNote = nullptr;    // in bottomStrip
  QLabel* statusAction = nullptr;  // the notice's action link, beside it
  QLabel* songInfo = nullptr;      // in bottomStrip, at its right
  QFileDialog* OpenDialog = nullptr;
};

}  // namespace corvella
