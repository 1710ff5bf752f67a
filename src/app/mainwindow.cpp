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
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/bpmtargetdialog.h"
#include "app/numformat.h"
#include "app/pitchtargetdialog.h"
#include "app/settings.h"
#include "app/dpiscale.h"
#include "app/targetinput.h"
#include "app/transport.h"
#include "base/settingsrecord.h"
#include "widgets/fonts.h"
#include "widgets/gpbutton.h"
#include "widgets/gppanel.h"
#include "widgets/gpslider.h"
#include "widgets/messagebox.h"
#include "widgets/panels.h"

#include "audio/decoder.h"
#include "audio/reader.h"
#include "dsp/analysispass.h"
#include "dsp/processingchain.h"
#include "playback/audiooutput.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"
#include "export/progresswindow.h"
#include "export/savecommand.h"
#include "update/versioncheck.h"

const char* const kNoBpm = "—";
const char* const kRestoredNote = "Restored your settings for this song \u2014 RESET to start fresh";
const char* const kBpmReadoutHint =
    "Measured BPM / BPM at the current tempo. Click it to count the beat at double or half speed (x2, /2)";

const char* const kOpenFilter =
    "All supported formats|*.mp3;*.mp2;*.wav;*.wma;*.flac;*.ogg;*.aiff;*.aif;*.m4a;*.mp4;*.aac;|"
    "MP3 Files|*.mp3;*.mp2|WAV Files|*.wav|WMA Files|*.wma|FLAC Files|*.flac|"
    "OGG Vorbis Files|*.ogg|AIFF Files|*.aiff;*.aif|M4A Files|*.m4a;*.mp4|AAC Files|*.aac";

void HideCompleterPopup(QFileDialog* dialog) {
  for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
    if (QCompleter* c = edit->completer(); c && c->popup()) c->popup()->hide();
}

QStringList PipeFilterToNameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    result << QString("%1 (%2)").arg(parts[i], patterns.join(' '));
  }
  return result;
}

namespace {

const QColor kFormColor(218, 218, 218);
const QColor kGrey(128, 128, 128);

void StoreTempoPercent([[maybe_unused]] float value) {
  tempopercent.store(value);
}

// "+2.5 st" for a pitch or timbre slider position in tenths of a semitone.
QString SemitoneText(double q) { return (q > 0 ? "+" : "") + F3(q / 10) + " st"; }

QString TempoText(float percent) { return (percent > 0 ? "+" : "") + F7(percent) + " %"; }

// A BPM as the read-out and the SET BPM dialog show it: whole numbers
// without decimals ("120"), halves with one ("62.5", in the user's locale).
QString BpmText(double value) {
  if (value == std::round(value)) return QString::number(std::llround(value));
  return QLocale().toString(value, 'f', 1);
}

// The reason a file could not be opened, by the decoder's error code.
QString OpenFailureReason(int code) {
  switch (code) {
    case kDecFileNotFound: return "the file was not found";
    case kDecFileUnreadable: return "there is no permission to read it";
    case kDecNotAFile: return "it is a folder, not a file";
    case kDecUnknownFormat: return "it is not an audio file";
    case kDecNoAudio: return "it holds no audio";
    case kDecUnsupportedCodec: return "its audio format is not supported";
    case kDecCodecFailed: return "its audio could not be decoded";
    case kDecOutOfMemory: return "there is not enough memory";
    case kDecWrongVersion: return "the decoding libraries do not match this program";
    default: return QString("error %1").arg(code);
  }
}

}  // namespace

TPlayerForm::TPlayerForm(const QStringList& arguments, QWidget* parent) : QWidget(parent) {
  CreateControls();
  FormCreate(arguments);
}

TPlayerForm::~TPlayerForm() { FormDestroy(); }

QLabel* TPlayerForm::MakeLabel(QWidget* parent, const QString& name, const QString& text, int x,
                               int y, const QFont& font, const QColor& color) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFont(font);
  if (color.isValid()) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
  }
  l->move(x, y);
  l->adjustSize();
  scalable.push_back(l);
  return l;
}

TGPButton* TPlayerForm::MakeButton(QWidget* parent, const QString& name, const QString& text,
                                   const QString& hint, const QRect& geometry, bool transportStyle) {
  auto* b = new TGPButton(parent);
  b->setObjectName(name);
  b->setText(text);
  if (!hint.isEmpty()) b->setToolTip(hint);
  b->setGeometry(geometry);
  if (transportStyle) b->SetTransportStyle();
  scalable.push_back(b);
  return b;
}

TGPSlider* TPlayerForm::MakeSlider(TPanel* parent, const QString& name, double range,
                                   const QString& hint) {
  auto* s = new TGPSlider(parent);
  s->setObjectName(name);
  s->SetRange(-range, range);
  s->SetStep(1);
  s->ToolTipFormat = "%.2f";
  s->setToolTip(hint);
  s->setGeometry(8, 24, parent->width() - 16, 25);
  parent->AnchorLeftRight(s);
  scalable.push_back(s);
  return s;
}

void TPlayerForm::SetLabelText(QLabel* label, const QString& text) {
  // Labels size themselves to their text; a centred one keeps its centre.
  const int centre = label->x() + label->width() / 2;
  label->setText(text);
  label->adjustSize();
  if (label->alignment() & Qt::AlignHCenter) label->move(centre - label->width() / 2, label->y());
}

void TPlayerForm::CreateControls() {
  setObjectName("PlayerForm");
  setWindowTitle("Corvella");
  setFont(UiFont(11));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kFormColor);
  setPalette(pal);
  setAutoFillBackground(true);
  setMinimumSize(680, 300);
  resize(897, 597);

  const QFont readout = DisplayFont(19);
  const QFont plain = UiFont(11);
  const QFont bold = UiFont(11, true);

  // Top row: OPEN/SAVE, the read-out panel, SETTINGS/ABOUT.
  topRow = new TGridPanel(this, {33.7, 33.4, 33.0});
  topRow->setObjectName("topRow");
  topRow->setGeometry(0, 0, 897, 60);
  fileButtons = new TPanel(topRow);
  fileButtons->setObjectName("fileButtons");
  fileButtons->resize(302, 60);
  OpenButton = MakeButton(fileButtons, "OpenButton", "OPEN", "Open the audio file", {30, 15, 97, 28}, false);
  SaveButton = MakeButton(fileButtons, "SaveButton", "SAVE", "Save the processed audio file",
                          {126, 15, 97, 28}, false);
  readoutPanel = new TGPPanel(topRow);
  readoutPanel->setObjectName("readoutPanel");
  readoutPanel->resize(265, 55);
  TimeLabel = MakeLabel(readoutPanel, "TimeLabel", "00:00:00.0", 39, 14, readout);
  TimeLabel->setToolTip("Playback time");
  timeCaption = MakeLabel(readoutPanel, "timeCaption", "time", 64, 36, plain, kGrey);
  BpmLabel = MakeLabel(readoutPanel, "BpmLabel", kNoBpm, 155, 14, readout);
  BpmLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  BpmLabel->setToolTip(kBpmReadoutHint);
  bpmCaption = MakeLabel(readoutPanel, "bpmCaption", "bpm", 176, 36, plain, kGrey);
  // Time and BPM each keep the middle of their half of the panel, so that
  // the longest texts ("25:00:00.0", "230 / 460.0") stay apart.
  const auto centreOn = [](QLabel* label, int centre) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->move(centre - label->width() / 2, label->y());
  };
  centreOn(TimeLabel, 70);
  centreOn(timeCaption, 70);
  centreOn(BpmLabel, 197);
  centreOn(bpmCaption, 197);
  PlaceReadoutCaptions();
  windowButtons = new TPanel(topRow);
  windowButtons->setObjectName("windowButtons");
  windowButtons->resize(296, 60);
  SettingsButton = MakeButton(windowButtons, "SettingsButton", "SETTINGS", "Open Settings Window",
                              {73, 15, 97, 28}, false);
  AboutButton = MakeButton(windowButtons, "AboutButton", "ABOUT", "About Corvella", {169, 15, 97, 28}, false);
  windowButtons->AnchorRight(SettingsButton);
  windowButtons->AnchorRight(AboutButton);
  topRow->SetCell(0, fileButtons, true);
  topRow->SetCell(1, readoutPanel, false);
  topRow->SetCell(2, windowButtons, true);

  // The waveform area; the view is placed in it at start-up.
  wavePanel = new TPanel(this, QColor(65, 108, 153));
  wavePanel->setObjectName("wavePanel");
  Scroll = new QScrollBar(Qt::Horizontal, this);
  Scroll->setObjectName("Scroll");
  Scroll->setRange(0, 100);
  Scroll->setFixedHeight(20);
  Scroll->hide();

  // Slider row.
  sliderRow = new TGridPanel(this, {33.8, 33.3, 32.9});
  sliderRow->setObjectName("sliderRow");
  sliderRow->setGeometry(0, 0, 897, 56);
  struct TSliderCell {
    TPanel** panel;
    const char* panelName;
    QLabel** title;
    const char* titleName;
    const char* titleText;
    QLabel** readout;
    const char* readoutName;
    const char* readoutText;
    TGPSlider** slider;
    const char* sliderName;
    double range;
    const char* hint;
    int width;
  };
  const TSliderCell cells[] = {
      {&tempoPanel, "tempoPanel", &tempoTitle, "tempoTitle", "Tempo", &TempoLabel, "TempoLabel", "0%", &tempobar,
       "tempobar", 1200, "Tempo change in percents", 303},
      {&timbrePanel, "timbrePanel", &timbreTitle, "timbreTitle", "Timbre", &TimbreLabel, "TimbreLabel", "0 st", &TimbreBar,
       "TimbreBar", 120, "Timbre change in semitones", 299},
      {&pitchPanel, "pitchPanel", &pitchTitle, "pitchTitle", "Pitch", &ScaleLabel, "ScaleLabel", "0 st", &PitchBar,
       "PitchBar", 120, "Pitch change in semitones", 295},
  };
  int column = 0;
  for (const TSliderCell& c : cells) {
    auto* panel = new TPanel(sliderRow);
    panel->setObjectName(c.panelName);
    panel->resize(c.width, 56);
    *c.panel = panel;
    *c.title = MakeLabel(panel, c.titleName, c.titleText, 16, 5, bold);
    *c.readout = MakeLabel(panel, c.readoutName, c.readoutText, 72, 5, plain);
    *c.slider = MakeSlider(panel, c.sliderName, c.range, c.hint);
    sliderRow->SetCell(column++, panel, true);
  }
  tempobar->ToolTipText = [](double p) { return TempoText(TempoPercentAt(p)); };
  // The tempo's keys step by whole percents (1, and 10 a page) like Q and W,
  // not by hundredths of a semitone.
  tempobar->StepTo = [](double p, int steps) { return TempoStepPosition(p, steps); };
  PitchBar->ToolTipText = SemitoneText;
  TimbreBar->ToolTipText = SemitoneText;
  tempobar->OnPositionChanged = [this](TGPSlider*, double) { TempoBarPositionChanged(); };
  PitchBar->OnPositionChanged = [this](TGPSlider*, double) { PitchBarPositionChanged(); };
  TimbreBar->OnPositionChanged = [this](TGPSlider*, double) { TimbreBarPositionChanged(); };

  // Target buttons and transport.
  transportRow = new TGridPanel(this, {34.0, 33.4, 32.6});
  transportRow->setObjectName("transportRow");
  transportRow->setGeometry(0, 0, 897, 58);
  BPMTargetButton = MakeButton(transportRow, "BPMTargetButton", "SET BPM",
                               "Set a target tempo in BPM: the tempo slider moves to reach it",
                               {0, 0, 111, 28}, false);
  transportPanel = new TPanel(transportRow);
  transportPanel->setObjectName("transportPanel");
  transportPanel->resize(300, 58);
  PlayButton = MakeButton(transportPanel, "PlayButton", "PLAY", "Play", {6, 15, 72, 28}, true);
  PauseButton = MakeButton(transportPanel, "PauseButton", "PAUSE", "Pause", {77, 15, 72, 28}, true);
  StopButton = MakeButton(transportPanel, "StopButton", "STOP", "Stop", {148, 15, 72, 28}, true);
  LoopButton = MakeButton(transportPanel, "LoopButton", "LOOP",
                          "Loop the selection, or the whole song without one (L)", {219, 15, 72, 28}, true);
  LoopButton->setCheckable(true);
  volumePanel = new TPanel(transportRow);
  volumePanel->setObjectName("volumePanel");
  volumePanel->resize(292, 58);
  PitchTargetButton = MakeButton(volumePanel, "PitchTargetButton", "SET PITCH",
                                 "Shift the pitch by semitones, or to a key such as F#m",
                                 {292 - 111 - 12, 15, 111, 28}, false);
  volumePanel->AnchorRight(PitchTargetButton);
  CreateVolumeControl();
  transportRow->SetCell(0, BPMTargetButton, false);
  transportRow->SetCell(1, transportPanel, true);
  transportRow->SetCell(2, volumePanel, true);

  bottomStrip = new TPanel(this, QColor(255, 255, 255));
  bottomStrip->setObjectName("bottomStrip");
  statusNote = new QLabel(bottomStrip);
  statusNote->setObjectName("statusNote");
  statusNote->setFont(UiFont(11));
  statusNote->setTextFormat(Qt::PlainText);
  // The note gives way to the song's figures: it is shortened with "…"
  // (whole in its tooltip) when the strip is too narrow for both.
  statusNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusNote->installEventFilter(this);
  statusAction = new QLabel(bottomStrip);
  statusAction->setObjectName("statusAction");
  statusAction->setFont(UiFont(11));
  statusAction->setTextFormat(Qt::RichText);
  statusAction->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  statusAction->hide();
  connect(statusAction, &QLabel::linkActivated, this, [this] {
    if (statusActionRun) statusActionRun();
  });
  songInfo = new QLabel(bottomStrip);
  songInfo->setObjectName("songInfo");
  songInfo->setFont(UiFont(11));
  auto* strip = new QHBoxLayout(bottomStrip);
  strip->setContentsMargins(8, 0, 8, 0);
  strip->setSpacing(12);
  strip->addWidget(statusNote, 1);
  strip->addWidget(statusAction);
  strip->addWidget(songInfo);
  statusTimer = new QTimer(this);
  statusTimer->setSingleShot(true);
  connect(statusTimer, &QTimer::timeout, this, [this] { ShowStatusNote(lastingNote); });
  bottomStrip->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  topRow->setFixedHeight(60);
  sliderRow->setFixedHeight(56);
  transportRow->setFixedHeight(58);
  bottomStrip->setFixedHeight(24);
  layout->addWidget(topRow);
  layout->addWidget(wavePanel, 1);
  layout->addWidget(Scroll);
  layout->addWidget(sliderRow);
  layout->addWidget(transportRow);
  layout->addWidget(bottomStrip);

  OpenDialog = new QFileDialog(this);
  OpenDialog->setObjectName("OpenDialog");
  OpenDialog->setFileMode(QFileDialog::ExistingFile);
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog->setNameFilters(PipeFilterToNameFilters(kOpenFilter));
  OpenDialog->setSizeGripEnabled(true);
  // The program's own chooser, like the save dialog's, so that its name
  // field behaves the same everywhere.
  OpenDialog->setOption(QFileDialog::DontUseNativeDialog, true);
  connect(OpenDialog, &QDialog::finished, this, [this] { HideCompleterPopup(OpenDialog); });

  ResetButton = MakeButton(pitchPanel, "ResetButton", "RESET",
                           "Tempo, pitch and timbre to 0, no selection, no loop, the whole song shown;\n"
                           "forget what was remembered for this song",
                           {pitchPanel->width() - 76, 3, 64, 20}, false);
  pitchPanel->AnchorRight(ResetButton);
  connect(ResetButton, &QAbstractButton::clicked, this, [this] { ResetSong(); });

  enablebuttons(false);
  savecommand = std::make_unique<TSaveCommand>(this);

  connect(OpenButton, &QAbstractButton::clicked, this, [this] { OpenButtonClick(); });
  connect(SaveButton, &QAbstractButton::clicked, this, [this] { SaveButtonClick(); });
  connect(SettingsButton, &QAbstractButton::clicked, this, [this] { SettingsButtonClick(); });
  connect(AboutButton, &QAbstractButton::clicked, this, [this] { AboutButtonClick(); });
  connect(BPMTargetButton, &QAbstractButton::clicked, this, [this] { BPMTargetButtonClick(); });
  connect(PitchTargetButton, &QAbstractButton::clicked, this, [this] { PitchTargetButtonClick(); });
  connect(PlayButton, &QAbstractButton::clicked, this, [this] { buttonPlayClick(); });
  connect(PauseButton, &QAbstractButton::clicked, this, [this] { buttonPauseClick(); });
  connect(StopButton, &QAbstractButton::clicked, this, [this] { buttonStopClick(); });

  // Double-clicking a slider, its title or its read-out returns it to 0.
  for (QWidget* w : std::initializer_list<QWidget*>{tempobar, tempoTitle, TempoLabel, PitchBar, pitchTitle,
                                                  ScaleLabel, TimbreBar, timbreTitle, TimbreLabel})
    w->installEventFilter(this);
  // The BPM read-out offers the tempo at double or half speed.
  BpmLabel->installEventFilter(this);
  bpmMenu = new QMenu(this);
  bpmMenu->setObjectName("bpmMenu");
  bpmDoubleAction = bpmMenu->addAction("x2");
  bpmHalveAction = bpmMenu->addAction("/2");
  bpmMeasuredAction = bpmMenu->addAction("As measured");
  connect(bpmDoubleAction, &QAction::triggered, this, [this] { SetBpmOctave(bpmOctave + 1); });
  connect(bpmHalveAction, &QAction::triggered, this, [this] { SetBpmOctave(bpmOctave - 1); });
  connect(bpmMeasuredAction, &QAction::triggered, this, [this] { SetBpmOctave(0); });
  CreateShortcuts();
  connect(LoopButton, &QAbstractButton::toggled, this, [this](bool on) { SetLoop(on); });
}

void TPlayerForm::FormCreate(const QStringList& arguments) {
  setAcceptDrops(true);

  checker = std::make_unique<TVersionCheck>(this);
  ConfigureVersionCheck(*checker, ReadUpdateAddresses());

  // Float faults must give infinities and NaNs for the window's whole life:
  // the sliders rely on ignoring such values. glibc starts with every
  // exception masked; the environment is saved, held masked and restored at
  // the end whatever a library changed meanwhile.
  std::fegetenv(&savedFloatEnvironment);
  fenv_t held;
  std::feholdexcept(&held);
  fedisableexcept(FE_ALL_EXCEPT);

  config = LoadConfig();
  if (QDir(config.recent).exists()) OpenDialog->setDirectory(config.recent);
  if (config.bitrateindex < 1 || config.bitrateindex > 8) config.bitrateindex = 3;

  skinengine(DpiFactor(RemainingDpi(screen())));
  setMinimumSize(LayoutMinimumWidth(), 300);

  dsdevices = std::make_unique<TOutputDevices>();
  dsdevices->Enumerate(config.pcardall, config.pcardname);
  // The device is found by its identifier first, so that a device added or
  // removed since the last run does not shift the choice to another one.
  for (int i = 0; !config.pcardname.isEmpty() && i < dsdevices->Count(); ++i)
    if (dsdevices->GetItem(i).Id == config.pcardname) config.pcard = i;
  if (config.pcard < 0 || config.pcard >= dsdevices->Count()) config.pcard = 0;
  if (dsdevices->Count() > 0) config.pcardname = dsdevices->GetItem(config.pcard).Id;

  reader = std::make_unique<TBufferedReader>();

  view = new TWaveView(this);
  view->setParent(wavePanel);
  view->Reader = reader.get();
  view->ScrollBar = Scroll;
  auto* viewLayout = new QVBoxLayout(wavePanel);
  viewLayout->setContentsMargins(0, 0, 0, 0);
  viewLayout->addWidget(view);
  transport = std::make_unique<TTransport>(*view);
  // A device that goes away, and comes back, is said in the status strip.
  transport->OnStatusNote = [this](const QString& text) { ShowStatusNote(text); };
  view->OnCursor = [this](TWaveView*, int64_t position, int64_t positions) { onCursor(position, positions); };
  view->OnPlayStatus = [this](bool action) { playprocess(action); };
  view->OnSelect = [this](TWaveView*, int64_t, int64_t, int64_t startMs, int64_t endMs, bool selected) {
    showsonginfo(selected, startMs, endMs);
  };
  view->Repaint();
  view->setEnabled(true);
  view->setVisible(true);
  view->setFocusPolicy(Qt::StrongFocus);
  // Without a sound output the window still opens; the status strip says
  // where to fix it, and PLAY says it again.
  if (!transport->SetDevice(dsdevices->GetItem(config.pcard).Id))
    ShowStatusNote(kNoSoundOutput);
  // The stored volume, clamped to the control's range.
  config.volume = std::clamp(config.volume, kVolumeStoredMin, kVolumeStoredMax);
  VolumeBar->SetPosition(StoredVolumeToDb(config.volume));
  ApplyVolume();

  settingsform = std::make_unique<TSettingsForm>(this, DeviceDescriptions());
  settingsform->SetUpdateCheckAvailable(!checker->ServiceURL.trimmed().isEmpty());
  connect(settingsform->ShowAllDevices, &QCheckBox::toggled, this, [this](bool all) { RefillDevices(all); });

  tensiondsp = std::make_unique<TensionDSP>(44100, 1);
  BindChain();
  CreateSongMemory();
  // Problems with the user's stores, said once each in the status strip.
  new TNoticeDisplay(
      this, [this] { return StatusNoteText(); }, [this](const QString& t) { ShowStatusNote(t); });

  StartupUpdateCheck(*checker, config.updates);

  if (!arguments.isEmpty()) {
    if (openfile(arguments.first())) BPMButtonClick();
  }
}

void TPlayerForm::FormDestroy() {
  if (destroyed) return;
  destroyed = true;
  RememberSong();
  SaveConfig(config);
  songMemory.reset();  // writes what is unwritten, waiting a bounded time
  StopAnalysis();
  transport.reset();
  delete view;
  view = nullptr;
  reader.reset();
  tensiondsp.reset();
  dsdevices.reset();
  std::fesetenv(&savedFloatEnvironment);
  savecommand.reset();
  settingsform.reset();
  checker.reset();
}

void TPlayerForm::AttachWindows(QWidget* aboutForm, TBPMTargetForm* bpmTargetForm,
                                TPitchTargetForm* pitchTargetForm, QWidget* progressForm) {
  AboutForm = aboutForm;
  BPMTargetForm = bpmTargetForm;
  PitchTargetForm = pitchTargetForm;
  ProgressForm = progressForm;
}

void TPlayerForm::RefillDevices(bool showAll) {
  if (!dsdevices || !settingsform) return;
  // The entry chosen in the box stays chosen, and the stored device stays
  // listed, whichever names are shown.
  const int chosen = settingsform->PCardBox->currentIndex();
  const QString id = chosen >= 0 && chosen < dsdevices->Count() ? dsdevices->GetItem(chosen).Id : QString();
  dsdevices->Enumerate(showAll, id.isEmpty() ? config.pcardname : id);
  settingsform->PCardBox->clear();
  settingsform->PCardBox->addItems(DeviceDescriptions());
  settingsform->PCardBox->setCurrentIndex(std::max(0, dsdevices->IndexOf(id)));
}

QStringList TPlayerForm::DeviceDescriptions() const {
  QStringList list;
  if (dsdevices)
    for (int i = 0; i < dsdevices->Count(); ++i) list << dsdevices->GetItem(i).Name;
  return list;
}

void TPlayerForm::skinengine(float factor) {
  const auto scale = [factor](int v) { return int(RoundHalfEven(double(v) * double(factor))); };
  for (QWidget* w : scalable) {
    const QRect g = w->geometry();
    w->setGeometry(scale(g.x()), scale(g.y()), scale(g.width()), scale(g.height()));
    if (auto* label = qobject_cast<QLabel*>(w)) {
      QFont f = label->font();
      f.setPixelSize(std::max(1, scale(f.pixelSize())));
      label->setFont(f);
      const bool centred = label->alignment() & Qt::AlignHCenter;
      const int centre = label->x() + label->width() / 2;
      label->adjustSize();
      if (centred) label->move(centre - label->width() / 2, label->y());
    }
  }
  PlaceReadoutCaptions();
  topRow->Arrange();
  transportRow->Arrange();
}

void TPlayerForm::PlaceReadoutCaptions() {
  // A font with a taller line than the design's pushes the captions down
  // under their read-outs, within the panel.
  for (auto [label, caption] : {std::pair{TimeLabel, timeCaption}, std::pair{BpmLabel, bpmCaption}}) {
    const int lowest = readoutPanel->height() - caption->height();
    caption->move(caption->x(), std::max(caption->y(), std::min(label->geometry().bottom() - 2, lowest)));
  }
}

void TPlayerForm::ShowStatusNote(const QString& text, const QString& actionText,
                                 std::function<void()> action, int seconds) {
  statusTimer->stop();
  if (seconds > 0)
    statusTimer->start(seconds * 1000);
  else
    lastingNote = text;
  statusNoteText = text;
  statusNote->setToolTip(text);
  FitStatusNote();
  statusActionRun = action;
  statusAction->setText(actionText.isEmpty() || !action
                            ? QString()
                            : QString("<a href=\"action\">%1</a>").arg(actionText.toHtmlEscaped()));
  statusAction->setVisible(!statusAction->text().isEmpty());
  // The strip is there only when it has something to say.
  bottomStrip->setVisible(!text.isEmpty() || !songInfo->text().isEmpty());
}

void TPlayerForm::FitStatusNote() {
  // Shortened only once the strip has been laid out and shown.
  const int room = statusNote->width();
  statusNote->setText(room > 0 && statusNote->isVisible()
                          ? statusNote->fontMetrics().elidedText(statusNoteText, Qt::ElideRight, room)
                          : statusNoteText);
}

int TPlayerForm::LayoutMinimumWidth() const {
  // The narrowest window whose grid cells still hold their controls: the
  // read-out panel in its cell, the transport buttons with their margin,
  // SAVE beside OPEN and SETTINGS beside ABOUT.
  const auto needed = [](int content, double share) { return int(std::ceil(content * 100.0 / share)); };
  const std::vector<double>& top = topRow->Shares();
  const std::vector<double>& bottom = transportRow->Shares();
  int width = 680;
  width = std::max(width, needed(readoutPanel->width() + 4, top[1]));
  width = std::max(width, needed(SaveButton->geometry().right() + 4, top[0]));
  width = std::max(width, needed(windowButtons->width() - SettingsButton->x() + 4, top[2]));
  width = std::max(width, needed(LoopButton->geometry().right() + PlayButton->x(), bottom[1]));
  width = std::max(width, needed(BPMTargetButton->width() + 8, bottom[0]));
  // The volume control and SET PITCH side by side with their margins.
  width = std::max(width, needed(VolumeBar->geometry().right() + 12 + PitchTargetButton->width() + 12,
                                 bottom[2]));
  return width;
}

void TPlayerForm::enablebuttons(bool enabled) {
  fileReady = enabled;
  if (!enabled && songInfo && view) showsonginfo(false, 0, 0);
  BPMTargetButton->setEnabled(enabled && bpm != 0);
  // SET PITCH, like SET BPM, acts on an open song only.
  PitchTargetButton->setEnabled(enabled);
  SaveButton->setEnabled(enabled);
  if (ResetButton) ResetButton->setEnabled(enabled);
  PlayButton->setEnabled(enabled);
  PauseButton->setEnabled(enabled);
  StopButton->setEnabled(enabled);
}

void TPlayerForm::StopAnalysis() {
  analysing = false;
  if (analysisTimer) analysisTimer->stop();
  if (analysis) {
    analysis->RequestStop();
    analysis->wait();
    analysis.reset();
  }
}

int TPlayerForm::readsource(float* buffer, int count) {
  if (!reader) return 0;
  return ReadSource(reader.get(), buffer, count);
}

void TPlayerForm::callback(int32_t value) {
  if (reader) PostProcess(reader.get(), value);
}

void TPlayerForm::processblock(void* buffer, uint32_t& bytes) {
  ProcessBlock(tensiondsp.get(), reader->Channels, buffer, bytes);
}

void TPlayerForm::BindChain() {
  tensiondsp->readproc = [this](float* buffer, int count) { return readsource(buffer, count); };
  tensiondsp->SetPostProc([this](int32_t value) { callback(value); });
}

// A file that opened but cannot be played: the reason, after the file's name.
static QString PlayableRefusal(const QString& path, const TcbMP3FileReader1& reader) {
  const QString refusal = CheckPlayable(reader);
  if (refusal.isEmpty()) return refusal;
  return QString("\"%1\": %2").arg(QFileInfo(path).fileName(), refusal);
}

bool TPlayerForm::openfile(const QString& path) {
  // The file is tried on a reader of its own first: a file that cannot be
  // opened or played leaves the open song as it was, playing and editable.
  {
    TcbMP3FileReader1 trial;
    trial.Open(path);
    QString refusal = trial.Opened ? PlayableRefusal(path, trial) : OpenFailureMessage(path, trial.LastError);
    if (!refusal.isEmpty()) {
      ShowMessage(TMsgIcon::Warning, refusal);
      return false;
    }
  }
  RememberSong();
  songId.clear();
  enablebuttons(false);
  // Nothing may read the reader while it is reopened: playback is stopped
  // and a running analysis pass is stopped and awaited first.
  view->StopPlayback();
  StopAnalysis();
  reader->Open(path);
  // The file was playable a moment ago; it may have changed since.
  QString refusal = reader->Opened ? PlayableRefusal(path, *reader) : OpenFailureMessage(path, reader->LastError);
  if (!refusal.isEmpty()) {
    setWindowTitle("Corvella");
    ShowMessage(TMsgIcon::Warning, refusal);
    return false;
  }
  const QFileInfo info(path);
  config.recent = QDir::toNativeSeparators(info.absolutePath()) + QDir::separator();
  bpm = 0;
  bpmOctave = 0;
  songKey = {};
  showbpm();
  try {
    tensiondsp.reset();
    tensiondsp = std::make_unique<TensionDSP>(reader->SampleRate, reader->Channels);
    BindChain();
    reader->OnProcessBlock = [this](void* buffer, uint32_t& bytes) { processblock(buffer, bytes); };
  } catch (...) {
    ShowMessage(TMsgIcon::Error, "Filters Initialization Failed.");
    return false;
  }
  setWindowTitle(info.fileName() + " - Corvella");
  // A new song starts with its cursor at the start, and the read-out says so.
  view->SetCursorPos(0);
  SetLabelText(TimeLabel, FormatPlayTimeTenths(0));
  enablebuttons(true);
  showsonginfo(false, 0, 0);
  tempobar->SetPosition(0);
  PitchBar->SetPosition(0);
  TimbreBar->SetPosition(0);
  RecallSong(path);
  return true;
}

void TPlayerForm::BPMButtonClick() {
  StopAnalysis();
  view->StopPlayback();
  reader->Seek(0);
  FlushAll();
  analysis = std::make_unique<TBPM>(reader.get(), [this](float result) { PublishResult(result); });
  analysis->start();
  // The read-out says how far the pass is while SET BPM waits for it.
  analysing = true;
  if (!analysisTimer) {
    analysisTimer = new QTimer(this);
    analysisTimer->setInterval(250);
    connect(analysisTimer, &QTimer::timeout, this, [this] { showbpm(); });
  }
  analysisTimer->start();
  showbpm();
}

void TPlayerForm::PublishResult(float result) {
  analysing = false;
  if (analysisTimer) analysisTimer->stop();
  // A pass that saw no audio may report a value that is not a number.
  bpm = std::isfinite(result) ? int32_t(RoundHalfEven(double(result))) : 0;
  bpmOctave = 0;
  songKey = analysis ? analysis->key : TMusicKey{};
  showbpm();
  view->InvalidateCache();
  view->ShowWholeFile();
  RestoreAfterAnalysis();
}

void TPlayerForm::FlushAll() {
  if (tensiondsp) tensiondsp->Flush();
  if (reader) reader->Flush();
}

void TPlayerForm::DropFiles(const QStringList& paths) {
  const QString first = paths.isEmpty() ? QString() : paths.first();
  if (openfile(first)) BPMButtonClick();
}

void TPlayerForm::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TPlayerForm::dropEvent(QDropEvent* e) {
  QStringList paths;
  for (const QUrl& url : e->mimeData()->urls()) paths << url.toLocalFile();
  e->acceptProposedAction();
  DropFiles(paths);
}

void TPlayerForm::OpenButtonClick() {
  if (QDir(config.recent).exists()) OpenDialog->setDirectory(config.recent);
  // The previous file's name is offered selected, so that typing replaces it.
  if (!reader->FileName.isEmpty()) OpenDialog->selectFile(QFileInfo(reader->FileName).fileName());
  QTimer::singleShot(0, OpenDialog, [this] {
    if (auto* edit = OpenDialog->findChild<QLineEdit*>("fileNameEdit")) edit->selectAll();
  });
  if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
  SetLabelText(TimeLabel, "00:00:00.0");
  if (openfile(OpenDialog->selectedFiles().first())) BPMButtonClick();
  view->setFocus();
}

void TPlayerForm::SaveButtonClick() {
  TSaveContext ctx;
  ctx.Reader = reader.get();
  ctx.StopPlayback = [this] { view->StopPlayback(); };
  ctx.CursorToStart = [this] { view->CursorPos = 0; };
  ctx.FlushAll = [this] { FlushAll(); };
  ctx.Processor = [] { return tensiondsp.get(); };
  ctx.Progress = dynamic_cast<TProgressForm*>(ProgressForm);
  ctx.Parent = this;
  ctx.MeasuredKey = QString::fromStdString(KeyName(songKey));
  ctx.SongBpm = SongBpm();
  ctx.SongBpmChosen = bpmOctave != 0;
  ctx.SuggestedName = SuggestedSaveName();
  saving = true;
  const bool saved = savecommand->Execute(ctx);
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
  if (closeAfterSave) {
    closeAfterSave = false;
    close();
  }
}

QString TPlayerForm::SuggestedSaveName() const {
  if (!reader || reader->FileName.isEmpty()) return {};
  const QLocale c = QLocale::c();
  // "+10", "-2.5": whole numbers without decimals, else one.
  const auto figure = [&c](double v) {
    const double r = std::round(v * 10) / 10;
    const QString text = r == std::round(r) ? QString::number(std::llround(r)) : c.toString(r, 'f', 1);
    return (r > 0 ? "+" : "") + text;
  };
  QStringList parts;
  const double tempo = std::round(double(ComputeTempoPercent()) * 10) / 10;
  if (tempo != 0) parts << "tempo " + figure(tempo) + " %";
  if (PitchBar->Position() != 0) parts << "pitch " + figure(PitchBar->Position() / 10);
  if (TimbreBar->Position() != 0) parts << "timbre " + figure(TimbreBar->Position() / 10);
  if (parts.isEmpty()) parts << "copy";
  return QFileInfo(reader->FileName).completeBaseName() + " (" + parts.join(", ") + ")";
}

void TPlayerForm::closeEvent(QCloseEvent* e) {
  if (saving && savecommand && savecommand->CurrentJob()) {
    // Closing would lose the file being written: the user decides.
    e->ignore();
    if (ShowMessage(TMsgIcon::Question, "A file is being saved. Cancel the save and close Corvella?",
                    QString(), TMsgButtons::YesNo) == TMsgResult::Yes) {
      closeAfterSave = true;
      CancelSave();
    }
    return;
  }
  QWidget::closeEvent(e);
}

void TPlayerForm::CancelSave() {
  if (savecommand)
    if (TSaver* job = savecommand->CurrentJob()) job->Cancel();
}

void TPlayerForm::SettingsButtonClick() {
  ApplySettings(settingsform->exec() == QDialog::Accepted);
}

void TPlayerForm::ApplySettings(bool accepted) {
  if (!accepted) {
    // The list goes back to what the stored choice shows.
    settingsform->ShowAllDevices->setChecked(config.pcardall);
    return;
  }
  config.updates = settingsform->CheckUpdates->isChecked();
  config.pcardall = settingsform->ShowAllDevices->isChecked();
  config.pcard = std::max(0, settingsform->PCardBox->currentIndex());
  config.songmemory = settingsform->RememberSongs->isChecked();
  if (config.pcard < dsdevices->Count()) {
    config.pcardname = dsdevices->GetItem(config.pcard).Id;
    if (transport->SetDevice(dsdevices->GetItem(config.pcard).Id)) {
      ShowStatusNote(QString());
    } else {
      ShowStatusNote(kNoSoundOutput);
      ShowMessage(TMsgIcon::Warning, transport->Failure());
    }
  }
}

void TPlayerForm::AboutButtonClick() {
  if (!AboutForm) return;
  AboutForm->show();
  AboutForm->raise();
  AboutForm->activateWindow();
}

float TempoPercentAt(double position) {
  const float r = float(std::pow(2.0, -position / 1200.0));
  return float((1.0f / r) * 100.0f - 100.0f);
}

QString OpenFailureMessage(const QString& path, int errorCode) {
  return QString("Could not open \"%1\": %2.")
      .arg(QFileInfo(path).fileName(), OpenFailureReason(errorCode));
}

float TPlayerForm::ComputeTempoPercent() const { return TempoPercentAt(tempobar->Position()); }

void TPlayerForm::TempoBarPositionChanged() {
  const double p = tempobar->Position();
  const float percent = ComputeTempoPercent();
  StoreTempoPercent(percent);
  SetLabelText(TempoLabel, TempoText(percent));
  if (tensiondsp) tensiondsp->SetTempo(float(p / 100));
  showbpm();
}

void TPlayerForm::PitchBarPositionChanged() {
  const double q = PitchBar->Position();
  SetLabelText(ScaleLabel, SemitoneText(q));
  if (tensiondsp) tensiondsp->SetPitch(float(q / 10));
  if (songKey.Valid()) showbpm();
}

void TPlayerForm::TimbreBarPositionChanged() {
  const double q = TimbreBar->Position();
  SetLabelText(TimbreLabel, SemitoneText(q));
  if (tensiondsp) tensiondsp->SetTimbre(float(q / 10));
}

void TPlayerForm::showbpm() {
  const float percent = ComputeTempoPercent();
  StoreTempoPercent(percent);
  const double song = SongBpm();
  const float modified = float((percent + 100.0f) / 100.0f * float(song));
  SetLabelText(BpmLabel, bpm != 0 ? BpmText(song) + " / " + F7(modified) : QString(kNoBpm));
  BpmLabel->setCursor(bpm != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // The key goes under the BPM, in the caption, where a shifted key
  // ("Am → Bm") has room beside the word.
  const int read = analysing && analysis ? std::min(99, analysis->PerMille() / 10) : 0;
  SetLabelText(bpmCaption, analysing && bpm == 0
                               ? QString("analysing\u2026 %1 %").arg(read)
                           : songKey.Valid()
                               ? "bpm \u00b7 " + KeyReadout(songKey, PitchBar ? PitchBar->Position() : 0)
                               : QString("bpm"));
  BpmLabel->setToolTip(analysing && bpm == 0
                           ? QString("Measuring the tempo (%1 % of the song read); SET BPM waits for it").arg(read)
                           : kBpmReadoutHint);
  BPMTargetButton->setEnabled(fileReady && bpm != 0);
}

QString TPlayerForm::CurrentTargetBpmText() const {
  const double target = SongBpm() * (1.0 + double(ComputeTempoPercent()) / 100.0);
  return BpmText(std::round(target * 10.0) / 10.0);
}

void TPlayerForm::BPMTargetButtonClick() {
  if (!BPMTargetForm || bpm == 0) return;
  // The dialog starts at the tempo heard now; OK on that text changes nothing.
  const QString current = CurrentTargetBpmText();
  BPMTargetForm->bpmEdit->setText(current);
  BPMTargetForm->Check = [this](const QString& text) { return CheckBpmTarget(text); };
  const bool accepted = BPMTargetForm->exec() == QDialog::Accepted;
  BPMTargetForm->Check = nullptr;
  if (!accepted || BPMTargetForm->bpmEdit->text().trimmed() == current) return;
  ApplyBPMTarget(BPMTargetForm->bpmEdit->text());
}

TTargetCheck TPlayerForm::CheckBpmTarget(const QString& text) const {
  if (bpm == 0) return {false, "The song's tempo has not been measured yet."};
  double value = 0;
  QString reason;
  if (!ParseTargetNumber(text, value, reason)) return {false, reason};
  const double song = SongBpm();
  // A target of 0 or below, or one beyond half or twice the song's tempo,
  // gives an infinite, NaN or out-of-range position.
  const float target = float(value);
  const float octaves = float(std::log2(double(target) / song));
  const double position = double(octaves) * 12 * 100;
  if (!(std::fabs(position) <= tempobar->Maximum())) {
    const QLocale locale;
    return {false, QString("Choose a target between %1 and %2 BPM.")
                       .arg(locale.toString(song / 2.0, 'f', 1), locale.toString(song * 2.0, 'f', 1))};
  }
  return {true, "Tempo " + TempoText(TempoPercentAt(position))};
}

bool TPlayerForm::ApplyBPMTarget(const QString& text) {
  if (bpm == 0) return false;  // nothing measured: SET BPM is disabled then
  const TTargetCheck check = CheckBpmTarget(text);
  if (!check.ok) {
    ShowMessage(TMsgIcon::Warning, check.note);
    return false;
  }
  double value = 0;
  QString reason;
  ParseTargetNumber(text, value, reason);
  const float octaves = float(std::log2(double(float(value)) / SongBpm()));
  tempobar->SetPosition(double(octaves) * 12 * 100);
  return true;
}

void TPlayerForm::PitchTargetButtonClick() {
  if (!PitchTargetForm || !fileReady) return;
  // The dialog starts at the current pitch.
  PitchTargetForm->pitchEdit->setText(QLocale().toString(PitchBar->Position() / 10.0, 'g', 4));
  PitchTargetForm->Check = [this](const QString& text) { return CheckPitchTarget(text); };
  const bool accepted = PitchTargetForm->exec() == QDialog::Accepted;
  PitchTargetForm->Check = nullptr;
  if (!accepted) return;
  ApplyPitchTarget(PitchTargetForm->pitchEdit->text());
}

namespace {

bool LooksLikeKey(const QString& text) {
  for (QChar c : text)
    if (c.isLetter() || c == u'#' || c == QChar(0x266F) || c == QChar(0x266D)) return true;
  return false;
}

const char* const kNotAPitch =
    "'%1' is neither a pitch change nor a key. Type a change in semitones from -12 to +12 (such as "
    "-3.5) or a key (such as A, F#m or Bb).";

}  // namespace

TTargetCheck TPlayerForm::CheckPitchTarget(const QString& text) const {
  return PitchTargetFor(text).check;
}

TPlayerForm::TPitchTarget TPlayerForm::PitchTargetFor(const QString& text) const {
  const QString trimmed = text.trimmed();
  TPitchTarget t;
  if (LooksLikeKey(trimmed)) {
    const std::optional<TMusicKey> target = ParseKey(trimmed.toUtf8().toStdString());
    if (!target) {
      t.check = {false, QString(kNotAPitch).arg(text)};
      return t;
    }
    if (!songKey.Valid()) {
      t.check = {false, "The song's key is not known, so it cannot be shifted to a key. Type a change "
                        "in semitones instead."};
      return t;
    }
    // A shift keeps the mode: the tonic is what is matched.
    const int shift = NearestShift(songKey, *target).value_or(0);
    const TMusicKey heard = TransposeKey(songKey, shift);
    QString note = QString("To %1, %2").arg(QString::fromStdString(KeyName(heard)),
                                                 (shift > 0 ? "+" : "") + QString::number(shift) + " st");
    if (target->minor != songKey.minor)
      note += songKey.minor ? " (the song is in a minor key and stays minor)"
                            : " (the song is in a major key and stays major)";
    t.check = {true, note};
    t.position = shift * 10.0;
    return t;
  }
  double value = 0;
  QString reason;
  if (!ParseTargetNumber(trimmed, value, reason)) {
    t.check = {false, trimmed.isEmpty() ? QString(kNotAPitch).arg(text) : reason};
    return t;
  }
  const double position = double(float(float(value) * 10));
  if (!(std::fabs(position) <= PitchBar->Maximum())) {
    t.check = {false, "Choose a pitch change between -12 and +12 semitones."};
    return t;
  }
  QString note = "Pitch " + SemitoneText(position);
  if (songKey.Valid() && position == std::round(position / 10) * 10)
    note = QString("To %1, ").arg(QString::fromStdString(
               KeyName(TransposeKey(songKey, int(std::lround(position / 10)))))) +
           SemitoneText(position);
  t.check = {true, note};
  t.position = position;
  return t;
}

bool TPlayerForm::ApplyPitchTarget(const QString& text) {
  const TPitchTarget t = PitchTargetFor(text);
  if (!t.check.ok) {
    ShowMessage(TMsgIcon::Warning, t.check.note);
    return false;
  }
  PitchBar->SetPosition(t.position);
  return true;
}

void TPlayerForm::buttonPlayClick() {
  // While playing, the chain belongs to the player's refill thread; the
  // restart stops playback first, and the stop resets the chain.
  if (tensiondsp && !view->Playing()) tensiondsp->Flush();
  view->StartPlayback();
  showtransport();
}

void TPlayerForm::buttonPauseClick() {
  view->PausePlayback();
  showtransport();
}

void TPlayerForm::buttonStopClick() {
  view->StopPlayback();
  FlushAll();
  // The cursor is where the next PLAY starts: the read-out shows its time.
  SetLabelText(TimeLabel, FormatPlayTimeTenths(view->FramesToMs(view->CursorPos)));
  showtransport();
}

void TPlayerForm::SetLoop(bool on) {
  if (transport) transport->SetLoop(on);
  const bool blocked = LoopButton->blockSignals(true);
  LoopButton->setChecked(on);
  LoopButton->blockSignals(blocked);
  LoopButton->SetLit(on);
  SongStateChanged();
}

void TPlayerForm::showtransport() {
  const bool paused = transport && transport->Paused();
  PlayButton->SetLit(view->Playing() && !paused);
  PauseButton->SetLit(view->Playing() && paused);
}

void TPlayerForm::onCursor(int64_t, int64_t positions) {
  SetLabelText(TimeLabel, FormatPlayTimeTenths(positions));
}

void TPlayerForm::showsonginfo(bool selected, int64_t startMs, int64_t endMs) {
  QString text;
  if (fileReady && reader && reader->SampleRate > 0) {
    const int64_t lengthMs = std::llround(double(reader->FrameCount) / reader->SampleRate * 1000.0);
    text = "Length " + FormatPlayTimeTenths(lengthMs);
    if (selected) {
      // The length is that of the ends as shown (in tenths), so that the
      // three figures agree.
      const int64_t start = std::max<int64_t>(0, startMs) / 100 * 100;
      const int64_t end = std::max<int64_t>(0, endMs) / 100 * 100;
      text += "    Selection " + FormatPlayTimeTenths(start) + " – " + FormatPlayTimeTenths(end) + " (" +
              FormatPlayTimeTenths(end - start) + ")";
    }
  }
  songInfo->setText(text);
  bottomStrip->setVisible(!text.isEmpty() || !statusNoteText.isEmpty());
}

void TPlayerForm::playprocess(bool action) {
  if (!action) FlushAll();
  showtransport();
}

void TPlayerForm::FormShow() {
  TempoBarPositionChanged();
  PitchBarPositionChanged();
  TimbreBarPositionChanged();
}

void TPlayerForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!e->spontaneous()) FormShow();
}

void TPlayerForm::CreateSongMemory() {
  songMemory = std::make_unique<TSongMemory>();
  songMemory->OnLoaded(this, [this] {
    if (recallWaiting) ApplyRememberedSong();
  });
  // Changes are written a moment after the last one, so that a drag of a
  // slider writes once and a crash loses at most that moment.
  songMemoryTimer = new QTimer(this);
  songMemoryTimer->setSingleShot(true);
  songMemoryTimer->setInterval(1000);
  connect(songMemoryTimer, &QTimer::timeout, this, [this] { RememberSong(); });
  // The controls keep their own handlers; these are chained after them.
  for (TGPSlider* slider : {tempobar, PitchBar, TimbreBar}) {
    slider->OnPositionChanged = [this, previous = slider->OnPositionChanged](TGPSlider* sender, double p) {
      if (previous) previous(sender, p);
      SongStateChanged();
    };
  }
  view->OnSelect = [this, previous = view->OnSelect](TWaveView* sender, int64_t start, int64_t stop,
                                                     int64_t startMs, int64_t stopMs, bool selected) {
    if (previous) previous(sender, start, stop, startMs, stopMs, selected);
    songSelected = selected;
    songSelStart = start;
    songSelEnd = stop;
    SongStateChanged();
  };
  connect(view, &TWaveView::VisibleRangeChanged, this, [this] { SongStateChanged(); });
}

void TPlayerForm::SongStateChanged() {
  if (recallingSong || songId.isEmpty() || !config.songmemory || !songMemoryTimer) return;
  recallWaiting = false;  // what the user set now wins over a late recall
  songMemoryTimer->start();
}

TSongState TPlayerForm::CurrentSongState() const {
  TSongState s;
  s.tempo = tempobar->Position();
  s.pitch = PitchBar->Position();
  s.timbre = TimbreBar->Position();
  s.selected = songSelected;
  if (songSelected) {
    s.selStart = songSelStart;
    s.selEnd = songSelEnd;
  }
  s.loop = transport && transport->Loop();
  const TVisibleRange shown = view->VisibleRange();
  if (shown.Count > 0 && shown.Count < reader->FrameCount) {
    s.viewStart = shown.Start;
    s.viewEnd = shown.Start + shown.Count - 1;
  }
  // The BPM the user chose to count; until the pass has measured the song,
  // the one remembered for it.
  if (bpm != 0)
    s.bpm = bpmOctave != 0 ? SongBpm() : 0.0;
  else
    s.bpm = pendingBpm;
  return s;
}

void TPlayerForm::RememberSong() {
  if (songMemoryTimer) songMemoryTimer->stop();
  // A song still waiting for its recall has nothing of the user's to keep.
  if (!config.songmemory || songId.isEmpty() || !songMemory || recallWaiting) return;
  // A store that cannot be written (a full disk, a read-only home) costs
  // only the memory: the song plays and saves as before.
  songMemory->Remember(songId, CurrentSongState());
}

void TPlayerForm::RecallSong(const QString& path) {
  songId = SongContentKey(path);
  recallingSong = true;
  // A song starts with no selection, whatever the previous one had.
  view->SetSelection(false, 0, 0);
  songSelected = false;
  SetLoop(false);
  // A song starts shown whole, or as it was last shown; the view is shown
  // whole again when the analysis pass ends, and RestoreAfterAnalysis puts
  // the remembered range back then, with the BPM octave the user chose.
  view->ShowWholeFile();
  pendingView = {};
  pendingBpm = 0;
  recallingSong = false;
  // The memory reads its store in the background; a song opened before that
  // is over gets its state when it is.
  recallWaiting = config.songmemory && songMemory && !songMemory->Loaded();
  if (!recallWaiting) ApplyRememberedSong();
}

void TPlayerForm::ApplyRememberedSong() {
  const bool late = recallWaiting;
  recallWaiting = false;
  if (!config.songmemory || !songMemory || songId.isEmpty()) return;
  const std::optional<TSongState> s = songMemory->Recall(songId);
  if (!s) return;
  recallingSong = true;
  tempobar->SetPosition(std::clamp(s->tempo, tempobar->Minimum(), tempobar->Maximum()));
  PitchBar->SetPosition(std::clamp(s->pitch, PitchBar->Minimum(), PitchBar->Maximum()));
  TimbreBar->SetPosition(std::clamp(s->timbre, TimbreBar->Minimum(), TimbreBar->Maximum()));
  const int64_t frames = reader->FrameCount;
  if (s->selected && s->selStart >= 0 && s->selStart < s->selEnd && s->selEnd <= frames)
    view->SetSelection(true, s->selStart, s->selEnd);
  if (s->viewEnd >= 0 && s->viewStart >= 0 && s->viewStart <= s->viewEnd && s->viewEnd < frames) {
    pendingView = {s->viewStart, s->viewEnd - s->viewStart + 1};
    view->SetVisibleRange(pendingView.Start, pendingView.Count);
  }
  if (s->bpm > 0) pendingBpm = s->bpm;
  SetLoop(s->loop);
  recallingSong = false;
  ShowStatusNote(kRestoredNote, {}, {}, 20);
  // Recalled after the analysis pass measured the song: its range and
  // octave are put back now.
  if (late && bpm != 0) RestoreAfterAnalysis();
}

void TPlayerForm::ResetSong() {
  if (songMemoryTimer) songMemoryTimer->stop();
  recallWaiting = false;
  recallingSong = true;
  tempobar->SetPosition(0);
  PitchBar->SetPosition(0);
  TimbreBar->SetPosition(0);
  view->SetSelection(false, 0, 0);
  view->ShowWholeFile();
  pendingView = {};
  pendingBpm = 0;
  SetBpmOctave(0);
  SetLoop(false);
  recallingSong = false;
  if (songMemory && !songId.isEmpty()) songMemory->Forget(songId);
  if (statusNoteText == kRestoredNote) ShowStatusNote(lastingNote);
}

void TPlayerForm::RestoreAfterAnalysis() {
  if (pendingView.Count > 0) view->SetVisibleRange(pendingView.Start, pendingView.Count);
  pendingView = {};
  // The remembered BPM is kept as a value, so that the octave chosen is the
  // one nearest to it whatever the pass measures now.
  if (pendingBpm > 0 && bpm != 0) SetBpmOctave(int(std::lround(std::log2(pendingBpm / double(bpm)))));
  pendingBpm = 0;
}

// ---------------------------------------------------------------------------
// Volume

void TPlayerForm::CreateVolumeControl() {
  const QFont plain = UiFont(11);
  const QFont bold = UiFont(11, true);
  volumeTitle = MakeLabel(volumePanel, "volumeTitle", "Volume", 12, 5, bold);
  VolumeLabel = MakeLabel(volumePanel, "VolumeLabel", "-10 dB", 72, 5, plain);
  VolumeBar = new TGPSlider(volumePanel);
  VolumeBar->setObjectName("VolumeBar");
  VolumeBar->SetRange(StoredVolumeToDb(kVolumeStoredMin), StoredVolumeToDb(kVolumeStoredMax));
  VolumeBar->SetStep(0.5);
  VolumeBar->setToolTip("Playback volume (M mutes)");
  VolumeBar->ToolTipText = [](double db) { return QLocale().toString(db, 'f', 1) + " dB"; };
  VolumeBar->setGeometry(8, 24, 120, 25);
  VolumeBar->OnPositionChanged = [this](TGPSlider*, double) { VolumeBarPositionChanged(); };
  scalable.push_back(VolumeBar);
}

void TPlayerForm::VolumeBarPositionChanged() {
  config.volume = DbToStoredVolume(VolumeBar->Position());
  // Moving the volume is a wish to hear it.
  muted = false;
  ApplyVolume();
}

void TPlayerForm::ToggleMute() {
  muted = !muted;
  ApplyVolume();
}

void TPlayerForm::ApplyVolume() {
  const double db = VolumeBar->Position();
  if (transport) transport->SetVolume(muted ? TPlayer::kVolumeMin : int32_t(std::lround(db * 100)));
  SetLabelText(VolumeLabel,
               muted ? QString("muted")
                     : QLocale().toString(db, 'f', db == std::round(db) ? 0 : 1) + " dB");
}

// ---------------------------------------------------------------------------
// BPM octave

double TPlayerForm::SongBpm() const { return bpm == 0 ? 0.0 : std::ldexp(double(bpm), bpmOctave); }

void TPlayerForm::SetBpmOctave(int octave) {
  bpmOctave = std::clamp(octave, -2, 2);
  showbpm();
  SongStateChanged();
}

void TPlayerForm::BpmReadoutClick() {
  if (bpm == 0) return;
  const double song = SongBpm();
  bpmDoubleAction->setText("x2  (" + BpmText(song * 2) + " BPM)");
  bpmHalveAction->setText("/2  (" + BpmText(song / 2) + " BPM)");
  bpmMeasuredAction->setText("As measured  (" + BpmText(bpm) + " BPM)");
  bpmDoubleAction->setEnabled(bpmOctave < 2);
  bpmHalveAction->setEnabled(bpmOctave > -2);
  bpmMeasuredAction->setVisible(bpmOctave != 0);
  bpmMenu->exec(BpmLabel->mapToGlobal(QPoint(0, BpmLabel->height())));
}

// ---------------------------------------------------------------------------
// Keyboard

const std::vector<TKeyHelpLine>& KeyHelpLines() {
  static const std::vector<TKeyHelpLine> lines = {
      {"Space", "Play, pause, resume"},
      {"Enter", "Play the selection from its start (or from the cursor)"},
      {"Esc", "Stop"},
      {"Left / Right", "Move the cursor by one pixel"},
      {"Shift+Left / Right", "Extend the selection"},
      {"Ctrl+Left / Right", "Move the cursor by one second"},
      {"Ctrl+Shift+Left / Right", "Move the cursor by five seconds"},
      {"Home / End", "Cursor to the start / the end"},
      {"+ / -", "Zoom in / out around the cursor"},
      {"Z", "Zoom to the selection"},
      {"0", "Show the whole song"},
      {"Double-click the ruler", "Show the whole song (the selection stays)"},
      {"Wheel", "Scroll in time"},
      {"Ctrl+Wheel", "Zoom around the pointer"},
      {"L", "Loop the selection (the whole song without one)"},
      {"Q / W", "Tempo 1 % slower / faster"},
      {"Arrows, Page Up / Down on the tempo slider", "Tempo by 1 %, by 10 %"},
      {"E / R", "Pitch 0.1 semitone down / up"},
      {"Shift+E / Shift+R", "Pitch 1 semitone down / up"},
      {"D / F", "Timbre 0.1 semitone down / up"},
      {"Shift+D / Shift+F", "Timbre 1 semitone down / up"},
      {"Double-click a slider", "Reset it to 0 (also on its name or value)"},
      {"M", "Mute / unmute"},
      {"Click the BPM", "Read the tempo at double or half speed"},
      {"Ctrl+O", "Open a song"},
      {"Ctrl+S", "Save the processed song"},
      {"Ctrl+Q", "Quit"},
      {"F1", "This help"},
  };
  return lines;
}

void TPlayerForm::CreateShortcuts() {
  const auto bind = [this](const QKeySequence& keys, auto&& action) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    s->setAutoRepeat(true);
    connect(s, &QShortcut::activated, this, action);
    return s;
  };
  bind(Qt::Key_Space, [this] { PlayPauseKey(); })->setAutoRepeat(false);
  for (QKeyCombination key : {QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                              QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)})
    bind(QKeySequence(key), [this] {
      if (fileReady) buttonPlayClick();
    })->setAutoRepeat(false);
  bind(Qt::Key_Escape, [this] {
    if (fileReady) buttonStopClick();
  });
  bind(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OpenButtonClick(); })->setAutoRepeat(false);
  bind(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    if (SaveButton->isEnabled()) SaveButtonClick();
  })->setAutoRepeat(false);
  bind(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); })->setAutoRepeat(false);
  bind(Qt::Key_F1, [this] { ShowKeyHelp(); })->setAutoRepeat(false);
  bind(Qt::Key_L, [this] { SetLoop(!LoopButton->isChecked()); })->setAutoRepeat(false);
  // Ctrl+arrows reach the view from wherever the focus is (with the focus
  // on the view it takes them itself).
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right})
    for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                    Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)})
      bind(QKeySequence(QKeyCombination(m, key)), [this, key, m] {
        QKeyEvent press(QEvent::KeyPress, key, m);
        QApplication::sendEvent(view, &press);
      });
  bind(Qt::Key_Q, [this] { StepTempo(-1); });
  bind(Qt::Key_W, [this] { StepTempo(1); });
  bind(Qt::Key_E, [this] { StepPitch(-1); });
  bind(Qt::Key_R, [this] { StepPitch(1); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_E), [this] { StepPitch(-10); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_R), [this] { StepPitch(10); });
  bind(Qt::Key_D, [this] { StepTimbre(-1); });
  bind(Qt::Key_F, [this] { StepTimbre(1); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_D), [this] { StepTimbre(-10); });
  bind(QKeySequence(Qt::SHIFT | Qt::Key_F), [this] { StepTimbre(10); });
  bind(Qt::Key_M, [this] { ToggleMute(); })->setAutoRepeat(false);
}

void TPlayerForm::PlayPauseKey() {
  if (!fileReady) return;
  if (view->Playing())
    buttonPauseClick();
  else
    buttonPlayClick();
}

double TempoStepPosition(double position, int percent) {
  // From the current percentage to the next whole one in that direction,
  // then on by whole percents.
  const double now = TempoPercentAt(position);
  const double nearest = std::round(now);
  const double base = std::fabs(now - nearest) < 1e-3 ? nearest : (percent > 0 ? std::floor(now) : std::ceil(now));
  const double target = base + percent;
  return 1200.0 * std::log2(1.0 + target / 100.0);
}

void TPlayerForm::StepTempo(int percent) {
  tempobar->SetPosition(std::clamp(TempoStepPosition(tempobar->Position(), percent), tempobar->Minimum(),
                                   tempobar->Maximum()));
}

void TPlayerForm::StepPitch(int tenths) {
  PitchBar->SetPosition(std::clamp(std::round(PitchBar->Position()) + tenths, PitchBar->Minimum(),
                                   PitchBar->Maximum()));
}

void TPlayerForm::StepTimbre(int tenths) {
  TimbreBar->SetPosition(std::clamp(std::round(TimbreBar->Position()) + tenths, TimbreBar->Minimum(),
                                    TimbreBar->Maximum()));
}

void TPlayerForm::ShowKeyHelp() {
  if (!keyHelp) {
    keyHelp = new QDialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    keyHelp->setObjectName("keyHelp");
    keyHelp->setWindowTitle("Keys - Corvella");
    QString html = "<table cellspacing='0' cellpadding='2'>";
    for (const TKeyHelpLine& l : KeyHelpLines())
      html += QString("<tr><td><b>%1</b></td><td width='12'></td><td>%2</td></tr>")
                  .arg(QString(l.keys).toHtmlEscaped(), QString(l.action).toHtmlEscaped());
    html += "</table>";
    auto* label = new QLabel(html, keyHelp);
    label->setObjectName("keyHelpText");
    label->setTextFormat(Qt::RichText);
    label->setFont(UiFont(11));
    auto* close = new QPushButton("Close", keyHelp);
    connect(close, &QPushButton::clicked, keyHelp, &QDialog::accept);
    auto* layout = new QVBoxLayout(keyHelp);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(label);
    layout->addWidget(close, 0, Qt::AlignRight);
  }
  keyHelp->show();
  keyHelp->raise();
  keyHelp->activateWindow();
}

bool TPlayerForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == statusNote && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) FitStatusNote();
  if (event->type() == QEvent::MouseButtonDblClick) {
    TGPSlider* slider = nullptr;
    if (watched == tempobar || watched == tempoTitle || watched == TempoLabel) slider = tempobar;
    if (watched == PitchBar || watched == pitchTitle || watched == ScaleLabel) slider = PitchBar;
    if (watched == TimbreBar || watched == timbreTitle || watched == TimbreLabel) slider = TimbreBar;
    if (slider) {
      slider->SetPosition(0);
      return true;
    }
  }
  if (watched == BpmLabel && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && bpm != 0) {
    // Opened once the press is over, so that the menu does not take the release.
    QTimer::singleShot(0, this, [this] { BpmReadoutClick(); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
