#pragma once
// The main window: its controls, file opening and validation, the sliders
// and target dialogs, the transport buttons, the settings button and the
// wiring of reader, processor, BPM pass, waveform view, transport (which
// owns the player) and export.
//
// Construction runs the window's start-up (FormCreate): floating-point
// exceptions masked for the window's life, settings loaded, controls scaled,
// subsystems created, the command-line file opened. Destruction
// (FormDestroy) saves the settings, frees the subsystems in order and
// restores the floating-point environment. Everything here runs on the GUI
// thread; the BPM pass hands its result back through a blocking queued call.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cfenv>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/songmemory.h"
#include "app/targetform.h"
#include "dsp/musickey.h"
#include "waveview/viewmath.h"

class QDialog;
class QFileDialog;
class QLabel;
class QMenu;
class QAction;
class QScrollBar;
class QTimer;
class QUrl;
class TGPButton;
class TGPPanel;
class TGPSlider;
class TGridPanel;
class TPanel;
class TSettingsForm;
class TBPMTargetForm;
class TPitchTargetForm;

class TBufferedReader;
class TBPM;
class TOutputDevices;
class TWaveView;
class TVersionCheck;
class TSaveCommand;
class TTransport;

// The BPM read-out when nothing was measured.
extern const char* const kNoBpm;
// The status strip's notice when the song memory set the controls.
extern const char* const kRestoredNote;
// The BPM read-out's tooltip (while no pass is running).
extern const char* const kBpmReadoutHint;
// Tempo change in percent for a tempo slider position (hundredths of a semitone).
float TempoPercentAt(double position);
// The tempo slider position a step of percent whole percents away from
// position (from a position between whole percents, the first step goes to
// the next whole one); not clamped.
double TempoStepPosition(double position, int percent);
// "Could not open "<file name>": <reason>." for the decoder's error code.
QString OpenFailureMessage(const QString& path, int errorCode);

// The open dialog's filter, in the pipe-separated form "name|patterns|...".
extern const char* const kOpenFilter;
// Hides the file-name completer's popup of a file dialog that has closed.
void HideCompleterPopup(QFileDialog* dialog);
// "name|*.a;*.b|..." → {"name (*.a *.b)", ...}: same entries, same order.
QStringList PipeFilterToNameFilters(const QString& filter);

// One line of the key help: the keys as the user presses them and what they do.
struct TKeyHelpLine {
  const char* keys;
  const char* action;
};
// Every key and mouse binding of the main window and its waveform view, in
// the order the help lists them.
const std::vector<TKeyHelpLine>& KeyHelpLines();

class TPlayerForm : public QWidget {
  Q_OBJECT
 public:
  // arguments: the command line without the program name; a first entry is
  // opened as a file at the end of start-up.
  explicit TPlayerForm(const QStringList& arguments = {}, QWidget* parent = nullptr);
  ~TPlayerForm() override;

  // The windows the entry sequence creates after this one (not owned).
  void AttachWindows(QWidget* aboutForm, TBPMTargetForm* bpmTargetForm,
                     TPitchTargetForm* pitchTargetForm, QWidget* progressForm);

  // Opens and validates a file; true when it is ready to play.
  virtual bool openfile(const QString& path);
  void enablebuttons(bool enabled);
  void FlushAll();
  void BPMButtonClick();
  void skinengine(float factor);
  // The files of a drop, in order: the first one is opened.
  void DropFiles(const QStringList& paths);
  void showbpm();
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
  void BPMTargetButtonClick();
  void PitchTargetButtonClick();
  // The target computations behind the two dialogs, given the edit's text:
  // what the text would do (or why it cannot be taken), and applying it
  // (false, with a warning box, when it cannot be taken).
  TTargetCheck CheckBpmTarget(const QString& text) const;
  TTargetCheck CheckPitchTarget(const QString& text) const;
  bool ApplyBPMTarget(const QString& text);
  bool ApplyPitchTarget(const QString& text);
  // The BPM heard now (the song's BPM at the current tempo) as SET BPM starts
  // with it, to a tenth.
  QString CurrentTargetBpmText() const;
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
  QString StatusNoteText() const { return statusNoteText; }
  // The song's length, and the selection's start, end and length while one
  // is shown, at the right of the status strip (nothing without a file).
  void showsonginfo(bool selected, int64_t startMs, int64_t endMs);
  // The narrowest width at which no control of the grid rows is cut or
  // covered (at least the design's 680 pixels).
  int LayoutMinimumWidth() const;
  void FormShow();

  int32_t bpm = 0;
  TMusicKey songKey;  // the measured key of the open song; invalid until measured

  // The song's BPM as the user hears it: the measured bpm doubled or halved
  // per octave chosen on the read-out (0 when nothing was measured). SET BPM,
  // the read-out and the BPM tag of a saved file use it.
  double SongBpm() const;
  int BpmOctave() const { return bpmOctave; }
  // Chooses the octave (-2 .. 2, clamped; 0 is the measured value) and
  // shows it; a new measurement returns it to 0.
  void SetBpmOctave(int octave);
  // A click on the BPM read-out: the menu of x2, /2 and the measured value.
  void BpmReadoutClick();
  QMenu* bpmMenu = nullptr;
  QAction* bpmDoubleAction = nullptr;
  QAction* bpmHalveAction = nullptr;
  QAction* bpmMeasuredAction = nullptr;

  // The playback volume (VolumeBar, in dB) and its mute, for playback only.
  void VolumeBarPositionChanged();
  void ToggleMute();
  bool Muted() const { return muted; }

  // Keyboard: the window's shortcuts and the help that lists them.
  void ShowKeyHelp();
  QDialog* keyHelp = nullptr;
  // Space: PAUSE while playing (or paused), else PLAY.
  void PlayPauseKey();
  // Tempo in whole percent steps, pitch and timbre in tenths of a semitone,
  // each clamped to its slider.
  void StepTempo(int percent);
  void StepPitch(int tenths);
  void StepTimbre(int tenths);

  // Controls (children of this window).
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
  TPanel* wavePanel = nullptr;
  QScrollBar* Scroll = nullptr;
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
  TPanel* volumePanel = nullptr;  // the transport row's right cell: volume and SET PITCH
  QLabel* volumeTitle = nullptr;
  QLabel* VolumeLabel = nullptr;
  TGPSlider* VolumeBar = nullptr;
  TGridPanel* transportRow = nullptr;
  TGPButton* BPMTargetButton = nullptr;
  TPanel* transportPanel = nullptr;
  TGPButton* PlayButton = nullptr;
  TGPButton* PauseButton = nullptr;
  TGPButton* StopButton = nullptr;
  TGPButton* LoopButton = nullptr;  // checkable; lit while the loop is on
  TGPButton* PitchTargetButton = nullptr;
  TPanel* bottomStrip = nullptr;
  QLabel* statusNote = nullptr;  // in bottomStrip
  QLabel* statusAction = nullptr;  // the notice's action link, beside it
  QLabel* songInfo = nullptr;    // in bottomStrip, at its right
  QFileDialog* OpenDialog = nullptr;

  std::unique_ptr<TSettingsForm> settingsform;
  std::unique_ptr<TBufferedReader> reader;
  // The processing chain's pull, position report and block hook.
  int readsource(float* buffer, int count);
  void callback(int32_t value);
  void processblock(void* buffer, uint32_t& bytes);
  std::unique_ptr<TOutputDevices> dsdevices;
  TWaveView* view = nullptr;  // child of wavePanel
  // Owns the player; plays what the view asks for.
  std::unique_ptr<TTransport> transport;
  std::unique_ptr<TVersionCheck> checker;
  // The SAVE command with its save dialog (FileSaveDialog1).
  std::unique_ptr<TSaveCommand> savecommand;

  // Descriptions of the output devices, in list order (empty without a list).
  QStringList DeviceDescriptions() const;
  // Lists the output devices again, with or without aliases, in the
  // settings window's box.
  void RefillDevices(bool showAll);

  // Memory per song (kept in songMemory, keyed by the open song's content).
  // The open song's state as the controls show it.
  TSongState CurrentSongState() const;
  // Writes the open song's state into the memory (when the setting is on).
  void RememberSong();
  // Sets the controls from what the memory holds for the song just opened
  // (once the memory has read its store, unless the user changed the song
  // meanwhile).
  void RecallSong(const QString& path);
  void ApplyRememberedSong();
  // RESET: tempo, pitch and timbre 0, no selection, no loop, the whole song
  // shown, the BPM as measured; the memory forgets the song.
  void ResetSong();
  TGPButton* ResetButton = nullptr;  // in pitchPanel, beside the title
  std::unique_ptr<TSongMemory> songMemory;
  QString songId;  // content key of the open song; empty: nothing to remember

 protected:
  // While a file is being saved, asks whether to cancel the save; closes
  // once the save has ended when the user says yes.
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  void CreateControls();
  void CreateVolumeControl();
  void CreateShortcuts();
  void ApplyVolume();
  // A pitch target: a change in semitones, or a key reached by the nearest
  // shift from the measured key; the slider position it gives.
  struct TPitchTarget {
    TTargetCheck check;
    double position = 0;
  };
  TPitchTarget PitchTargetFor(const QString& text) const;
  void FormCreate(const QStringList& arguments);
  void FormDestroy();
  void StopAnalysis();
  void BindChain();
  QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int x, int y,
                    const QFont& font, const QColor& color = QColor());
  TGPButton* MakeButton(QWidget* parent, const QString& name, const QString& text,
                        const QString& hint, const QRect& geometry, bool transportStyle);
  TGPSlider* MakeSlider(TPanel* parent, const QString& name, double range, const QString& hint);
  void SetLabelText(QLabel* label, const QString& text);
  float ComputeTempoPercent() const;
  void CreateSongMemory();
  void FitStatusNote();
  void PlaceReadoutCaptions();
  QString statusNoteText;  // the notice as given (statusNote may show it shortened)
  QString lastingNote;     // the notice a timed one gives way to
  std::function<void()> statusActionRun;
  QTimer* statusTimer = nullptr;
  // A control of the song's state changed: the memory is written shortly.
  void SongStateChanged();
  QTimer* songMemoryTimer = nullptr;
  bool recallingSong = false;
  bool recallWaiting = false;  // the open song waits for the memory's first read
  // The remembered range and BPM of the song just opened, until the
  // analysis pass has shown the song whole and measured it
  // (RestoreAfterAnalysis puts them back then).
  TVisibleRange pendingView;
  double pendingBpm = 0;
  void RestoreAfterAnalysis();
  // The view's selection as it last reported it.
  bool songSelected = false;
  int64_t songSelStart = 0;
  int64_t songSelEnd = 0;

  fenv_t savedFloatEnvironment{};
  // Buttons, labels and sliders of the design, in creation order: what
  // skinengine scales.
  std::vector<QWidget*> scalable;
  QWidget* AboutForm = nullptr;
  TBPMTargetForm* BPMTargetForm = nullptr;
  TPitchTargetForm* PitchTargetForm = nullptr;
  QWidget* ProgressForm = nullptr;
  std::unique_ptr<TBPM> analysis;
  bool analysing = false;
  bool saving = false;          // SAVE is running its job
  bool closeAfterSave = false;  // the window was asked to close during the save  // a pass runs for the open song; the read-out shows its progress
  QTimer* analysisTimer = nullptr;
  bool destroyed = false;
  bool fileReady = false;  // a file is open and playable (enablebuttons)
  int bpmOctave = 0;
  bool muted = false;
};
