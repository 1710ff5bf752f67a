#include "app/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTreeWidget>
#include <limits>

#include "widgets/fonts.h"

namespace {

// QSettings' file formats keep integers as text; a stored value is accepted
// only when its text (or native number) reads as a 32-bit integer.
bool ReadInt32(const QVariant& v, int32_t& out) {
  if (v.metaType().id() == QMetaType::QStringList || v.metaType().id() == QMetaType::QVariantList ||
      v.metaType().id() == QMetaType::QVariantMap)
    return false;
  bool ok = false;
  const qlonglong n = v.toString().trimmed().toLongLong(&ok);
  if (!ok || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return false;
  out = int32_t(n);
  return true;
}

bool ReadString(const QVariant& v, QString& out) {
  if (!v.canConvert<QString>() || v.metaType().id() == QMetaType::QStringList) return false;
  out = v.toString();
  return true;
}

}  // namespace

TConfig DefaultConfig() {
  TConfig c;
  const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
  c.path = folder;
  c.recent = folder;
  c.recentout = folder;
  c.bitrate = 0;
  c.volume = 10000;
  c.bitrateindex = 0;
  c.updates = true;
  c.pcard = 0;
  return c;
}

TConfig LoadConfig() {
  TConfig c = DefaultConfig();
  QSettings s("Quillsonic", "Corvella");
  if (s.status() != QSettings::NoError) return c;
  s.beginGroup("Settings");
  if (s.contains("path")) ReadString(s.value("path"), c.path);
  if (s.contains("recent")) ReadString(s.value("recent"), c.recent);
  if (s.contains("recentout")) ReadString(s.value("recentout"), c.recentout);
  if (s.contains("volume")) ReadInt32(s.value("volume"), c.volume);
  if (s.contains("updates")) {
    int32_t flag = 0;
    if (ReadInt32(s.value("updates"), flag)) c.updates = flag != 0;
  }
  if (s.contains("pcard")) ReadInt32(s.value("pcard"), c.pcard);
  return c;
}

void SaveConfig(const TConfig& c) {
  QSettings s("Quillsonic", "Corvella");
  if (!s.isWritable()) return;
  s.beginGroup("Settings");
  s.setValue("path", c.path);
  s.setValue("recent", c.recent);
  s.setValue("recentout", c.recentout);
  s.setValue("volume", c.volume);
  s.setValue("pcard", c.pcard);
  s.setValue("updates", c.updates ? 1 : 0);
  s.endGroup();
  s.sync();
}

Tsettingsform::Tsettingsform(QWidget* parent, const QStringList& deviceDescriptions)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowContextHelpButtonHint) {
  setObjectName("settingsform");
  setWindowTitle("Settings");
  setFixedSize(471, 296);
  setFont(UiFont(11));

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(0, 0, 471, 2);

  NavTreeView1 = new QTreeWidget(this);
  NavTreeView1->setObjectName("NavTreeView1");
  NavTreeView1->setGeometry(0, 2, 129, 249);
  NavTreeView1->setFrameShape(QFrame::NoFrame);
  NavTreeView1->setFont(UiFont(11, true));
  NavTreeView1->setHeaderHidden(true);
  NavTreeView1->setRootIsDecorated(false);
  NavTreeView1->setIndentation(18);
  NavTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NavTreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  NavTreeView1->setAllColumnsShowFocus(true);
  NavTreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList{"General"}));
  NavTreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList{"Sound Card"}));

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(129, 2, 342, 249);
  Panel1->setFrameShape(QFrame::NoFrame);
  auto* leftBevel = new QFrame(Panel1);
  leftBevel->setFrameShape(QFrame::VLine);
  leftBevel->setFrameShadow(QFrame::Sunken);
  leftBevel->setGeometry(0, 0, 2, 249);

  Notebook1 = new QStackedWidget(Panel1);
  Notebook1->setObjectName("Notebook1");
  Notebook1->setGeometry(8, 8, 319, 230);
  auto* general = new QWidget;
  general->setObjectName("general");
  auto* about = new QWidget;
  about->setObjectName("about");
  Notebook1->addWidget(general);
  Notebook1->addWidget(about);

  CheckUpdates = new QCheckBox("Check for Updates at Startup", general);
  CheckUpdates->setObjectName("CheckUpdates");
  CheckUpdates->setGeometry(24, 8, 265, 17);

  auto* label1 = new QLabel("Playback device:", about);
  label1->setObjectName("Label1");
  label1->move(24, 8);
  PCardBox = new QComboBox(about);
  PCardBox->setObjectName("PCardBox");
  PCardBox->setEditable(false);
  PCardBox->setGeometry(24, 24, 257, 21);

  Panel2 = new QFrame(this);
  Panel2->setObjectName("Panel2");
  Panel2->setGeometry(0, 251, 471, 45);
  auto* topBevel = new QFrame(Panel2);
  topBevel->setFrameShape(QFrame::HLine);
  topBevel->setFrameShadow(QFrame::Sunken);
  topBevel->setGeometry(0, 0, 471, 2);
  Button1 = new QPushButton("Ok", Panel2);
  Button1->setObjectName("Button1");
  Button1->setGeometry(385, 6, 75, 25);
  Button1->setDefault(true);
  Button2 = new QPushButton("Cancel", Panel2);
  Button2->setObjectName("Button2");
  Button2->setGeometry(305, 6, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  connect(NavTreeView1, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { NavTreeView1Change(current); });

  // Filled once from the record as it stands when the window is created.
  CheckUpdates->setChecked(config.updates);
  PCardBox->addItems(deviceDescriptions);
  PCardBox->setCurrentIndex(config.pcard >= 0 && config.pcard < PCardBox->count() ? config.pcard : -1);
  Notebook1->setCurrentIndex(0);
}

void Tsettingsform::NavTreeView1Change(QTreeWidgetItem* node) {
  if (!node || node->parent()) return;
  const int index = NavTreeView1->indexOfTopLevelItem(node);
  if (index >= 0 && index < Notebook1->count()) Notebook1->setCurrentIndex(index);
}
