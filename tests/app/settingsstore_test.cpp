// The settings file as users leave it: damaged lines, another encoding, a
// folder in its place, a file system that cannot be written, no home.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStringEncoder>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "app/mainwindow.h"
#include "app/notices.h"
#include "app/settings.h"
#include "app/songmemory.h"
#include "appfixture.h"
#include "base/settingsrecord.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

namespace {

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList Copies(const QString& file) {
  const QFileInfo info(file);
  return info.absoluteDir().entryList({info.fileName() + ".damaged-*"}, QDir::Files);
}

}  // namespace

class SettingsStore : public TSettingsSandbox {
 protected:
  QString File() const { return Store()->fileName(); }
};

// Lines QSettings cannot read, each followed by a group of the user's: the
// file is copied aside byte for byte before it is first written back, the
// user is told once, and a file that QSettings wrote itself (or after its
// own save) makes no copy. Every case loses the group after the bad line
// when QSettings writes the file back, which the copy keeps.
TEST_F(SettingsStore, BadLinesAreKeptBeforeTheFirstWrite) {
  struct TCase {
    const char* name;
    QByteArray bad;
  };
  const TCase cases[] = {
      {"an unclosed group name", "[bad"},
      {"an unclosed quote", "a=\"unterminated"},
      {"a key in an open quote", "\"quoted=1"},
      {"text without a value", "just text"},
      {"all four", "[bad\njust text\n\"quoted=1\na=\"unterminated"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Notices::Instance().Clear();
    QDir(QFileInfo(File()).absolutePath()).removeRecursively();
    const QByteArray bytes = "[Settings]\nvolume=5000\n" + c.bad + "\n[Keep]\nmine=precious\n";
    WriteBytes(File(), bytes);
    SettingsRecord loaded = LoadConfig();
    EXPECT_EQ(loaded.volume, 5000);
    SaveConfig(loaded);
    const QStringList copies = Copies(File());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(R"(^Corvella\.conf\.damaged-\d{8}-\d{6}$)").match(copies[0]).hasMatch())
        << copies[0].toStdString();
    EXPECT_EQ(ReadBytes(QFileInfo(File()).absolutePath() + "/" + copies[0]), bytes);
    EXPECT_EQ(Notices::Instance().Posted(),
              QStringList{"Some settings lines cannot be read: the file is kept as " + copies[0]});
    // Written back once by the program, the file reads whole: no new copy,
    // no new notice.
    Notices::Instance().Clear();
    SaveConfig(LoadConfig());
    EXPECT_EQ(Copies(File()).size(), 1);
    EXPECT_TRUE(Notices::Instance().Posted().isEmpty())
        << Notices::Instance().Posted().join(" | ").toStdString();
  }
  // A file of the program's own, and one with blanks and another order,
  // read whole: no copy, no notice.
  for (const QByteArray& bytes :
       {QByteArray("[Keep]\nmine=precious\n\n[Settings]\nvolume=5000\n"),
        QByteArray("\n[Settings]\n  volume = 5000\n\n[Keep]\nmine=precious\n")}) {
    Notices::Instance().Clear();
    QDir(QFileInfo(File()).absolutePath()).removeRecursively();
    WriteBytes(File(), bytes);
    EXPECT_EQ(LoadConfig().volume, 5000);
    EXPECT_TRUE(Copies(File()).isEmpty());
    EXPECT_TRUE(Notices::Instance().Posted().isEmpty())
        << Notices::Instance().Posted().join(" | ").toStdString();
  }
}

// A file in UTF-16 (with a byte-order mark, little- or big-endian, or
// without one) is read with its keys and values intact, converted to UTF-8
// for QSettings, and the original is kept.
TEST_F(SettingsStore, Utf16FileIsReadWhole) {
  const QString text =
      "[Settings]\r\nvolume=5000\r\nrecent=/home/ana/Música/\r\n[Keep]\r\nmine=precious\r\n";
  struct TCase {
    const char* name;
    QStringConverter::Encoding encoding;
    bool bom;
  };
  for (const TCase& c : {TCase{"little-endian with a mark", QStringConverter::Utf16LE, true},
                         TCase{"big-endian with a mark", QStringConverter::Utf16BE, true},
                         TCase{"little-endian without a mark", QStringConverter::Utf16LE, false}}) {
    SCOPED_TRACE(c.name);
    Notices::Instance().Clear();
    QDir(QFileInfo(File()).absolutePath()).removeRecursively();
    QStringEncoder encode(c.encoding,
                          c.bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    const QByteArray bytes = encode(text);
    WriteBytes(File(), bytes);
    const SettingsRecord loaded = LoadConfig();
    EXPECT_EQ(loaded.volume, 5000);
    EXPECT_EQ(loaded.recent, "/home/ana/Música/");
    EXPECT_EQ(Store()->value("Keep/mine").toString(), "precious");
    EXPECT_FALSE(ReadBytes(File()).contains('\0')) << "now UTF-8";
    const QStringList copies = Copies(File());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(ReadBytes(QFileInfo(File()).absolutePath() + "/" + copies[0]), bytes);
    EXPECT_EQ(
        Notices::Instance().Posted(),
        QStringList{"Settings file was in UTF-16: converted, the original kept as " + copies[0]});
    SaveConfig(loaded);
    EXPECT_EQ(Store()->value("Keep/mine").toString(), "precious");
  }
}

// Settings that cannot be read or written: said once, the defaults are
// used, and nothing is written over what is there.
TEST_F(SettingsStore, UnusableSettingsAreReportedOnce) {
  // A folder where the file should be.
  ASSERT_TRUE(QDir().mkpath(File()));
  WriteBytes(File() + "/inside", "mine");
  SettingsRecord c = LoadConfig();
  EXPECT_EQ(c.volume, 10000);
  c.volume = 4000;
  SaveConfig(c);
  EXPECT_EQ(ReadBytes(File() + "/inside"), "mine");
  EXPECT_EQ(
      Notices::Instance().Posted(),
      QStringList{"Settings cannot be read (it is a folder): they are kept for this run only"});
  ASSERT_TRUE(QDir(File()).removeRecursively());

  // 100 MB of garbage: not read (it would take QSettings minutes), renamed
  // aside, the settings start afresh.
  Notices::Instance().Clear();
  {
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < 100; ++i) {
      for (qsizetype j = 0; j < block.size(); ++j) block[j] = char((j * 7919 + i * 104729) >> 3);
      ASSERT_EQ(f.write(block), block.size());
    }
  }
  EXPECT_EQ(LoadConfig().volume, 10000);
  ASSERT_EQ(Copies(File()).size(), 1);
  EXPECT_EQ(QFileInfo(QFileInfo(File()).absolutePath() + "/" + Copies(File())[0]).size(),
            qint64(100) << 20);
  EXPECT_EQ(Notices::Instance().Posted(),
            QStringList{"Settings file was damaged: kept as " + Copies(File())[0]});

  // A settings folder that cannot be made (its parent is a file) or written
  // (a read-only file system).
  const QString notFolder = temp.file("not a folder");
  WriteBytes(notFolder, "x");
  exporttest::TSmallDisk disk(64 * 1024);
  const QByteArray mountPoint = QFile::encodeName(disk.file("").chopped(1));
  const bool readOnly = disk.Mounted() && ::mount(nullptr, mountPoint.constData(), nullptr,
                                                  MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  struct TCase {
    QString folder;
    QString notice;
  };
  std::vector<TCase> cases = {{notFolder, "Settings cannot be saved in " + notFolder +
                                              "/Quillsonic (" + notFolder + " is not a folder)"}};
  if (readOnly)
    cases.push_back({QString(mountPoint), "Settings cannot be saved in " + QString(mountPoint) +
                                              "/Quillsonic (" +
                                              QString::fromLocal8Bit(std::strerror(EROFS)) + ")"});
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.folder.toStdString());
    Notices::Instance().Clear();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, k.folder);
    EXPECT_EQ(LoadConfig().volume, 10000);
    EXPECT_EQ(Notices::Instance().Posted(), QStringList{k.notice});
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
  if (!readOnly) GTEST_SKIP() << "no read-only tmpfs here: " << disk.Why().toStdString();
}

// Without HOME the password database's home is used; without a usable one
// the stores stay in memory: nothing is read or written, and the window
// says so.
TEST_F(SettingsStore, WithoutAHomeNothingIsWrittenAtTheRoot) {
  struct TCase {
    QByteArray env, pw;
    QString chosen;
  };
  const QString here = temp.path();
  for (const TCase& c :
       {TCase{"/home/ana", "/root", "/home/ana"}, TCase{"", QFile::encodeName(here), here},
        TCase{"", "/", ""}, TCase{"", "", ""}, TCase{"", "/nonexistent", ""},
        TCase{"", QFile::encodeName(here + "/missing"), ""}})
    EXPECT_EQ(ChooseHomeFolder(c.env, c.pw), c.chosen)
        << c.env.constData() << " | " << c.pw.constData();

  Put("volume", 4000);
  const QByteArray before = ReadBytes(File());
  KeepUserStoresInMemory(true);
  EXPECT_TRUE(SongMemory::DefaultStoreFile().isEmpty());
  SettingsRecord c = LoadConfig();
  EXPECT_EQ(c.volume, 10000) << "nothing read";
  c.volume = 3000;
  SaveConfig(c);
  EXPECT_EQ(ReadBytes(File()), before) << "nothing written";
  SongMemory memory(SongMemory::DefaultStoreFile());
  SongState state;
  state.tempo = 100;
  memory.Remember("song", state);
  EXPECT_EQ(memory.Recall("song")->tempo, 100);
  EXPECT_FALSE(memory.Flush());
  EXPECT_FALSE(QFileInfo::exists(temp.file("data/Corvella")));
}

// A notice covers the status strip's text for its time, the next one
// follows, and what they covered comes back unless it was replaced.
TEST_F(SettingsStore, NoticesAreShownOnceEachInTurn) {
  QLabel strip("No sound output");
  QStringList shown;
  const auto show = [&](const QString& t) {
    shown << t;
    strip.setText(t);
  };
  PostNotice("first");
  PostNotice("first");
  NoticeDisplay display(
      nullptr, [&] { return strip.text(); }, show, 100);
  EXPECT_EQ(strip.text(), "first");
  PostNotice("second");
  PostNotice("first");
  EXPECT_EQ(strip.text(), "first") << "the first has its time";
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return strip.text() == "No sound output"; }));
  EXPECT_EQ(shown, (QStringList{"first", "second", "No sound output"}));
  // Replaced meanwhile: what replaced it stays.
  PostNotice("third");
  EXPECT_EQ(strip.text(), "third");
  strip.setText("Saved a.mp3");
  fixtures::Pump(400);
  EXPECT_EQ(strip.text(), "Saved a.mp3");
}
