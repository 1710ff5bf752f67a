/*
 * Drives the part focus setting from the window's button, the mode steps and a panel built on
 * first use. Every change goes through SetSettings, which clamps, drops repeats and calls
 * OnChanged. ShowState then mirrors now onto the button and, once it exists, the panel, with the
 * showing flag keeping the panel's own widget signals from feeding that back in.
 */
#include "app/focuscontrol.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>

#include "widgets/fonts.h"
#include "widgets/gradientbutton.h"

namespace corvella {

namespace {

const char* const kMonoTip = "A mono song has no sides: the centre cannot be told apart";

// Tenths become one decimal in the default locale's format, signed only when positive: 15 gives
// "+1.5 dB", -30 gives "-3.0 dB", 0 gives "0.0 dB".
QString DbText(int tenths) {
  return (tenths > 0 ? "+" : "") + QLocale().toString(tenths / 10.0, 'f', 1) + " dB";
}

}  // namespace

QString FocusSummary(const FocusSettings& focus) {
  QString text = FocusModeLabel(focus.mode);
  // The EQ part appears only when a band is non-zero. chopped(3) drops " dB" from the first two so
  // the unit is written once: 30, 0, -15 give "EQ +3.0 / 0.0 / -1.5 dB".
  if (focus.lowTenths != 0 || focus.midTenths != 0 || focus.highTenths != 0)
    text += QString(", EQ %1 / %2 / %3")
                .arg(DbText(focus.lowTenths).chopped(3), DbText(focus.midTenths).chopped(3), DbText(focus.highTenths));
  return text;
}

FocusControl::FocusControl(QWidget& w, GradientButton& b) : QObject(&w), window(w), button(b) {
  connect(&button, &QAbstractButton::clicked, this, [this] { ShowPanel(); });
  ShowState();
}

bool FocusControl::CentreMode(FocusSettings::Mode m) {
  return m == FocusSettings::Mode::CentreReduce || m == FocusSettings::Mode::CentreOnly;
}

void FocusControl::SetSettings(const FocusSettings& settings) {
  // The clamped value is compared, so a request that clamps to the current setting changes nothing
  // and OnChanged is not called.
  const FocusSettings s = settings.Clamped();
  if (s == now) return;
  now = s;
  ShowState();
  if (OnChanged) OnChanged(now);
}

void FocusControl::StepMode(int direction) {
  FocusSettings s = now;
  int m = int(s.mode);
  for (int i = 0; i < FocusSettings::kModes; ++i) {
    // Adding kModes - 1 steps back by one without a negative remainder: going down from mode 0
    // lands on kModes - 1. The loop runs at most kModes times, so it always ends.
    m = (m + (direction < 0 ? FocusSettings::kModes - 1 : 1)) % FocusSettings::kModes;
    if (!(mono && CentreMode(FocusSettings::Mode(m)))) break;
  }
  s.mode = FocusSettings::Mode(m);
  SetSettings(s);
}

void FocusControl::SetMono(bool on) {
  // Only the greying and tooltips change; the mode is kept and OnChanged is not called.
  mono = on;
  ShowState();
}

void FocusControl::ShowPanel() {
  // The panel is built on first use and kept; ShowState after building fills its widgets from now.
  if (!panel) BuildPanel();
  ShowState();
  panel->show();
  panel->raise();
  panel->activateWindow();
  mode->setFocus();
}

void FocusControl::BuildPanel() {
  panel = new QDialog(&window, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  panel->setObjectName("focusPanel");
  panel->setWindowTitle("Part focus - Corvella");
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(14, 12, 14, 12);
  auto* modeTitle = new QLabel("&Hear", panel);
  modeTitle->setFont(UiFont(11, true));
  mode = new QComboBox(panel);
  mode->setObjectName("focusMode");
  mode->setFont(UiFont(11));
  // Rows are added in enum order, so a row index equals int(mode); the index handler and ShowState
  // rely on this.
  for (int m = 0; m < FocusSettings::kModes; ++m) mode->addItem(FocusModeLabel(FocusSettings::Mode(m)));
  mode->setToolTip("Centre reduce: the centre (often the voice) taken down, bass and kick kept; "
                   "centre only: the centre alone; a band: that range alone (H / Shift+H)");
  modeTitle->setBuddy(mode);
  grid->addWidget(modeTitle, 0, 0);
  grid->addWidget(mode, 0, 1, 1, 2);
  connect(mode, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Skips changes made by ShowState, and the -1 index a combo box reports when emptied.
    if (showing || index < 0) return;
    FocusSettings s = now;
    s.mode = FocusSettings::Mode(index);
    SetSettings(s);
  });
  const char* titles[3] = {"&Low", "&Mid", "Hi&gh"};
  const char* names[3] = {"focusLow", "focusMid", "focusHigh"};
  const char* tips[3] = {"Low shelf below 150 Hz", "Bell around 1 kHz", "High shelf above 6 kHz"};
  for (int band = 0; band < 3; ++band) {
    auto* title = new QLabel(titles[band], panel);
    title->setFont(UiFont(11, true));
    eq[band] = new QSlider(Qt::Horizontal, panel);
    eq[band]->setObjectName(names[band]);
    eq[band]->setRange(-FocusSettings::kEqLimit, FocusSettings::kEqLimit);
    // Values are tenths of a dB: a single step of 5 is 0.5 dB and a page of 30 is 3 dB.
    eq[band]->setSingleStep(5);
    eq[band]->setPageStep(30);
    eq[band]->setMinimumWidth(160);
    eq[band]->setToolTip(QString(tips[band]) + ", -12 to +12 dB (arrows: 0.5 dB)");
    title->setBuddy(eq[band]);
    eqValue[band] = new QLabel(panel);
    eqValue[band]->setFont(UiFont(11));
    // Sized for the widest read-out so the grid does not shift as the text changes.
    eqValue[band]->setMinimumWidth(eqValue[band]->fontMetrics().horizontalAdvance("-12.0 dB") + 4);
    grid->addWidget(title, band + 1, 0);
    grid->addWidget(eq[band], band + 1, 1);
    grid->addWidget(eqValue[band], band + 1, 2);
    connect(eq[band], &QSlider::valueChanged, this, [this, band](int value) {
      if (showing) return;
      FocusSettings s = now;
      int16_t* gains[3] = {&s.lowTenths, &s.midTenths, &s.highTenths};
      *gains[band] = int16_t(value);
      SetSettings(s);
    });
  }
  auto* flat = new QPushButton("&Flat", panel);
  flat->setObjectName("focusFlat");
  flat->setToolTip("All three EQ bands to 0 dB");
  connect(flat, &QPushButton::clicked, this, [this] {
    FocusSettings s = now;
    s.lowTenths = s.midTenths = s.highTenths = 0;
    SetSettings(s);
  });
  auto* close = new QPushButton("Close", panel);
  connect(close, &QPushButton::clicked, panel, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(flat);
  buttons->addStretch(1);
  buttons->addWidget(close);
  grid->addLayout(buttons, 4, 0, 1, 3);
}

void FocusControl::ShowState() {
  button.SetLit(now.Active());
  button.setToolTip("Hear one part: " + FocusSummary(now) +
                    (mono && CentreMode(now.mode) ? QString(" (") + kMonoTip + ", so it plays unchanged)" : QString()) +
                    " (H / Shift+H: mode, Ctrl+H: this panel)");
  if (!panel) return;
  // Set around the widget updates below, whose change signals would otherwise re-enter
  // SetSettings.
  showing = true;
  // A QComboBox's default model is a QStandardItemModel whose rows match the modes. A mono song
  // greys the centre rows but leaves the current mode enabled, so the shown choice stays valid.
  if (auto* model = qobject_cast<QStandardItemModel*>(mode->model()))
    for (const FocusSettings::Mode m : {FocusSettings::Mode::CentreReduce, FocusSettings::Mode::CentreOnly}) {
      QStandardItem* item = model->item(int(m));
      item->setEnabled(!mono || now.mode == m);
      item->setToolTip(mono ? kMonoTip : "");
    }
  mode->setCurrentIndex(int(now.mode));
  const int gains[3] = {now.lowTenths, now.midTenths, now.highTenths};
  for (int band = 0; band < 3; ++band) {
    eq[band]->setValue(gains[band]);
    eqValue[band]->setText(DbText(gains[band]));
  }
  showing = false;
}

}  // namespace corvella
