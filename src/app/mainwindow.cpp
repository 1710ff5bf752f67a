/*
 * The main window ties the controls to the song: it builds the target, status, focus, volume,
 * practice, song memory and key controllers, and connects the sliders and buttons to the reader,
 * the processing chain and the transport. Opening goes through openfile, which tests the file on a
 * trial reader before it touches the open one and then rebuilds the processed source.
 * BPMButtonClick then runs an analysis pass on the reader, and its result arrives in
 * PublishResult. Slider moves go straight to the live chain, and FormDestroy stores the settings
 * and tears everything down in a fixed order.
 */
#include "app/mainwindow.h"

#include "app/notices.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/bpmtargetdialog.h"
#include "app/numformat.h"
#include "app/pitchtargetdialog.h"
#include "app/settings.h"
#include "app/dpiscale.h"
#include "app/targetinput.h"
#include "app/transport.h"
#include "base/settingsrecord.h"
#include "widgets/fonts.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientpanel.h"
#include "widgets/gradientslider.h"
#include "widgets/messagebox.h"
#include "widgets/panels.h"

#include "audio/songreader.h"
#include "dsp/analysispass.h"
#include "waveview/waveview.h"
#include "app/progresswindow.h"
#include "app/devicechoice.h"
#include "app/focuscontrol.h"
#include "app/savecommand.h"
#include "update/versioncheck.h"

namespace corvella {

// Hides any completer popup still shown on the dialog's line edits; it runs each time the open
// dialog finishes.
void HideCompleterPopup(QFileDialog* dialog) {
  for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
    if (QCompleter* c = edit->completer(); c && c->popup()) c->popup()->hide();
}

// The controllers take the layout's widgets by reference, so they come after it. The key commands
// use view, recent and practice, which FormCreate makes, so the KeyboardController is built last.
MainWindow::MainWindow(const QStringList& arguments, QWidget* parent) : QWidget(parent) {
  controlLayout = std::make_unique<ControlLayout>(*this, *this);
  targets = new TargetController(
      *this, {*tempobar, *PitchBar, *BpmLabel, *bpmCaption, *BPMTargetButton, *PitchTargetButton},
      [this] { return analysing && analysis ? analysis->PerMille() / 10 : -1; });
  status = new StatusStrip(*bottomStrip, *statusNote, *statusAction, *songInfo);
  focus = new FocusControl(*this, *FocusButton);
  focus->OnChanged = [this](const FocusSettings& s) {
    // Heard at the chain's next block, as a slider's move is.
    if (playback) playback->SetFocus(s);
    if (memory) memory->SongStateChanged();
  };
  volume = new VolumeController(*this, *VolumeBar, *VolumeLabel, [this](int32_t hundredthsDb) {
    if (transport) transport->SetVolume(hundredthsDb);
  });
  WireControls();
  FormCreate(arguments);
  KeyboardController::Commands commands;
  commands.fileReady = [this] { return fileReady; };
  commands.playing = [this] { return view->Playing(); };
  commands.play = [this] { buttonPlayClick(); };
  commands.pause = [this] { buttonPauseClick(); };
  commands.stop = [this] { buttonStopClick(); };
  commands.open = [this] { OpenButtonClick(); };
  commands.save = [this] {
    // The button is enabled only while a song is ready (enablebuttons), so the key does nothing
    // otherwise.
    if (SaveButton->isEnabled()) SaveButtonClick();
  };
  commands.quit = [this] { close(); };
  // The button's checked state stands for the loop's current state.
  commands.toggleLoop = [this] { SetLoop(!LoopButton->isChecked()); };
  commands.toggleMute = [this] { volume->ToggleMute(); };
  commands.recent = [this] { recent->ShowMenu(); };
  practice->BindKeys(commands);
  commands.stepFocus = [this](int direction) {
    focus->StepMode(direction);
    ShowStatusNote("Focus: " + FocusSummary(focus->Settings()), {}, {}, 4);
  };
  commands.focusPanel = [this] { focus->ShowPanel(); };
  keys = new KeyboardController(*this, *view, {*tempobar, *tempoTitle, *TempoLabel},
                                {*PitchBar, *pitchTitle, *ScaleLabel},
                                {*TimbreBar, *timbreTitle, *TimbreLabel}, std::move(commands));
}

MainWindow::~MainWindow() { FormDestroy(); }

void MainWindow::WireControls() {
  // The slider callbacks ignore the slider and position they are given; each handler reads its
  // slider again.
  tempobar->OnPositionChanged = [this](GradientSlider*, double) { TempoBarPositionChanged(); };
  PitchBar->OnPositionChanged = [this](GradientSlider*, double) { PitchBarPositionChanged(); };
  TimbreBar->OnPositionChanged = [this](GradientSlider*, double) { TimbreBarPositionChanged(); };
  VolumeBar->OnPositionChanged = [this](GradientSlider*, double) { VolumeBarPositionChanged(); };
  connect(OpenDialog, &QDialog::finished, this, [this] { HideCompleterPopup(OpenDialog); });
  connect(ResetButton, &QAbstractButton::clicked, this, [this] { memory->ResetSong(); });

  // Every song button starts disabled until openfile succeeds. The view does not exist yet, so
  // enablebuttons skips the song info here.
  enablebuttons(false);
  savecommand = std::make_unique<SaveCommand>(this);

  connect(OpenButton, &QAbstractButton::clicked, this, [this] { OpenButtonClick(); });
  connect(SaveButton, &QAbstractButton::clicked, this, [this] { SaveButtonClick(); });
  connect(SettingsButton, &QAbstractButton::clicked, this, [this] { SettingsButtonClick(); });
  connect(AboutButton, &QAbstractButton::clicked, this, [this] { AboutButtonClick(); });
  connect(PlayButton, &QAbstractButton::clicked, this, [this] { buttonPlayClick(); });
  connect(PauseButton, &QAbstractButton::clicked, this, [this] { buttonPauseClick(); });
  connect(StopButton, &QAbstractButton::clicked, this, [this] { buttonStopClick(); });
  // SetLoop blocks this button's signals while it sets the check itself, so this connection does
  // not call it again.
  connect(LoopButton, &QAbstractButton::toggled, this, [this](bool on) { SetLoop(on); });
}

void MainWindow::FormCreate(const QStringList& arguments) {
  setAcceptDrops(true);

  checker = std::make_unique<VersionCheck>(this);
  ConfigureVersionCheck(*checker, ReadUpdateAddresses());

  floatFaults = std::make_unique<QuietFloatFaults>();

  config = LoadConfig();
  if (QDir(config.recent).exists()) OpenDialog->setDirectory(config.recent);
  // A stored bitrate index outside 1..8 falls back to 3.
  if (config.bitrateindex < 1 || config.bitrateindex > 8) config.bitrateindex = 3;

  controlLayout->skinengine(DpiFactor(RemainingDpi(screen())));
  setMinimumSize(controlLayout->MinimumWidth(), 300);

  devices = std::make_unique<DeviceChoice>(config);

  reader = std::make_unique<ProcessedReader>();

  view = new WaveView(this);
  // The view is made with the window as its parent and then moved into wavePanel, where the layout
  // fills the panel with it, without margins.
  view->setParent(wavePanel);
  view->Reader = reader.get();
  view->ScrollBar = Scroll;
  auto* viewLayout = new QVBoxLayout(wavePanel);
  viewLayout->setContentsMargins(0, 0, 0, 0);
  viewLayout->addWidget(view);
  transport = std::make_unique<Transport>(*view);
  // A device that goes away, and comes back, is said in the status strip.
  transport->OnStatusNote = [this](const QString& text) { ShowStatusNote(text); };
  // Each loop pass is passed to the speed trainer. practice is made later in CreateSongMemory,
  // hence the check.
  transport->OnPass = [this](int64_t pass) {
    if (practice) practice->Trainer().PassHeard(pass);
  };
  view->OnCursor = [this](WaveView*, int64_t position, int64_t positions) { onCursor(position, positions); };
  view->OnPlayStatus = [this](bool action) { playprocess(action); };
  view->OnSelect = [this](WaveView*, int64_t, int64_t, int64_t startMs, int64_t endMs, bool selected) {
    showsonginfo(selected, startMs, endMs);
  };
  view->Repaint();
  view->setEnabled(true);
  view->setVisible(true);
  view->setFocusPolicy(Qt::StrongFocus);
  // Without a sound output the window still opens; the status strip says
  // where to fix it, and PLAY says it again.
  if (!transport->SetDevice(devices->ChosenId()))
    ShowStatusNote(kNoSoundOutput);
  // The stored volume, clamped to the control's range.
  config.volume = std::clamp(config.volume, kVolumeStoredMin, kVolumeStoredMax);
  // The stored volume is converted to decibels for the slider, and ApplyVolume then applies it.
  VolumeBar->SetPosition(StoredVolumeToDb(config.volume));
  ApplyVolume();

  settingsform = std::make_unique<SettingsDialog>(this, config, devices->Descriptions());
  // The update check option is offered only when the service address is not blank.
  settingsform->SetUpdateCheckAvailable(!checker->ServiceURL.trimmed().isEmpty());
  // Ticking "all devices" refills the device list at once, before the dialog is accepted.
  // ApplySettings puts the tick back on cancel.
  connect(settingsform->ShowAllDevices, &QCheckBox::toggled, this, [this](bool all) {
    devices->Refill(*settingsform->PCardBox, all);
  });

  // openfile needs memory and practice, so both exist before any song is opened below.
  CreateSongMemory();
  recent = new RecentSongs(*this, {*OpenButton, *status, config.recentsongs,
                                   [this](const QString& path) {
                                     // The analysis starts only when the song opened, and the
                                     // focus goes back to the view either way.
                                     if (openfile(path)) BPMButtonClick();
                                     view->setFocus();
                                   },
                                   [](const QStringList& paths) { SaveRecentSongs(paths); }});
  // Without a song to open, the last one is offered (the notices below
  // cover the offer for their while and then give it back).
  if (arguments.isEmpty()) recent->OfferLastSong();
  // Problems with the user's stores, said once each in the status strip.
  new NoticeDisplay(
      this, [this] { return StatusNoteText(); }, [this](const QString& t) { ShowStatusNote(t); });

  StartupUpdateCheck(*checker, config.updates);

  // A song named on the command line opens last, once every controller exists, and its analysis
  // starts.
  if (!arguments.isEmpty()) {
    if (openfile(arguments.first())) BPMButtonClick();
  }
}

// Runs once. The song and config are stored while everything is alive. The analysis thread is
// stopped before the reader goes, the transport goes before the view it holds, and playback goes
// before the reader it reads.
void MainWindow::FormDestroy() {
  if (destroyed) return;
  destroyed = true;
  RememberSong();
  SaveConfig(config);
  songMemory.reset();  // writes what is unwritten, waiting a bounded time
  StopAnalysis();
  transport.reset();
  delete view;
  view = nullptr;
  playback.reset();
  reader.reset();
  devices.reset();
  floatFaults.reset();
  savecommand.reset();
  settingsform.reset();
  checker.reset();
}

void MainWindow::AttachWindows(QWidget* aboutForm, BpmTargetDialog* bpmTargetForm,
                                PitchTargetDialog* pitchTargetForm, QWidget* progressForm) {
  AboutWindow = aboutForm;
  targets->AttachDialogs(bpmTargetForm, pitchTargetForm);
  SaveProgress = progressForm;
}

void MainWindow::ShowStatusNote(const QString& text, const QString& actionText,
                                 std::function<void()> action, int seconds) {
  status->ShowNote(text, actionText, std::move(action), seconds);
}

// fileReady follows the buttons. When disabling, the song info is cleared, but only once the view
// and label exist (WireControls calls this before the view is made).
void MainWindow::enablebuttons(bool enabled) {
  fileReady = enabled;
  if (!enabled && songInfo && view) showsonginfo(false, 0, 0);
  targets->SetFileReady(enabled);
  SaveButton->setEnabled(enabled);
  ResetButton->setEnabled(enabled);
  PlayButton->setEnabled(enabled);
  PauseButton->setEnabled(enabled);
  StopButton->setEnabled(enabled);
}

// Asks the pass to stop and waits for its thread, so the reader is no longer read once this
// returns; with no pass it only stops the timer.
void MainWindow::StopAnalysis() {
  analysing = false;
  if (analysisTimer) analysisTimer->stop();
  if (analysis) {
    analysis->RequestStop();
    analysis->wait();
    analysis.reset();
  }
}

bool MainWindow::openfile(const QString& path) {
  // The file is tried on a reader of its own first: a file that cannot be
  // opened or played leaves the open song as it was, playing and editable.
  {
    SongReader trial;
    trial.Open(path);
    if (const QString refusal = RefusalForWindow(path, trial); !refusal.isEmpty()) {
      ShowMessage(MessageIcon::Warning, refusal);
      return false;
    }
  }
  // From here the open song is given up: its state is remembered, its memory is closed and the
  // buttons go off.
  RememberSong();
  memory->CloseSong();
  enablebuttons(false);
  // Nothing may read the reader while it is reopened: playback is stopped
  // and a running analysis pass is stopped and awaited first.
  view->StopPlayback();
  StopAnalysis();
  reader->Open(path);
  // The file was playable a moment ago; it may have changed since.
  if (const QString refusal = RefusalForWindow(path, *reader); !refusal.isEmpty()) {
    // This failure leaves no song open: the buttons stay disabled and the title loses the file
    // name.
    setWindowTitle("Corvella");
    ShowMessage(MessageIcon::Warning, refusal);
    return false;
  }
  const QFileInfo info(path);
  // The folder is kept with native separators and a trailing separator, and the next open dialog
  // starts there.
  config.recent = QDir::toNativeSeparators(info.absolutePath()) + QDir::separator();
  // The old song's measurement and beat grid are dropped until the new analysis reports.
  targets->ForgetMeasurement();
  practice->Grid().SetGrid({});
  try {
    // The transport lets go of the old source before that source is destroyed. The new source is
    // built over the reader with the current chain and the mono flag. Any exception reports an
    // error and returns false with the buttons still off.
    transport->SetSource(nullptr);
    playback.reset();
    playback = std::make_unique<ProcessedSource>(*reader);
    focus->SetMono(reader->Channels == 1);
    playback->Set(ChainNow());
    transport->SetSource(playback.get());
  } catch (...) {
    ShowMessage(MessageIcon::Error, "Filters Initialization Failed.");
    return false;
  }
  setWindowTitle(info.fileName() + " - Corvella");
  // A new song starts with its cursor at the start, and the read-out says so.
  view->SetCursorPos(0);
  SetLabelText(TimeLabel, FormatPlayTimeTenths(0));
  enablebuttons(true);
  showsonginfo(false, 0, 0);
  // The sliders are reset first, and RecallSong runs after them, so any state it restores for this
  // path overrides the zeros.
  tempobar->SetPosition(0);
  PitchBar->SetPosition(0);
  TimbreBar->SetPosition(0);
  memory->RecallSong(path);
  if (recent) recent->Opened(path);
  return true;
}

void MainWindow::BPMButtonClick() {
  // Any earlier pass and the playback are stopped first. The reader is then rewound to frame 0 and
  // the chain flushed, so the pass reads the song from its start.
  StopAnalysis();
  view->StopPlayback();
  reader->Seek(0);
  FlushAll();
  analysis = std::make_unique<AnalysisPass>(reader.get(), [this](float result) { PublishResult(result); });
  analysis->start();
  // The read-out says how far the pass is while SET BPM waits for it.
  analysing = true;
  // The timer is created once and reused. Every 250 ms it refreshes the read-out, until
  // PublishResult or StopAnalysis stops it.
  if (!analysisTimer) {
    analysisTimer = new QTimer(this);
    analysisTimer->setInterval(250);
    connect(analysisTimer, &QTimer::timeout, this, [this] { targets->showbpm(); });
  }
  analysisTimer->start();
  targets->showbpm();
}

void MainWindow::PublishResult(float result) {
  analysing = false;
  if (analysisTimer) analysisTimer->stop();
  // analysis is kept after the pass reports, so its key and grid can still be read here. Without
  // it, an empty key and grid are used.
  targets->SetMeasurement(result, analysis ? analysis->key : MusicKey{});
  practice->Grid().SetGrid(analysis ? analysis->grid : BeatGrid{});
  // The view's cached drawing is dropped and the whole file is shown again after the new grid.
  view->InvalidateCache();
  view->ShowWholeFile();
  memory->RestoreAfterAnalysis();
}

void MainWindow::FlushAll() {
  if (playback) playback->Flush();
}

void MainWindow::DropFiles(const QStringList& paths) {
  // Empty names are removed. Only the first remaining file is opened, and DropNote may say
  // something about the rest for 15 seconds.
  QStringList files = paths;
  files.removeAll(QString());
  if (files.isEmpty()) return;
  if (!openfile(files.first())) return;
  BPMButtonClick();
  if (const QString note = DropNote(files); !note.isEmpty()) ShowStatusNote(note, {}, {}, 15);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  // A drag is accepted only when it carries files.
  if (!DroppedFiles(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
  const QStringList paths = DroppedFiles(e->mimeData());
  if (paths.isEmpty()) return;
  e->acceptProposedAction();
  DropFiles(paths);
}

void MainWindow::OpenButtonClick() {
  if (QDir(config.recent).exists()) OpenDialog->setDirectory(config.recent);
  // The previous file's name is offered selected, so that typing replaces it.
  if (!reader->FileName.isEmpty()) OpenDialog->selectFile(QFileInfo(reader->FileName).fileName());
  // A zero timer queues selectAll to run once exec has shown the dialog, after selectFile has
  // filled the name field.
  QTimer::singleShot(0, OpenDialog, [this] {
    if (auto* edit = OpenDialog->findChild<QLineEdit*>("fileNameEdit")) edit->selectAll();
  });
  // A cancel, or no file chosen, leaves the song and the read-out as they were.
  if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
  SetLabelText(TimeLabel, "00:00:00.0");
  if (openfile(OpenDialog->selectedFiles().first())) BPMButtonClick();
  view->setFocus();
}

void MainWindow::SaveButtonClick() {
  SaveContext ctx;
  ctx.Reader = reader.get();
  ctx.StopPlayback = [this] { view->StopPlayback(); };
  ctx.CursorToStart = [this] { view->CursorPos = 0; };
  ctx.FlushAll = [this] { FlushAll(); };
  ctx.Chain = ChainNow();
  ctx.Progress = dynamic_cast<ProgressWindow*>(SaveProgress);
  ctx.Parent = this;
  ctx.MeasuredKey = QString::fromStdString(KeyName(targets->songKey));
  ctx.SongBpm = targets->SongBpm();
  ctx.SongBpmChosen = targets->BpmOctave() != 0;
  ctx.SuggestedName = SuggestedSaveName();
  // saving stays true for the whole Execute, so closeEvent can tell a save is running. The
  // remembered folder and bitrate are written back whether the save succeeded or not.
  saving = true;
  RememberedSave remembered{config.recentout, config.bitrateindex};
  const bool saved = savecommand->Execute(ctx, remembered);
  config.recentout = remembered.Folder;
  config.bitrateindex = remembered.BitrateIndex;
  saving = false;
  if (saved) {
    const QString file = savecommand->Dialog().FileName;
    ShowStatusNote("Saved " + QFileInfo(file).fileName(), "Show in folder", [this, file] {
      // The folder only: a file's own address would open it in a player.
      const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
      if (OpenFolder)
        OpenFolder(folder);
      else
        QDesktopServices::openUrl(folder);
    }, 60);
  }
  // closeEvent sets this when the user chose to cancel a running save, and the close is carried
  // out here, once Execute has returned.
  if (closeAfterSave) {
    closeAfterSave = false;
    close();
  }
}

QString MainWindow::SuggestedSaveName() const {
  if (!reader || reader->FileName.isEmpty()) return {};
  // Pitch and timbre positions are in tenths, so a position of 25 is passed as 2.5 semitones.
  return SaveNameFor(reader->FileName, ComputeTempoPercent(), PitchBar->Position() / 10,
                     TimbreBar->Position() / 10);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Closing is held back only while a save job exists. Answering No keeps the window open and the
  // save running.
  if (saving && savecommand && savecommand->CurrentJob()) {
    // Closing would lose the file being written: the user decides.
    e->ignore();
    if (ShowMessage(MessageIcon::Question, "A file is being saved. Cancel the save and close Corvella?",
                    QString(), MessageButtons::YesNo) == MessageResult::Yes) {
      closeAfterSave = true;
      CancelSave();
    }
    return;
  }
  QWidget::closeEvent(e);
}

void MainWindow::CancelSave() {
  if (savecommand)
    if (ExportJob* job = savecommand->CurrentJob()) job->Cancel();
}

void MainWindow::SettingsButtonClick() {
  ApplySettings(settingsform->exec() == QDialog::Accepted);
}

void MainWindow::ApplySettings(bool accepted) {
  // On cancel, only the all-devices tick needs undoing; the other settings are read only on
  // accept.
  if (!accepted) {
    // The list goes back to what the stored choice shows.
    settingsform->ShowAllDevices->setChecked(config.pcardall);
    return;
  }
  config.updates = settingsform->CheckUpdates->isChecked();
  config.pcardall = settingsform->ShowAllDevices->isChecked();
  config.songmemory = settingsform->RememberSongs->isChecked();
  // The transport is moved to the chosen device only when Choose returns true. Success clears the
  // status note, and failure shows the no-output note and the transport's reason.
  if (devices->Choose(settingsform->PCardBox->currentIndex())) {
    if (transport->SetDevice(devices->ChosenId())) {
      ShowStatusNote(QString());
    } else {
      ShowStatusNote(kNoSoundOutput);
      ShowMessage(MessageIcon::Warning, transport->Failure());
    }
  }
}

void MainWindow::AboutButtonClick() {
  if (!AboutWindow) return;
  AboutWindow->show();
  AboutWindow->raise();
  AboutWindow->activateWindow();
}

float MainWindow::ComputeTempoPercent() const { return TempoPercentAt(tempobar->Position()); }

ChainSettings MainWindow::ChainNow() const {
  ChainSettings c;
  // The tempo slider counts hundredths and pitch and timbre count tenths: a tempo position of 250
  // gives 2.5 and a pitch position of -35 gives -3.5.
  c.tempoSemitones = float(tempobar->Position() / 100);
  c.tempoPercent = ComputeTempoPercent();
  c.pitchSemitones = float(PitchBar->Position() / 10);
  c.timbreSemitones = float(TimbreBar->Position() / 10);
  c.focus = focus->Settings();
  return c;
}

void MainWindow::TempoBarPositionChanged() {
  // Each slider handler updates its read-out and sends the new value to the live chain, when there
  // is one.
  const double p = tempobar->Position();
  const float percent = ComputeTempoPercent();
  SetLabelText(TempoLabel, TempoText(percent));
  if (playback) playback->SetTempo(float(p / 100), percent);
  targets->showbpm();
  // The speed trainer is told of every tempo move, including the ones made in code.
  if (practice) practice->Trainer().TempoMoved();
}

void MainWindow::PitchBarPositionChanged() {
  const double q = PitchBar->Position();
  SetLabelText(ScaleLabel, SemitoneText(q));
  if (playback) playback->SetPitch(float(q / 10));
  // The target read-out is refreshed for pitch only when a valid key was measured.
  if (targets->songKey.Valid()) targets->showbpm();
}

void MainWindow::TimbreBarPositionChanged() {
  const double q = TimbreBar->Position();
  SetLabelText(TimbreLabel, SemitoneText(q));
  if (playback) playback->SetTimbre(float(q / 10));
}

void MainWindow::buttonPlayClick() {
  // While playing, the chain belongs to the player's refill thread; the
  // restart stops playback first, and the stop resets the chain.
  if (playback && !view->Playing()) playback->Flush();
  view->StartPlayback();
  showtransport();
}

void MainWindow::buttonPauseClick() {
  view->PausePlayback();
  showtransport();
}

void MainWindow::buttonStopClick() {
  view->StopPlayback();
  // The stop also flushes the chain, so the next PLAY starts without leftover audio.
  FlushAll();
  // The cursor is where the next PLAY starts: the read-out shows its time.
  SetLabelText(TimeLabel, FormatPlayTimeTenths(view->FramesToMs(view->CursorPos)));
  showtransport();
}

void MainWindow::SetLoop(bool on) {
  if (transport) transport->SetLoop(on);
  // Signals are blocked so that setChecked does not fire toggled and call SetLoop again. The
  // earlier block state is restored afterwards.
  const bool blocked = LoopButton->blockSignals(true);
  LoopButton->setChecked(on);
  LoopButton->blockSignals(blocked);
  LoopButton->SetLit(on);
  if (memory) memory->SongStateChanged();
}

void MainWindow::showtransport() {
  // The view counts a pause as playing, so PLAY is lit when playing and not paused, and PAUSE is
  // lit only when paused.
  const bool paused = transport && transport->Paused();
  PlayButton->SetLit(view->Playing() && !paused);
  PauseButton->SetLit(view->Playing() && paused);
}

void MainWindow::onCursor(int64_t, int64_t positions) {
  SetLabelText(TimeLabel, FormatPlayTimeTenths(positions));
}

void MainWindow::showsonginfo(bool selected, int64_t startMs, int64_t endMs) {
  // The song's length in milliseconds, rounded: 441000 frames at 44100 Hz give 10000. It is -1
  // when no song is ready.
  const bool known = fileReady && reader && reader->SampleRate > 0;
  status->ShowSongInfo(
      known ? std::llround(double(reader->FrameCount) / reader->SampleRate * 1000.0) : -1, selected,
      startMs, endMs);
}

void MainWindow::playprocess(bool action) {
  // When the view reports that play stopped, the chain is flushed.
  if (!action) FlushAll();
  showtransport();
}

void MainWindow::FormShow() {
  // Running the three handlers makes the read-outs and the chain match the sliders' positions.
  TempoBarPositionChanged();
  PitchBarPositionChanged();
  TimbreBarPositionChanged();
}

void MainWindow::CreateSongMemory() {
  // The practice controller gets the view, the song's facts, and ways to loop, play, report,
  // restart and set the tempo. Its selection callback dereferences memory, which is only created
  // below.
  practice = new PracticeController(
      *this, {*view, [this] { return fileReady; },
              [this] { return fileReady && reader ? int64_t(reader->FrameCount) : int64_t(0); },
              [this] { return reader ? int(reader->SampleRate) : 0; },
              [this] { return targets->SongBpm(); },
              [this](int64_t& start, int64_t& end) {
                const SongState s = memory->CurrentSongState();
                start = s.selStart;
                end = s.selEnd;
                return s.selected;
              },
              [this](bool on) { SetLoop(on); }, [this] { buttonPlayClick(); },
              [this](const QString& text) { ShowStatusNote(text, {}, {}, 8); },
              [this] {
                if (memory) memory->SongStateChanged();
              },
              [this] { return reader ? reader->FileName : QString(); },
              [this](double p) { tempobar->SetPosition(std::clamp(TempoPositionFor(p), tempobar->Minimum(), tempobar->Maximum())); },
              [this] { return view->Playing(); }, [this] { return transport && transport->Loop(); },
              [this](bool on) { transport->SetClick(on); }, [this](bool on) { transport->SetCountIn(on); }});
  // The transport asks the beat grid for its click plan at the song's sample rate, or at 0 without
  // a reader.
  transport->ClickPlanNow = [this] { return practice->Grid().ClickPlanAt(reader ? int(reader->SampleRate) : 0); };
  songMemory = std::make_unique<SongMemory>();
  memory = new SongMemoryController(
      *this, {*tempobar, *PitchBar, *TimbreBar, *view, *targets, *status, songMemory,
              [this] { return config.songmemory; }, [this] { return reader->FrameCount; },
              [this] { return transport && transport->Loop(); }, [this](bool on) { SetLoop(on); },
              [this] { return practice->Marks().All(); },
              [this](std::vector<SongMarker> list) { practice->Marks().Set(std::move(list)); },
              [this] { return focus->Settings(); },
              [this](const FocusSettings& s) { focus->SetSettings(s); }});
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only a show the application caused itself runs FormShow, not one from the window system such
  // as a restore from minimised.
  if (!e->spontaneous()) FormShow();
}

void MainWindow::VolumeBarPositionChanged() {
  // Every volume move is stored in config, which FormDestroy saves.
  config.volume = DbToStoredVolume(VolumeBar->Position());
  volume->Moved();
}

}  // namespace corvella
