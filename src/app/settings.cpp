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
#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/notices.h"
#include "widgets/fonts.h"

namespace corvella {

namespace {

bool storesInMemory = false;
// The settings file could not be read: nothing is written over it.
bool settingsOff = false;

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString Stamp() { return QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"); }

// A free name FILE.damaged-DATE[-N] beside file.
QString AsideName(const QString& file) {
  const QString base = file + ".damaged-" + Stamp();
  QString name = base;
  for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
    name = base + QString("-%1").arg(n);
  return name;
}

// The name of a copy FILE.damaged-* holding exactly bytes, or "".
QString KeptCopy(const QString& file, const QByteArray& bytes) {
  const QFileInfo info(file);
  for (const QFileInfo& f : info.absoluteDir().entryInfoList({info.fileName() + ".damaged-*"},
                                                             QDir::Files | QDir::Hidden)) {
    if (f.size() != bytes.size()) continue;
    QFile kept(f.absoluteFilePath());
    if (kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes) return f.fileName();
  }
  return {};
}

// Keeps bytes (the file's content) as FILE.damaged-DATE unless a copy is
// kept already; returns the copy's file name, or "" with *why set.
QString KeepCopy(const QString& file, const QByteArray& bytes, QString* why) {
  if (const QString kept = KeptCopy(file, bytes); !kept.isEmpty()) return kept;
  const QString name = AsideName(file);
  QSaveFile copy(name);
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
    *why = copy.errorString();
    return {};
  }
  return QFileInfo(name).fileName();
}

// Why file cannot be written, or "" when it can (its folder may still have
// to be made).
QString WhyNotWritable(const QString& file) {
  const QFileInfo info(file);
  if (info.exists()) {
    if (::access(QFile::encodeName(file).constData(), W_OK) != 0) return ErrnoText(errno);
    QFileInfo folder(info.absolutePath());
    if (::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
      return ErrnoText(errno);
    return {};
  }
  // The nearest part of the path that exists must be a folder that can be
  // written (the rest is made on the first write).
  QString at = info.absolutePath();
  while (!QFileInfo::exists(at) && at != "/") at = QFileInfo(at).absolutePath();
  if (!QFileInfo(at).isDir()) return at + " is not a folder";
  if (::access(QFile::encodeName(at).constData(), W_OK | X_OK) != 0) return ErrnoText(errno);
  return {};
}

// The lines of an INI file that carry something, each with the section it
// is in and blanks around "=" removed, so that what QSettings writes back
// can be compared with what was read, whatever the order.
QSet<QString> SignificantLines(const QByteArray& bytes) {
  QSet<QString> out;
  QString section = "[General]";
  for (const QByteArray& raw : bytes.split('\n')) {
    QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty()) continue;
    if (line.startsWith('[')) {
      section = line;
      out.insert(line);
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (eq >= 0) line = line.left(eq).trimmed() + '=' + line.mid(eq + 1).trimmed();
    out.insert(section + '\n' + line);
  }
  return out;
}

// True when QSettings, reading bytes and writing them back, would write
// less than they hold.
bool WritesBackLess(const QByteArray& bytes) {
  QTemporaryDir dir;
  if (!dir.isValid()) return false;
  const QString readFile = dir.filePath("read.ini"), writtenFile = dir.filePath("written.ini");
  {
    QFile f(readFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  }
  {
    QSettings in(readFile, QSettings::IniFormat);
    QSettings out(writtenFile, QSettings::IniFormat);
    for (const QString& key : in.allKeys()) out.setValue(key, in.value(key));
    out.sync();
  }
  QFile written(writtenFile);
  const QByteArray back = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
  const QSet<QString> kept = SignificantLines(back);
  for (const QString& line : SignificantLines(bytes))
    if (!kept.contains(line)) return true;
  return false;
}

// The text of a file in UTF-16 (with a byte-order mark, or without one
// when every other byte of its start is zero); nullopt for other files.
std::optional<QString> Utf16Text(const QByteArray& bytes) {
  std::optional<QStringConverter::Encoding> encoding;
  if (bytes.startsWith("\xff\xfe"))
    encoding = QStringConverter::Utf16LE;
  else if (bytes.startsWith("\xfe\xff"))
    encoding = QStringConverter::Utf16BE;
  else if (bytes.size() >= 4 && bytes.size() % 2 == 0) {
    int evenZero = 0, oddZero = 0;
    const qsizetype n = std::min<qsizetype>(bytes.size(), 256);
    for (qsizetype i = 0; i < n; ++i) (i % 2 ? oddZero : evenZero) += bytes[i] == 0;
    if (oddZero == n / 2 && evenZero == 0) encoding = QStringConverter::Utf16LE;
    if (evenZero == n / 2 && oddZero == 0) encoding = QStringConverter::Utf16BE;
  }
  if (!encoding) return std::nullopt;
  QStringDecoder decode(*encoding, QStringDecoder::Flag::Stateless);
  QString text = decode(bytes);
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

// The file QSettings reads and writes for the program, found without
// opening it (QSettings reads a file as it is opened, and a damaged one
// must be checked first): the file of a sibling name that is never used,
// renamed.
QString SettingsFileName() {
  const QString sibling = QSettings("Quillsonic", "Corvella.name").fileName();
  const QFileInfo info(sibling);
  return info.absolutePath() + "/Corvella." + info.suffix();
}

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

// The recent songs as an array in the open group; a shorter list leaves no
// entries of a longer one behind.
void WriteRecentSongs(QSettings& s, const QStringList& paths) {
  s.remove("recentsongs");
  s.beginWriteArray("recentsongs", int(paths.size()));
  for (int i = 0; i < int(paths.size()); ++i) {
    s.setArrayIndex(i);
    s.setValue("path", paths[i]);
  }
  s.endArray();
}

}  // namespace

QString DefaultMediaFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QDir::toNativeSeparators(folder) + QDir::separator();
}

SettingsRecord DefaultConfig() {
  SettingsRecord c;
  const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
  c.path = folder;
  c.recent = DefaultMediaFolder();
  c.recentout = c.recent;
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

QString ChooseHomeFolder(const QByteArray& envHome, const QByteArray& pwHome) {
  if (!envHome.isEmpty()) return QFile::decodeName(envHome);
  if (pwHome.isEmpty()) return {};
  const QFileInfo folder(QFile::decodeName(pwHome));
  if (!folder.isDir() || folder.canonicalFilePath() == "/") return {};
  return folder.absoluteFilePath();
}

void SettleHomeFolder() {
  const QByteArray env = qgetenv("HOME");
  if (!env.isEmpty()) return;
  QByteArray pwHome;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) pwHome = pw->pw_dir;
  const QString home = ChooseHomeFolder(env, pwHome);
  if (!home.isEmpty()) {
    qputenv("HOME", QFile::encodeName(home));
    return;
  }
  storesInMemory = true;
  PostNotice("No home folder: settings and song memory are kept for this run only");
}

bool UserStoresInMemory() { return storesInMemory; }

void KeepUserStoresInMemory(bool on) { storesInMemory = on; }

bool CheckSettingsFile(const QString& file) {
  const QByteArray name = QFile::encodeName(file);
  const auto off = [&](const QString& why) {
    PostNotice("Settings cannot be read (" + why + "): they are kept for this run only");
    return false;
  };
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    // Missing (or under a file): made on the first write, if it can be.
    if (errno != ENOENT && errno != ENOTDIR) return off(ErrnoText(errno));
  } else if (S_ISDIR(st.st_mode)) {
    return off("it is a folder");
  } else if (!S_ISREG(st.st_mode)) {
    return off("it is not a file");
  } else if (st.st_size > kMaxSettingsBytes) {
    // Far too large for settings: not read (QSettings would take minutes)
    // and kept under another name.
    const QString aside = AsideName(file);
    if (::rename(name.constData(), QFile::encodeName(aside).constData()) != 0)
      return off(ErrnoText(errno));
    PostNotice("Settings file was damaged: kept as " + QFileInfo(aside).fileName());
  } else {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return off(f.errorString());
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return off(f.errorString());
    f.close();
    QString why;
    if (const std::optional<QString> text = Utf16Text(bytes)) {
      const QString kept = KeepCopy(file, bytes, &why);
      if (kept.isEmpty()) return off("it is in UTF-16 and no copy could be kept: " + why);
      const QByteArray utf8 = text->toUtf8();
      QSaveFile converted(file);
      if (!converted.open(QIODevice::WriteOnly) || converted.write(utf8) != utf8.size() ||
          !converted.commit())
        return off("it is in UTF-16 and could not be converted: " + converted.errorString());
      PostNotice("Settings file was in UTF-16: converted, the original kept as " + kept);
      bytes = utf8;
    }
    if (WritesBackLess(bytes)) {
      const QString kept = KeepCopy(file, bytes, &why);
      if (kept.isEmpty()) return off("some lines cannot be read and no copy could be kept: " + why);
      PostNotice("Some settings lines cannot be read: the file is kept as " + kept);
    }
  }
  if (const QString why = WhyNotWritable(file); !why.isEmpty())
    PostNotice("Settings cannot be saved in " + QFileInfo(file).absolutePath() + " (" + why + ")");
  return true;
}

SettingsRecord LoadConfig() {
  SettingsRecord c = DefaultConfig();
  if (storesInMemory) return c;
  settingsOff = !CheckSettingsFile(SettingsFileName());
  if (settingsOff) return c;
  QSettings s("Quillsonic", "Corvella");
  // A file with lines QSettings cannot read (kept aside above) still gives
  // every value it could read.
  if (s.status() == QSettings::AccessError) return c;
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
  if (s.contains("pcardall")) {
    int32_t flag = 0;
    if (ReadInt32(s.value("pcardall"), flag)) c.pcardall = flag != 0;
  }
  if (s.contains("bitrateindex")) {
    int32_t item = 0;
    if (ReadInt32(s.value("bitrateindex"), item) && item >= 1 && item <= 8) c.bitrateindex = item;
  }
  const int recentCount = s.beginReadArray("recentsongs");
  for (int i = 0; i < std::min(recentCount, 100); ++i) {
    s.setArrayIndex(i);
    QString path;
    if (ReadString(s.value("path"), path) && !path.isEmpty()) c.recentsongs << path;
  }
  s.endArray();
  return c;
}

void SaveConfig(const SettingsRecord& c) {
  if (storesInMemory || settingsOff) return;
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
  s.setValue("pcardall", c.pcardall ? 1 : 0);
  s.setValue("songmemory", c.songmemory ? 1 : 0);
  if (c.bitrateindex >= 1 && c.bitrateindex <= 8) s.setValue("bitrateindex", c.bitrateindex);
  WriteRecentSongs(s, c.recentsongs);
  s.endGroup();
  s.sync();
}

void SaveRecentSongs(const QStringList& paths) {
  if (storesInMemory || settingsOff) return;
  QSettings s("Quillsonic", "Corvella");
  if (!s.isWritable()) return;
  s.beginGroup("Settings");
  WriteRecentSongs(s, paths);
  s.endGroup();
  s.sync();
}

SettingsDialog::SettingsDialog(QWidget* parent, const SettingsRecord& shown, const QStringList& deviceDescriptions)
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
  ShowAllDevices = new QCheckBox("Show all devices", soundCard);
  ShowAllDevices->setObjectName("ShowAllDevices");
  ShowAllDevices->setToolTip("Also list the other names under which the sound system offers\n"
                             "the same outputs (pulse, default, dmix, front ...)");
  ShowAllDevices->setGeometry(24, 52, 257, 17);
  RoutingNote = new QLabel(
      "\"System default\" plays through the output chosen in the desktop's sound "
      "settings. To hear Corvella on other speakers or headphones, choose them "
      "there: the change applies at once, also during playback.",
      soundCard);
  RoutingNote->setObjectName("RoutingNote");
  RoutingNote->setWordWrap(true);
  RoutingNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  RoutingNote->setGeometry(24, 80, 280, 90);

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
  CheckUpdates->setChecked(shown.updates);
  RememberSongs->setChecked(shown.songmemory);
  ShowAllDevices->setChecked(shown.pcardall);
  PCardBox->addItems(deviceDescriptions);
  PCardBox->setCurrentIndex(shown.pcard >= 0 && shown.pcard < PCardBox->count() ? shown.pcard : -1);
  pages->setCurrentIndex(0);
  // The check boxes are as wide as their text with any font.
  for (QCheckBox* box : {CheckUpdates, RememberSongs})
    box->resize(std::max(box->width(), box->sizeHint().width()), std::max(box->height(), box->sizeHint().height()));
  deviceLabel->adjustSize();
  PCardBox->resize(PCardBox->width(), std::max(PCardBox->height(), PCardBox->minimumSizeHint().height()));
  PCardBox->move(PCardBox->x(), std::max(PCardBox->y(), deviceLabel->geometry().bottom() + 2));
  // Below the device list: the alias box, then the routing note, each as
  // tall as its text with any font and scale.
  ShowAllDevices->resize(std::max(ShowAllDevices->width(), ShowAllDevices->sizeHint().width()),
                         std::max(ShowAllDevices->height(), ShowAllDevices->sizeHint().height()));
  ShowAllDevices->move(ShowAllDevices->x(), PCardBox->geometry().bottom() + 8);
  RoutingNote->move(RoutingNote->x(), ShowAllDevices->geometry().bottom() + 10);
  RoutingNote->resize(RoutingNote->width(),
                      std::max(RoutingNote->heightForWidth(RoutingNote->width()), RoutingNote->sizeHint().height()));
}

void SettingsDialog::SetUpdateCheckAvailable(bool available) {
  // Without an update address the start-up check could do nothing: the
  // option is not offered, and the next one takes its line.
  CheckUpdates->setVisible(available);
  RememberSongs->move(RememberSongs->x(), available ? CheckUpdates->geometry().bottom() + 8 : CheckUpdates->y());
}

void SettingsDialog::PageTreeChange(QTreeWidgetItem* node) {
  if (!node || node->parent()) return;
  const int index = pageTree->indexOfTopLevelItem(node);
  if (index >= 0 && index < pages->count()) pages->setCurrentIndex(index);
}

}  // namespace corvella
