/*
 * Builds the main window's controls by hand: a vertical column of a top row (file buttons, time
 * and BPM read-outs, window buttons), the waveform panel, a hidden scroll bar, a row of tempo,
 * timbre and pitch sliders, a transport row and a hidden status strip. The read-outs, captions,
 * buttons and sliders are made through MakeLabel, MakeButton, MakeSlider or CreateVolumeControl,
 * which record them in scalable; skinengine later rescales that list and re-arranges the rows.
 * MinimumWidth derives the narrowest window from the placed geometry and the rows' cell shares, so
 * it depends on the constructor having run. The created widgets are stored in the shared
 * WindowControls.
 */
#include "app/controllayout.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/numformat.h"
#include "app/settings.h"
#include "base/settingsrecord.h"
#include "widgets/fonts.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientpanel.h"
#include "widgets/gradientslider.h"
#include "widgets/panels.h"

namespace corvella {

// The BPM read-out's text when there is no value; the constructor starts BpmLabel with it.
const char* const kNoBpm = "—";
const char* const kBpmReadoutHint =
    "Measured BPM / BPM at the current tempo. Click it to count the beat at double or half speed "
    "(x2, /2)";

// Descriptions and their ';'-separated patterns alternate, joined by '|'; the trailing ';' in the
// first entry leaves an empty pattern that PipeFilterToNameFilters drops.
const char* const kOpenFilter =
    "All supported formats|*.mp3;*.mp2;*.wav;*.wma;*.flac;*.ogg;*.aiff;*.aif;*.m4a;*.mp4;*.aac;|"
    "MP3 Files|*.mp3;*.mp2|WAV Files|*.wav|WMA Files|*.wma|FLAC Files|*.flac|"
    "OGG Vorbis Files|*.ogg|AIFF Files|*.aiff;*.aif|M4A Files|*.m4a;*.mp4|AAC Files|*.aac";

// Reads the parts two at a time, so an odd last part (a description without patterns) is ignored;
// patterns are split on ';', empties skipped, each trimmed and joined by spaces, e.g. "MP3
// Files|*.mp3;*.mp2" gives "MP3 Files (*.mp3 *.mp2)".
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

}  // namespace

void SetLabelText(QLabel* label, const QString& text) {
  // Labels size themselves to their text; a centred one keeps its centre.
  const int centre = label->x() + label->width() / 2;
  label->setText(text);
  label->adjustSize();
  // The centre was read before adjustSize changed the width: a label at x 100, width 40 (centre
  // 120) that grows to 60 moves to x 90; a label without AlignHCenter keeps its left edge.
  if (label->alignment() & Qt::AlignHCenter) label->move(centre - label->width() / 2, label->y());
}

// Widgets are placed at coordinates of an 897 x 597 design inside their panels, and each panel is
// then given to a GridPanel cell; the vertical layout at the end fixes the row heights.
ControlLayout::ControlLayout(QWidget& window, WindowControls& controls) : c(controls) {
  window.setObjectName("PlayerForm");
  window.setWindowTitle("Corvella");
  window.setFont(UiFont(11));
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, kFormColor);
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  window.setMinimumSize(680, 300);
  window.resize(897, 597);

  const QFont readout = DisplayFont(19);
  const QFont plain = UiFont(11);
  const QFont bold = UiFont(11, true);

  // Top row: OPEN/SAVE, the read-out panel, SETTINGS/ABOUT.
  c.topRow = new GridPanel(&window, {33.7, 33.4, 33.0});
  c.topRow->setObjectName("topRow");
  c.topRow->setGeometry(0, 0, 897, 60);
  c.fileButtons = new Panel(c.topRow);
  c.fileButtons->setObjectName("fileButtons");
  c.fileButtons->resize(302, 60);
  c.OpenButton = MakeButton(c.fileButtons, "OpenButton", "OPEN", "Open the audio file",
                            {30, 15, 97, 28}, false);
  c.SaveButton = MakeButton(c.fileButtons, "SaveButton", "SAVE", "Save the processed audio file",
                            {126, 15, 97, 28}, false);
  c.readoutPanel = new GradientPanel(c.topRow);
  c.readoutPanel->setObjectName("readoutPanel");
  c.readoutPanel->resize(265, 55);
  c.TimeLabel = MakeLabel(c.readoutPanel, "TimeLabel", "00:00:00.0", 39, 14, readout);
  c.TimeLabel->setToolTip("Playback time");
  c.timeCaption = MakeLabel(c.readoutPanel, "timeCaption", "time", 64, 36, plain, kGrey);
  c.BpmLabel = MakeLabel(c.readoutPanel, "BpmLabel", kNoBpm, 155, 14, readout);
  c.BpmLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  c.BpmLabel->setToolTip(kBpmReadoutHint);
  c.bpmCaption = MakeLabel(c.readoutPanel, "bpmCaption", "bpm", 176, 36, plain, kGrey);
  // Time and BPM each keep the middle of their half of the panel, so that
  // the longest texts ("25:00:00.0", "230 / 460.0") stay apart.
  const auto centreOn = [](QLabel* label, int centre) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->move(centre - label->width() / 2, label->y());
  };
  // centreOn uses each label's width as MakeLabel fitted it to the initial text, and it sets
  // AlignHCenter, which is what makes SetLabelText and skinengine keep these centres when text or
  // font changes.
  centreOn(c.TimeLabel, 70);
  centreOn(c.timeCaption, 70);
  centreOn(c.BpmLabel, 197);
  centreOn(c.bpmCaption, 197);
  // Comes after the centring because it places the captions from the read-outs' final geometry.
  PlaceReadoutCaptions();
  c.windowButtons = new Panel(c.topRow);
  c.windowButtons->setObjectName("windowButtons");
  c.windowButtons->resize(296, 60);
  c.SettingsButton = MakeButton(c.windowButtons, "SettingsButton", "SETTINGS",
                                "Open Settings Window", {73, 15, 97, 28}, false);
  c.AboutButton = MakeButton(c.windowButtons, "AboutButton", "ABOUT", "About Corvella",
                             {169, 15, 97, 28}, false);
  c.windowButtons->AnchorRight(c.SettingsButton);
  c.windowButtons->AnchorRight(c.AboutButton);
  c.topRow->SetCell(0, c.fileButtons, true);
  c.topRow->SetCell(1, c.readoutPanel, false);
  c.topRow->SetCell(2, c.windowButtons, true);

  // The waveform area; the view is placed in it at start-up.
  c.wavePanel = new Panel(&window, QColor(65, 108, 153));
  c.wavePanel->setObjectName("wavePanel");
  c.Scroll = new QScrollBar(Qt::Horizontal, &window);
  c.Scroll->setObjectName("Scroll");
  c.Scroll->setRange(0, 100);
  c.Scroll->setFixedHeight(20);
  c.Scroll->hide();

  // Slider row.
  c.sliderRow = new GridPanel(&window, {33.8, 33.3, 32.9});
  c.sliderRow->setObjectName("sliderRow");
  c.sliderRow->setGeometry(0, 0, 897, 56);
  // One entry of the table below: where to store the panel, title, read-out and slider, their
  // object names and first texts, the slider's range (used as -range to range) and hint, and the
  // panel's design width.
  struct SliderCell {
    Panel** panel;
    const char* panelName;
    QLabel** title;
    const char* titleName;
    const char* titleText;
    QLabel** readout;
    const char* readoutName;
    const char* readoutText;
    GradientSlider** slider;
    const char* sliderName;
    double range;
    const char* hint;
    int width;
  };
  // Tempo runs from -1200 to 1200, timbre and pitch from -120 to 120, all in steps of 1 from
  // MakeSlider; the widths 303 + 299 + 295 add up to the design width of 897.
  const SliderCell cells[] = {
      {&c.tempoPanel, "tempoPanel", &c.tempoTitle, "tempoTitle", "Tempo", &c.TempoLabel,
       "TempoLabel", "0%", &c.tempobar, "tempobar", 1200, "Tempo change in percents", 303},
      {&c.timbrePanel, "timbrePanel", &c.timbreTitle, "timbreTitle", "Timbre", &c.TimbreLabel,
       "TimbreLabel", "0 st", &c.TimbreBar, "TimbreBar", 120, "Timbre change in semitones", 299},
      {&c.pitchPanel, "pitchPanel", &c.pitchTitle, "pitchTitle", "Pitch", &c.ScaleLabel,
       "ScaleLabel", "0 st", &c.PitchBar, "PitchBar", 120, "Pitch change in semitones", 295},
  };
  int column = 0;
  for (const SliderCell& cell : cells) {
    auto* panel = new Panel(c.sliderRow);
    panel->setObjectName(cell.panelName);
    panel->resize(cell.width, 56);
    *cell.panel = panel;
    *cell.title = MakeLabel(panel, cell.titleName, cell.titleText, 16, 5, bold);
    *cell.readout = MakeLabel(panel, cell.readoutName, cell.readoutText, 72, 5, plain);
    *cell.slider = MakeSlider(panel, cell.sliderName, cell.range, cell.hint);
    // column++ puts the panels into cells 0, 1 and 2 in table order: tempo, timbre, pitch.
    c.sliderRow->SetCell(column++, panel, true);
  }
  // The tooltip shows the tempo as the percent the slider position maps to, not the raw position.
  c.tempobar->ToolTipText = [](double p) { return TempoText(TempoPercentAt(p)); };
  // The tempo's keys step by whole percents (1, and 10 a page) like Q and W,
  // not by hundredths of a semitone.
  c.tempobar->StepTo = [](double p, int steps) { return TempoStepPosition(p, steps); };
  c.PitchBar->ToolTipText = SemitoneText;
  c.TimbreBar->ToolTipText = SemitoneText;

  // Target buttons and transport.
  c.transportRow = new GridPanel(&window, {34.0, 33.4, 32.6});
  c.transportRow->setObjectName("transportRow");
  c.transportRow->setGeometry(0, 0, 897, 58);
  // The left cell: SET BPM and, kept at the right edge, FOCUS.
  c.targetPanel = new Panel(c.transportRow);
  c.targetPanel->setObjectName("targetPanel");
  c.targetPanel->resize(305, 58);
  c.BPMTargetButton = MakeButton(c.targetPanel, "BPMTargetButton", "SET BPM",
                                 "Set a target tempo in BPM: the tempo slider moves to reach it",
                                 {12, 15, 104, 28}, false);
  // x = 305 - 96 - 12 = 197 ends FOCUS 12 pixels inside the 305-wide panel, the same margin SET
  // BPM has on the left.
  c.FocusButton = MakeButton(c.targetPanel, "FocusButton", "FOCUS", "Hear one part", {305 - 96 - 12, 15, 96, 28}, false);
  c.targetPanel->AnchorRight(c.FocusButton);
  c.transportPanel = new Panel(c.transportRow);
  c.transportPanel->setObjectName("transportPanel");
  c.transportPanel->resize(300, 58);
  // The four transport buttons are 72 wide at steps of 71 (x 6, 77, 148, 219), so neighbours share
  // a one-pixel edge.
  c.PlayButton = MakeButton(c.transportPanel, "PlayButton", "PLAY", "Play", {6, 15, 72, 28}, true);
  c.PauseButton =
      MakeButton(c.transportPanel, "PauseButton", "PAUSE", "Pause", {77, 15, 72, 28}, true);
  c.StopButton =
      MakeButton(c.transportPanel, "StopButton", "STOP", "Stop", {148, 15, 72, 28}, true);
  c.LoopButton =
      MakeButton(c.transportPanel, "LoopButton", "LOOP",
                 "Loop the selection, or the whole song without one (L)", {219, 15, 72, 28}, true);
  // Checkable, so the button holds an on and off state.
  c.LoopButton->setCheckable(true);
  c.volumePanel = new Panel(c.transportRow);
  c.volumePanel->setObjectName("volumePanel");
  c.volumePanel->resize(292, 58);
  // x = 292 - 111 - 12 = 169 leaves a 12-pixel right margin in the 292-wide panel.
  c.PitchTargetButton = MakeButton(c.volumePanel, "PitchTargetButton", "SET PITCH",
                                   "Shift the pitch by semitones, or to a key such as F#m",
                                   {292 - 111 - 12, 15, 111, 28}, false);
  c.volumePanel->AnchorRight(c.PitchTargetButton);
  // Needs volumePanel to exist already: the volume title, read-out and slider are made inside it.
  CreateVolumeControl();
  c.transportRow->SetCell(0, c.targetPanel, true);
  c.transportRow->SetCell(1, c.transportPanel, true);
  c.transportRow->SetCell(2, c.volumePanel, true);

  c.bottomStrip = new Panel(&window, QColor(255, 255, 255));
  c.bottomStrip->setObjectName("bottomStrip");
  c.statusNote = new QLabel(c.bottomStrip);
  c.statusNote->setObjectName("statusNote");
  c.statusNote->setFont(UiFont(11));
  c.statusNote->setTextFormat(Qt::PlainText);
  // The note gives way to the song's figures: it is shortened with "…"
  // (whole in its tooltip) when the strip is too narrow for both.
  c.statusNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Rich text with link interaction, so the action can be offered as a link followed by mouse or
  // keyboard; it starts hidden.
  c.statusAction = new QLabel(c.bottomStrip);
  c.statusAction->setObjectName("statusAction");
  c.statusAction->setFont(UiFont(11));
  c.statusAction->setTextFormat(Qt::RichText);
  c.statusAction->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
  c.statusAction->hide();
  c.songInfo = new QLabel(c.bottomStrip);
  c.songInfo->setObjectName("songInfo");
  c.songInfo->setFont(UiFont(11));
  // Unlike the rows above, the strip uses a box layout: the note takes all spare width (stretch 1)
  // while the action and the song's figures keep their natural widths.
  auto* strip = new QHBoxLayout(c.bottomStrip);
  strip->setContentsMargins(8, 0, 8, 0);
  strip->setSpacing(12);
  strip->addWidget(c.statusNote, 1);
  strip->addWidget(c.statusAction);
  strip->addWidget(c.songInfo);
  c.bottomStrip->hide();

  // Only the waveform panel stretches; the rows keep the fixed heights set below, 60 + 56 + 58 +
  // 24 = 198 pixels, plus 20 for the scroll bar once it is shown.
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  c.topRow->setFixedHeight(60);
  c.sliderRow->setFixedHeight(56);
  c.transportRow->setFixedHeight(58);
  c.bottomStrip->setFixedHeight(24);
  layout->addWidget(c.topRow);
  layout->addWidget(c.wavePanel, 1);
  layout->addWidget(c.Scroll);
  layout->addWidget(c.sliderRow);
  layout->addWidget(c.transportRow);
  layout->addWidget(c.bottomStrip);

  c.OpenDialog = new QFileDialog(&window);
  c.OpenDialog->setObjectName("OpenDialog");
  // Only an existing file can be chosen; the name filters come from kOpenFilter through
  // PipeFilterToNameFilters.
  c.OpenDialog->setFileMode(QFileDialog::ExistingFile);
  c.OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  c.OpenDialog->setNameFilters(PipeFilterToNameFilters(kOpenFilter));
  c.OpenDialog->setSizeGripEnabled(true);
  // The program's own chooser, like the save dialog's, so that its name
  // field behaves the same everywhere.
  c.OpenDialog->setOption(QFileDialog::DontUseNativeDialog, true);

  // Made after the slider loop because it lives in pitchPanel: with that panel's width of 295, x
  // is 219 and the 64-wide button ends 12 pixels from the edge.
  c.ResetButton =
      MakeButton(c.pitchPanel, "ResetButton", "RESET",
                 "Tempo, pitch and timbre to 0, no selection, no loop, the whole song shown;\n"
                 "forget what was remembered for this song",
                 {c.pitchPanel->width() - 76, 3, 64, 20}, false);
  c.pitchPanel->AnchorRight(c.ResetButton);
}

// Places a label and fits it to its text, then records it for skinengine; an invalid colour leaves
// the palette's text colour as it is.
QLabel* ControlLayout::MakeLabel(QWidget* parent, const QString& name, const QString& text, int x,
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

// An empty hint sets no tooltip; transportStyle is true only for PLAY, PAUSE, STOP and LOOP.
GradientButton* ControlLayout::MakeButton(QWidget* parent, const QString& name, const QString& text,
                                     const QString& hint, const QRect& geometry,
                                     bool transportStyle) {
  auto* b = new GradientButton(parent);
  b->setObjectName(name);
  b->setText(text);
  if (!hint.isEmpty()) b->setToolTip(hint);
  b->setGeometry(geometry);
  if (transportStyle) b->SetTransportStyle();
  scalable.push_back(b);
  return b;
}

// The slider's width is taken from parent->width() less 8 pixels on each side, so the panel must
// already have its design width, as the cell loop ensures by resizing first.
GradientSlider* ControlLayout::MakeSlider(Panel* parent, const QString& name, double range,
                                     const QString& hint) {
  auto* s = new GradientSlider(parent);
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

void ControlLayout::skinengine(float factor) {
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
  // The read-outs may now be taller, so their captions are placed again.
  PlaceReadoutCaptions();
  c.topRow->Arrange();
  c.transportRow->Arrange();
}

// Each caption moves down to its read-out's bottom edge minus 2 when that is lower, but never
// below the panel's bottom and never up: a caption at y 36 and 15 high in a 55-high panel (lowest
// 40) under a read-out ending at 45 goes to min(43, 40) = 40.
void ControlLayout::PlaceReadoutCaptions() {
  // A font with a taller line than the design's pushes the captions down
  // under their read-outs, within the panel.
  for (auto [label, caption] :
       {std::pair{c.TimeLabel, c.timeCaption}, std::pair{c.BpmLabel, c.bpmCaption}}) {
    const int lowest = c.readoutPanel->height() - caption->height();
    caption->move(caption->x(),
                  std::max(caption->y(), std::min(label->geometry().bottom() - 2, lowest)));
  }
}

// Each need is a content width divided by its cell's percent share, rounded up: a 265-wide
// read-out panel plus 4 in a 33.4 % cell needs ceil(26900 / 33.4) = 806 pixels. It uses the
// current geometry, so after skinengine it reflects the scaled sizes; 680 is the floor, the same
// as the window's minimum size.
int ControlLayout::MinimumWidth() const {
  // The narrowest window whose grid cells still hold their controls: the
  // read-out panel in its cell, the transport buttons with their margin,
  // SAVE beside OPEN and SETTINGS beside ABOUT.
  const auto needed = [](int content, double share) {
    return int(std::ceil(content * 100.0 / share));
  };
  const std::vector<double>& top = c.topRow->Shares();
  const std::vector<double>& bottom = c.transportRow->Shares();
  int width = 680;
  width = std::max(width, needed(c.readoutPanel->width() + 4, top[1]));
  width = std::max(width, needed(c.SaveButton->geometry().right() + 4, top[0]));
  // The span from SETTINGS's left edge to the end of its panel, plus 4.
  width = std::max(width, needed(c.windowButtons->width() - c.SettingsButton->x() + 4, top[2]));
  // Adding PLAY's x to LOOP's right edge counts the transport margin on both sides.
  width = std::max(width, needed(c.LoopButton->geometry().right() + c.PlayButton->x(), bottom[1]));
  // SET BPM and FOCUS side by side with their margins.
  width = std::max(width, needed(c.BPMTargetButton->geometry().right() + 8 + c.FocusButton->width() +
                                     c.BPMTargetButton->x(),
                                 bottom[0]));
  // The volume control and SET PITCH side by side with their margins.
  width = std::max(
      width,
      needed(c.VolumeBar->geometry().right() + 12 + c.PitchTargetButton->width() + 12, bottom[2]));
  return width;
}

// The volume slider is made directly instead of through MakeSlider: its range is in dB from the
// stored volume limits, it steps by 0.5 and has a fixed 120-pixel width, which MinimumWidth reads.
// The labels are recorded by MakeLabel and the slider by hand, so skinengine scales all three.
void ControlLayout::CreateVolumeControl() {
  const QFont plain = UiFont(11);
  const QFont bold = UiFont(11, true);
  c.volumeTitle = MakeLabel(c.volumePanel, "volumeTitle", "Volume", 12, 5, bold);
  c.VolumeLabel = MakeLabel(c.volumePanel, "VolumeLabel", "-10 dB", 72, 5, plain);
  c.VolumeBar = new GradientSlider(c.volumePanel);
  c.VolumeBar->setObjectName("VolumeBar");
  c.VolumeBar->SetRange(StoredVolumeToDb(kVolumeStoredMin), StoredVolumeToDb(kVolumeStoredMax));
  c.VolumeBar->SetStep(0.5);
  c.VolumeBar->setToolTip("Playback volume (M mutes)");
  // One decimal with the locale's decimal sign, e.g. "-10.5 dB".
  c.VolumeBar->ToolTipText = [](double db) { return QLocale().toString(db, 'f', 1) + " dB"; };
  c.VolumeBar->setGeometry(8, 24, 120, 25);
  scalable.push_back(c.VolumeBar);
}

}  // namespace corvella
