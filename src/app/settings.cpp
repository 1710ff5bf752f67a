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
#include <QStandardPaths>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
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

QString DefaultMediaFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QDir::toNativeSeparators(folder) + QDir::separator();
}

TConfig DefaultConfig() {
  TConfig c;
  const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
  c.path = folder;
  c.recent = DefaultMediaFolder();
  c.recentout = c.recent;
  c.bitrate = 0;
  c.volume = 10000;
  c.bitrateindex = 0;
  c.updates = true;
  c.pcard = 0;
  return c;
}

double StoredVolumeToDb(int32_t stored) {
  return (std::clamp(stored, kVolumeStoredMin, kVolumeStoredMax) - kVolumeStoredMax) / 250.0;
}

int32_t DbToStoredVolume(double db) {
  if (!(db == db)) return kVolumeStoredMin;  // NaN
  const double stored = std::round(kVolumeStoredMax + db * 250.0);
  return int32_t(std::clamp(stored, double(kVolumeStoredMin), double(kVolumeStoredMax)));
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
  if (s.contains("songmemory")) {
    int32_t flag = 0;
    if (ReadInt32(s.value("songmemory"), flag)) c.songmemory = flag != 0;
  }
  if (s.contains("pcardname")) ReadString(s.value("pcardname"), c.pcardname);
  if (s.contains("bitrateindex")) {
    int32_t item = 0;
    if (ReadInt32(s.value("bitrateindex"), item) && item >= 1 && item <= 8) c.bitrateindex = item;
  }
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
  s.setValue("pcardname", c.pcardname);
  s.setValue("songmemory", c.songmemory ? 1 : 0);
  if (c.bitrateindex >= 1 && c.bitrateindex <= 8) s.setValue("bitrateindex", c.bitrateindex);
  s.endGroup();
  s.sync();
}

TSettingsForm::TSettingsForm(QWidget* parent, const QStringList& deviceDescriptions)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowContextHelpButtonHint) {
  setObjectName("settingsform");
  setWindowTitle("Settings");
  setFixedSize(471, 296);
  setFont(UiFont(11));

  topLine = new QFrame(this);
  topLine->setObjectName("topLine");
  topLine->setFrameShape(QFrame::HLine);
  topLine->setFrameShadow(QFrame::Sunken);
  topLine->setGeometry(0, 0, 471, 2);

  pageTree = new QTreeWidget(this);
  pageTree->setObjectName("pageTree");
  pageTree->setGeometry(0, 2, 129, 249);
  pageTree->setFrameShape(QFrame::NoFrame);
  pageTree->setFont(UiFont(11, true));
  pageTree->setHeaderHidden(true);
  pageTree->setRootIsDecorated(false);
  pageTree->setIndentation(18);
  pageTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  pageTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  pageTree->setAllColumnsShowFocus(true);
  pageTree->addTopLevelItem(new QTreeWidgetItem(QStringList{"General"}));
  pageTree->addTopLevelItem(new QTreeWidgetItem(QStringList{"Sound Card"}));

  pagePanel = new QFrame(this);
  pagePanel->setObjectName("pagePanel");
  pagePanel->setGeometry(129, 2, 342, 249);
  pagePanel->setFrameShape(QFrame::NoFrame);
  auto* leftBevel = new QFrame(pagePanel);
  leftBevel->setFrameShape(QFrame::VLine);
  leftBevel->setFrameShadow(QFrame::Sunken);
  leftBevel->setGeometry(0, 0, 2, 249);

  pages = new QStackedWidget(pagePanel);
  pages->setObjectName("pages");
  pages->setGeometry(8, 8, 319, 230);
  auto* general = new QWidget;
  general->setObjectName("general");
  auto* soundCard = new QWidget;
  soundCard->setObjectName("soundCard");
  pages->addWidget(general);
  pages->addWidget(soundCard);

  CheckUpdates = new QCheckBox("Check for Updates at Startup", general);
  CheckUpdates->setObjectName("CheckUpdates");
  CheckUpdates->setGeometry(24, 8, 265, 17);
  RememberSongs = new QCheckBox("Remember each song's tempo, pitch and view", general);
  RememberSongs->setObjectName("RememberSongs");
  RememberSongs->setToolTip("Tempo, pitch, timbre, the selection, the loop and the zoom of each song\n"
                            "come back when the song is opened again");
  RememberSongs->setGeometry(24, 32, 290, 17);

  auto* deviceLabel = new QLabel("Playback device:", soundCard);
  deviceLabel->setObjectName("deviceLabel");
  deviceLabel->move(24, 8);
  PCardBox = new QComboBox(soundCard);
  PCardBox->setObjectName("PCardBox");
  PCardBox->setEditable(false);
  PCardBox->setGeometry(24, 24, 257, 21);

  buttonPanel = new QFrame(this);
  buttonPanel->setObjectName("buttonPanel");
  buttonPanel->setGeometry(0, 251, 471, 45);
  auto* topBevel = new QFrame(buttonPanel);
  topBevel->setFrameShape(QFrame::HLine);
  topBevel->setFrameShadow(QFrame::Sunken);
  topBevel->setGeometry(0, 0, 471, 2);
  okButton = new QPushButton("Ok", buttonPanel);
  okButton->setObjectName("okButton");
  okButton->setGeometry(385, 6, 75, 25);
  okButton->setDefault(true);
  cancelButton = new QPushButton("Cancel", buttonPanel);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setGeometry(305, 6, 75, 25);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  connect(pageTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { PageTreeChange(current); });

  // Filled once from the record as it stands when the window is created.
  CheckUpdates->setChecked(config.updates);
  RememberSongs->setChecked(config.songmemory);
  PCardBox->addItems(deviceDescriptions);
  PCardBox->setCurrentIndex(config.pcard >= 0 && config.pcard < PCardBox->count() ? config.pcard : -1);
  pages->setCurrentIndex(0);
}

void TSettingsForm::PageTreeChange(QTreeWidgetItem* node) {
  if (!node || node->parent()) return;
  const int index = pageTree->indexOfTopLevelItem(node);
  if (index >= 0 && index < pages->count()) pages->setCurrentIndex(index);
}
