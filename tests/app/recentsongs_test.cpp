#include "app/recentsongs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <unistd.h>

#include "app/keyboardcontroller.h"
#include "app/mainwindow.h"
#include "app/settings.h"
#include "appfixture.h"
#include "widgets/gradientbutton.h"

namespace corvella {}
using namespace corvella;

namespace {

class RecentSongsTest : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
  }
  // A short playable song in the sandbox.
  QString Song(const QString& name) const {
    const QString path = temp.file(name);
    fixtures::WriteWav(path, fixtures::Tone(440, 0.5, 44100, 2));
    return path;
  }
  // The menu's song entries as shown: text, enabled, tooltip.
  static std::vector<QAction*> SongEntries(MainWindow& w) {
    w.Recent().Fill();
    std::vector<QAction*> out;
    for (QAction* a : w.Recent().Menu()->actions())
      if (a->data().isValid()) out.push_back(a);
    return out;
  }
};

}  // namespace

TEST(RecentSongsList, NewestFirstWithoutRepeatsAndBounded) {
  struct Case {
    QStringList before;
    QString added;
    QStringList after;
  };
  QStringList eleven;
  for (int i = 0; i < 11; ++i) eleven << QString("/m/%1.wav").arg(i);
  const std::vector<Case> cases = {
      {{}, "/m/a.wav", {"/m/a.wav"}},
      {{"/m/a.wav", "/m/b.wav"}, "/m/b.wav", {"/m/b.wav", "/m/a.wav"}},
      {{"/m/a.wav"}, "/m/x/../b.wav", {"/m/b.wav", "/m/a.wav"}},
      {{"/m/a.wav", ""}, "", {"/m/a.wav", ""}},  // an empty path changes nothing
      {{"/m/a.wav", ""}, "/m/c.wav", {"/m/c.wav", "/m/a.wav"}},
      {eleven.mid(0, 10), "/m/new.wav", QStringList{"/m/new.wav"} + eleven.mid(0, 9)},
      {eleven, "/m/3.wav", QStringList{"/m/3.wav", "/m/0.wav", "/m/1.wav", "/m/2.wav", "/m/4.wav",
                                       "/m/5.wav", "/m/6.wav", "/m/7.wav", "/m/8.wav", "/m/9.wav"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecentSongs::WithSong(c.before, c.added), c.after) << c.added.toStdString();
}

TEST(RecentSongsList, SaysWhyASongCannotBeOpened) {
  fixtures::TTempDir temp;
  const QString song = temp.file("song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 0.1, 44100, 1));
  EXPECT_EQ(RecentSongs::Unavailable(song), "");
  EXPECT_EQ(RecentSongs::Unavailable(temp.file("gone.wav")), "not found");
  EXPECT_EQ(RecentSongs::Unavailable(temp.file("gone/song.wav")), "folder not found");
  ASSERT_TRUE(QDir().mkpath(temp.file("folder.wav")));
  EXPECT_EQ(RecentSongs::Unavailable(temp.file("folder.wav")), "is a folder");
  if (::geteuid() != 0) {
    QFile(song).setPermissions(QFileDevice::WriteOwner);
    EXPECT_EQ(RecentSongs::Unavailable(song), "not readable");
  }
}

// The list lives in the settings store beside the other values, which keep
// their names and values; a shorter list leaves nothing of a longer one.
TEST_F(RecentSongsTest, StoredAsAnArrayWithoutTouchingOtherValues) {
  Put("volume", 9000);
  Put("recent", "/somewhere/");
  QStringList paths;
  for (int i = 0; i < 4; ++i) paths << temp.file(QString("a, \"b\"=%1.wav").arg(i));
  SaveRecentSongs(paths);
  SettingsRecord c = LoadConfig();
  EXPECT_EQ(c.recentsongs, paths);
  EXPECT_EQ(c.volume, 9000);
  EXPECT_EQ(c.recent, "/somewhere/");
  SaveRecentSongs(paths.mid(0, 1));
  c = LoadConfig();
  EXPECT_EQ(c.recentsongs, paths.mid(0, 1));
  c.recentsongs = paths.mid(1, 2);
  SaveConfig(c);
  EXPECT_EQ(LoadConfig().recentsongs, paths.mid(1, 2));
  auto s = Store();
  EXPECT_EQ(s->value("Settings/volume").toInt(), 9000);
  EXPECT_EQ(s->value("Settings/recentsongs/size").toInt(), 2);
  EXPECT_FALSE(s->contains("Settings/recentsongs/3/path"));
}

// Opening songs fills the menu, newest first; a song gone since is greyed
// with the reason; an entry opens its song; the list survives the window.
TEST_F(RecentSongsTest, MenuListsOpenedSongsAndGreysMissingOnes) {
  const QString a = Song("first & best.wav");
  const QString b = Song("second.wav");
  {
    MainWindow w;
    ASSERT_EQ(SongEntries(w).size(), 0u);
    ASSERT_TRUE(w.openfile(a));
    ASSERT_TRUE(w.openfile(b));
    ASSERT_TRUE(w.openfile(a));
    const auto entries = SongEntries(w);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->data().toString(), QFileInfo(a).absoluteFilePath());
    EXPECT_TRUE(entries[0]->text().startsWith("&1 first && best.wav")) << entries[0]->text().toStdString();
    EXPECT_EQ(entries[1]->data().toString(), QFileInfo(b).absoluteFilePath());
    // Stored at once, not only when the window closes.
    EXPECT_EQ(LoadConfig().recentsongs.size(), 2);
  }
  ASSERT_TRUE(QFile::remove(a));
  MainWindow w;
  const auto entries = SongEntries(w);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0]->isEnabled());
  EXPECT_TRUE(entries[0]->text().contains("(not found)")) << entries[0]->text().toStdString();
  EXPECT_TRUE(entries[0]->toolTip().endsWith(": not found"));
  EXPECT_TRUE(entries[1]->isEnabled());
  entries[1]->trigger();
  EXPECT_EQ(w.windowTitle(), "second.wav - Corvella");
  // The missing song stays listed (it may come back), after the one opened.
  const auto after = SongEntries(w);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->data().toString(), QFileInfo(b).absoluteFilePath());
  // Clearing empties the menu and the store.
  for (QAction* x : w.Recent().Menu()->actions())
    if (x->objectName() == "clearRecent") x->trigger();
  EXPECT_EQ(SongEntries(w).size(), 0u);
  EXPECT_TRUE(LoadConfig().recentsongs.isEmpty());
}

// At start without a song, the last one is offered in the status strip: no
// box waits, the link opens it, and the offer goes once a song is open.
TEST_F(RecentSongsTest, LastSongIsOfferedWithoutABox) {
  const QString a = Song("last.wav");
  SaveRecentSongs({a});
  fixtures::TMessageObserver boxes;
  MainWindow w;
  w.show();
  fixtures::Pump(50);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(boxes.texts().isEmpty());
  ASSERT_EQ(w.Recent().OfferText(), "Last song: last.wav");
  // Shown even when a lasting notice (no sound output) was there first.
  ASSERT_EQ(w.StatusNoteText(), w.Recent().OfferText());
  EXPECT_EQ(w.windowTitle(), "Corvella");
  ASSERT_TRUE(w.statusAction->isVisible());
  EXPECT_TRUE(w.statusAction->text().contains("Open it (Ctrl+R)"));
  const QString before = w.StatusNoteText();
  emit w.statusAction->linkActivated("action");
  EXPECT_EQ(w.windowTitle(), "last.wav - Corvella");
  EXPECT_NE(w.StatusNoteText(), before);
  EXPECT_TRUE(boxes.texts().isEmpty());
}

// Ctrl+R drops the menu from OPEN with the last song ready for Enter,
// which opens it.
TEST_F(RecentSongsTest, CtrlROpensTheMenuAndEnterTheLastSong) {
  const QString a = Song("older.wav");
  const QString b = Song("newest.wav");
  SaveRecentSongs({temp.file("gone.wav"), b, a});
  MainWindow w;
  w.show();
  QApplication::setActiveWindow(&w);
  QApplication::processEvents();
  QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
  QMenu* menu = w.Recent().Menu();
  ASSERT_TRUE(fixtures::PumpUntil(2000, [&] { return menu->isVisible(); }));
  ASSERT_NE(menu->activeAction(), nullptr);
  // The missing first entry is skipped.
  EXPECT_EQ(menu->activeAction()->data().toString(), QFileInfo(b).absoluteFilePath());
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(fixtures::PumpUntil(2000, [&] { return w.windowTitle() == "newest.wav - Corvella"; }));
  EXPECT_FALSE(menu->isVisible());
}

// A missing last song is not offered; a song on the command line is not
// covered by an offer.
TEST_F(RecentSongsTest, NoOfferForAMissingSongOrWithASongToOpen) {
  SaveRecentSongs({temp.file("gone.wav")});
  {
    MainWindow w;
    EXPECT_EQ(w.Recent().OfferText(), "");
    EXPECT_FALSE(w.StatusNoteText().startsWith("Last song"));
  }
  const QString a = Song("a.wav");
  const QString b = Song("b.wav");
  SaveRecentSongs({a});
  MainWindow w({b});
  EXPECT_EQ(w.Recent().OfferText(), "");
  EXPECT_EQ(w.windowTitle(), "b.wav - Corvella");
}

// Dropping several files opens the first and says so; other addresses in
// a drop are left out; a drop of none is refused.
TEST_F(RecentSongsTest, DropOfSeveralOpensTheFirstAndSaysSo) {
  const QString a = Song("dropped one.wav");
  const QString b = Song("dropped two.wav");
  MainWindow w;
  QMimeData mime;
  mime.setUrls({QUrl("https://example.invalid/x.wav"), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(&w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  EXPECT_EQ(w.windowTitle(), "dropped one.wav - Corvella");
  EXPECT_EQ(w.StatusNoteText(), "2 files dropped: opened the first, dropped one.wav");
  EXPECT_EQ(LoadConfig().recentsongs.value(0), QFileInfo(a).absoluteFilePath());

  QMimeData remote;
  remote.setUrls({QUrl("https://example.invalid/x.wav")});
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  refused.setAccepted(false);
  QApplication::sendEvent(&w, &refused);
  EXPECT_FALSE(refused.isAccepted());

  // One file alone: opened, nothing said about the others.
  w.ShowStatusNote("");
  w.DropFiles({b});
  EXPECT_EQ(w.windowTitle(), "dropped two.wav - Corvella");
  EXPECT_EQ(w.StatusNoteText(), "");
}

TEST(RecentSongsKeys, HelpListsTheMenuAndTheDrop) {
  bool menu = false, drop = false;
  for (const KeyHelpLine& l : KeyHelpLines()) {
    menu = menu || QString(l.keys) == "Ctrl+R";
    drop = drop || QString(l.keys).startsWith("Drop");
  }
  EXPECT_TRUE(menu);
  EXPECT_TRUE(drop);
}
