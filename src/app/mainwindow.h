#pragma once
// The main window: it owns the reader, the playback chain (a
// ProcessedSource it only sets wanted values on), the BPM pass, the
// waveform view, the transport (which owns the player), the settings
// window, the save command and the song memory, and wires them to its
// controllers: ControlLayout builds the controls, TargetController runs
// the BPM read-out and SET BPM / SET PITCH, KeyboardController the keys,
// StatusStrip the strip under the buttons, SongMemoryController the memory
// per song, VolumeController the volume and its mute, RecentSongs the recent
// songs and the last song's offer, PracticeController the loop's edges set
// while playing, the song's markers and the waveform's menu. The window itself
// keeps file opening and validation, the transport buttons, the sliders'
// effect on the processing, the settings and saving.
//
// Construction builds the controls and the controllers, then runs the
// window's start-up (FormCreate): floating-point exceptions masked for the
// window's life, settings loaded, controls scaled, subsystems created, the
// command-line file opened. Destruction (FormDestroy) saves the settings,
// frees the subsystems in order and restores the floating-point
// environment. Every method runs on the GUI thread: the player's refill
// thread runs the playback chain itself and never calls into the window.
// The BPM pass hands its result over as a queued call to an object of the
// GUI thread, so PublishResult runs on the GUI thread; nothing waits for it.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/controllayout.h"
#include "app/keyboardcontroller.h"
#include "app/practicecontroller.h"
#include "app/recentsongs.h"
#include "app/songmemory.h"
#include "app/songmemorycontroller.h"
#include "app/statusstrip.h"
#include "app/targetcontroller.h"
#include "app/volumecontroller.h"
#include "app/windowcontrols.h"
#include "base/floatfaults.h"
#include "base/settingsrecord.h"
#include "dsp/processedsource.h"
#include "waveview/viewmath.h"

class QDialog;
class QFileDialog;
class QLabel;
class QMenu;
class QAction;
class QScrollBar;
class QTimer;
class QUrl;

namespace corvella {

class FocusControl;

class GradientButton;
class GradientPanel;
class GradientSlider;
class GridPanel;
class Panel;
class SettingsDialog;
class BpmTargetDialog;
class PitchTargetDialog;

class ProcessedReader;
class AnalysisPass;
class DeviceChoice;
class WaveView;
class VersionCheck;
class SaveCommand;
class Transport;

// Hides the file-name completer's popup of a file dialog that has closed.
void HideCompleterPopup(QFileDialog* dialog);

// The window's controls (WindowControls) are built by its ControlLayout; the
// targets and the keys are run by their controllers, which the constructor
// creates and wires.
class MainWindow : public QWidget, public WindowControls {
  Q_OBJECT
 public:
  // arguments: the command line without the program name; a first entry is
  // opened as a file at the end of start-up.
  explicit MainWindow(const QStringList& arguments = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The windows the entry sequence creates after this one (not owned).
  void AttachWindows(QWidget* aboutForm, BpmTargetDialog* bpmTargetForm,
                     PitchTargetDialog* pitchTargetForm, QWidget* progressForm);

  // The controllers the window wires (owned by the window).
  ControlLayout& Layout() { return *controlLayout; }
  TargetController& Targets() { return *targets; }
  KeyboardController& Keys() { return *keys; }

  // Opens and validates a file; true when it is ready to play.
  virtual bool openfile(const QString& path);
  void enablebuttons(bool enabled);
  void FlushAll();
  void BPMButtonClick();
  // The files of a drop, in order: the first one is opened; of several,
  // the status strip says that only the first was.
  void DropFiles(const QStringList& paths);
  // The recent songs (made at start-up; owned by the window).
  RecentSongs& Recent() { return *recent; }
  // The loop's edges set and moved while playing (`[`, `]`, Alt+arrows).
  LoopShaper& Loops() { return practice->Loops(); }
  BeatGridController& Grid() { return practice->Grid(); }
  // The open song's markers (`K`, 1-9, Shift+K).
  MarkerList& Marks() { return practice->Marks(); }
  SpeedTrainer& Trainer() { return practice->Trainer(); }
  // The part focus control (FOCUS, H, Shift+H, Ctrl+H).
  FocusControl& Focus() { return *focus; }
  // The waveform's context menu (made at start-up).
  QMenu* ViewMenu() const { return practice->ViewMenu(); }
  // Result of the BPM pass, on the GUI thread.
  void PublishResult(float result);

  void OpenButtonClick();
  void SaveButtonClick();
  // Cancels a running save (its output is not kept); nothing when none runs.
  void CancelSave();
  // The name SAVE offers, without extension: the song's name and what was
  // changed ("song (tempo +10 %, pitch -1)"), or "song (copy)".
  QString SuggestedSaveName() const;
  // Opens a folder for "Show in folder" (the desktop's file manager unless
  // replaced).
  std::function<void(const QUrl&)> OpenFolder;
  void SettingsButtonClick();
  // Applies the settings window's state after it closed with `accepted`.
  void ApplySettings(bool accepted);
  void AboutButtonClick();
  void TempoBarPositionChanged();
  void PitchBarPositionChanged();
  void TimbreBarPositionChanged();
  void buttonPlayClick();
  void buttonPauseClick();
  void buttonStopClick();
  void onCursor(int64_t position, int64_t positions);
  void playprocess(bool action);
  // Lights PLAY while playing and PAUSE while paused.
  void showtransport();
  // LOOP and L: loops the selection, or the whole song without one, at once
  // when playing; the button shows the state.
  void SetLoop(bool on);
  // A notice in the status strip under the buttons ("" hides it), with an
  // optional action offered as a link after it ("Show in folder"). A notice
  // shown for some seconds then gives way to the last lasting one (a
  // missing sound output stays said). The strip shortens a notice that
  // does not fit with "…"; its tooltip holds it whole.
  void ShowStatusNote(const QString& text, const QString& actionText = {},
                      std::function<void()> action = {}, int seconds = 0);
  QString StatusNoteText() const { return status->NoteText(); }
  // The song's length, and the selection's start, end and length while one
  // is shown, at the right of the status strip (nothing without a file).
  void showsonginfo(bool selected, int64_t startMs, int64_t endMs);
  void FormShow();

  // The playback volume (VolumeBar, in dB) and its mute, for playback only.
  void VolumeBarPositionChanged();
  VolumeController& Volume() { return *volume; }

  std::unique_ptr<SettingsDialog> settingsform;
  std::unique_ptr<ProcessedReader> reader;
  // The chain playback hears, on reader's main stream; built for every
  // opened song (nullptr before the first). The player runs it on its
  // refill thread; the window only sets wanted values on it, and flushes
  // it while nothing plays.
  std::unique_ptr<ProcessedSource> playback;
  std::unique_ptr<DeviceChoice> devices;
  WaveView* view = nullptr;  // child of wavePanel
  // Owns the player; plays what the view asks for.
  std::unique_ptr<Transport> transport;
  std::unique_ptr<VersionCheck> checker;
  // The SAVE command with its save dialog (FileSaveDialog1).
  std::unique_ptr<SaveCommand> savecommand;
  // The settings record the window runs with: loaded when it is created,
  // saved when it is destroyed; each part gets the fields it needs.
  SettingsRecord config;

  // Memory per song (kept in songMemory, keyed by the open song's content;
  // SongMemoryController does the work).
  SongState CurrentSongState() const { return memory->CurrentSongState(); }
  // Writes the open song's state into the memory (when the setting is on).
  void RememberSong() { memory->RememberSong(); }
  std::unique_ptr<SongMemory> songMemory;

 protected:
  // While a file is being saved, asks whether to cancel the save; closes
  // once the save has ended when the user says yes.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  // Connects the window's own controls (file and window buttons, transport,
  // status strip, open dialog) to what they do.
  void WireControls();
  void ApplyVolume() { volume->Apply(); }
  void FormCreate(const QStringList& arguments);
  void FormDestroy();
  void StopAnalysis();
  float ComputeTempoPercent() const;
  // The processing the sliders ask for now, as the chain takes it.
  ChainSettings ChainNow() const;
  void CreateSongMemory();
  std::unique_ptr<QuietFloatFaults> floatFaults;  // for the window's whole life
  QWidget* AboutWindow = nullptr;
  QWidget* SaveProgress = nullptr;
  std::unique_ptr<AnalysisPass> analysis;
  bool analysing = false;       // a pass runs for the open song; the read-out shows its progress
  bool saving = false;          // SAVE is running its job
  bool closeAfterSave = false;  // the window was asked to close during the save
  QTimer* analysisTimer = nullptr;
  std::unique_ptr<ControlLayout> controlLayout;
  TargetController* targets = nullptr;  // child of the window
  KeyboardController* keys = nullptr;   // child of the window
  StatusStrip* status = nullptr;        // child of bottomStrip
  VolumeController* volume = nullptr;   // child of the window
  FocusControl* focus = nullptr;        // child of the window
  SongMemoryController* memory = nullptr;  // child of the window, made at start-up
  RecentSongs* recent = nullptr;           // child of the window, made at start-up
  PracticeController* practice = nullptr;  // child of the window, made at start-up
  bool destroyed = false;
  bool fileReady = false;  // a file is open and playable (enablebuttons)
};

}  // namespace corvella
