#pragma once
// The main window's controls as ControlLayout builds them: every widget of
// the design, each a child of the window (or of one of its panels), which
// owns and deletes them. The controllers are handed the few they work on.
// GUI thread only.

class QFileDialog;
class QLabel;
class QScrollBar;
class TGPButton;
class TGPPanel;
class TGPSlider;
class TGridPanel;
class TPanel;

struct WindowControls {
  // Top row: OPEN/SAVE, the time and BPM read-outs, SETTINGS/ABOUT.
  TGridPanel* topRow = nullptr;
  TPanel* fileButtons = nullptr;
  TGPButton* OpenButton = nullptr;
  TGPButton* SaveButton = nullptr;
  TGPPanel* readoutPanel = nullptr;
  QLabel* TimeLabel = nullptr;
  QLabel* timeCaption = nullptr;
  QLabel* BpmLabel = nullptr;
  QLabel* bpmCaption = nullptr;
  TPanel* windowButtons = nullptr;
  TGPButton* SettingsButton = nullptr;
  TGPButton* AboutButton = nullptr;
  // The waveform area (the view is placed in it at start-up) and its scroll bar.
  TPanel* wavePanel = nullptr;
  QScrollBar* Scroll = nullptr;
  // Slider row: tempo, timbre, pitch (with RESET beside its title).
  TGridPanel* sliderRow = nullptr;
  TPanel* tempoPanel = nullptr;
  QLabel* tempoTitle = nullptr;
  QLabel* TempoLabel = nullptr;
  TGPSlider* tempobar = nullptr;
  TPanel* timbrePanel = nullptr;
  QLabel* timbreTitle = nullptr;
  QLabel* TimbreLabel = nullptr;
  TGPSlider* TimbreBar = nullptr;
  TPanel* pitchPanel = nullptr;
  QLabel* pitchTitle = nullptr;
  QLabel* ScaleLabel = nullptr;
  TGPSlider* PitchBar = nullptr;
  TGPButton* ResetButton = nullptr;  // in pitchPanel, beside the title
  // Transport row: SET BPM, PLAY/PAUSE/STOP/LOOP, volume and SET PITCH.
  TGridPanel* transportRow = nullptr;
  TGPButton* BPMTargetButton = nullptr;
  TPanel* transportPanel = nullptr;
  TGPButton* PlayButton = nullptr;
  TGPButton* PauseButton = nullptr;
  TGPButton* StopButton = nullptr;
  TGPButton* LoopButton = nullptr;  // checkable; lit while the loop is on
  TPanel* volumePanel = nullptr;    // the transport row's right cell: volume and SET PITCH
  QLabel* volumeTitle = nullptr;
  QLabel* VolumeLabel = nullptr;
  TGPSlider* VolumeBar = nullptr;
  TGPButton* PitchTargetButton = nullptr;
  // The status strip under the buttons.
  TPanel* bottomStrip = nullptr;
  QLabel* statusNote = nullptr;    // in bottomStrip
  QLabel* statusAction = nullptr;  // the notice's action link, beside it
  QLabel* songInfo = nullptr;      // in bottomStrip, at its right
  QFileDialog* OpenDialog = nullptr;
};
