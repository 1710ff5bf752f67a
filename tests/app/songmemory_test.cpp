#include "app/songmemory.h"
#include "app/notices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QCheckBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <sys/mount.h>
#include <functional>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "app/mainwindow.h"
#include "app/settings.h"
#include "app/transport.h"
#include "audio/songreader.h"
#include "appfixture.h"
#include "base/settingsrecord.h"
#include "fixtures.h"
#include "probe.h"
#include "waveview/waveview.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

namespace {

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A state with every field away from neutral, different for each n.
SongState Sample(int n) {
  SongState s;
  s.tempo = 100.0 + n;
  s.pitch = -25 - n;
  s.timbre = 7;
  s.selected = true;
  s.selStart = 1000 * n;
  s.selEnd = 1000 * n + 44100;
  s.loop = true;
  s.viewStart = 500;
  s.viewEnd = 90000 + n;
  s.bpm = 61.5;
  return s;
}

}  // namespace

// The key is the content's: a copy or a moved file keeps it; a change of
// the header, the middle, the end or the length gives another; a file that
// cannot be read has none. Small files are read whole, large ones in chunks.
TEST(SongKey, FollowsTheContentNotTheName) {
  fixtures::TTempDir temp;
  struct TCase {
    const char* name;
    double seconds;  // a 16-bit stereo 44.1 kHz WAV: 0.2 s ~ 35 KB, 6 s ~ 1 MB
  };
  for (const TCase& c : {TCase{"small", 0.2}, TCase{"large", 6.0}}) {
    SCOPED_TRACE(c.name);
    const QString song = temp.file(QString(c.name) + ".wav");
    fixtures::WriteWav(song, fixtures::Noise(c.seconds, 44100, 2, 0.5f, 7));
    const QString key = SongContentKey(song);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(SongContentKey(song), key);

    ASSERT_TRUE(QDir().mkpath(temp.file("elsewhere")));
    const QString moved = temp.file(QString("elsewhere/renamed %1.wav").arg(c.name));
    ASSERT_TRUE(QFile::rename(song, moved));
    EXPECT_EQ(SongContentKey(moved), key);
    EXPECT_TRUE(SongContentKey(song).isEmpty()) << "no file, no key";

    const QByteArray original = ReadBytes(moved);
    const qsizetype n = original.size();
    for (qsizetype at : {qsizetype(4), n / 2, n - 1}) {
      QByteArray changed = original;
      changed[at] = char(changed[at] ^ 0x5A);
      const QString other = temp.file("changed.wav");
      WriteBytes(other, changed);
      EXPECT_NE(SongContentKey(other), key) << "byte " << at << " of " << n;
    }
    const QString longer = temp.file("longer.wav");
    WriteBytes(longer, original + QByteArray(1, '\0'));
    EXPECT_NE(SongContentKey(longer), key);
  }
  EXPECT_NE(SongContentKey(temp.file("elsewhere/renamed small.wav")),
            SongContentKey(temp.file("elsewhere/renamed large.wav")));
}

// What is remembered comes back whole, from a new memory over the same
// store, for the song under its new name; other songs are unknown.
TEST(SongMemoryStore, RemembersEveryFieldAcrossInstancesAndMoves) {
  fixtures::TTempDir temp;
  const QString store = temp.file("data/Corvella/songmemory.json");
  const QString a = temp.file("a.wav"), b = temp.file("b.wav");
  fixtures::WriteWav(a, fixtures::Tone(440, 0.5));
  fixtures::WriteWav(b, fixtures::Tone(330, 0.5));
  {
    SongMemory memory(store);
    memory.Remember(SongContentKey(a), Sample(3));
    ASSERT_TRUE(memory.Flush());
  }
  ASSERT_TRUE(QFile::rename(a, temp.file("moved.wav")));
  SongMemory memory(store);
  const std::optional<SongState> back = memory.Recall(SongContentKey(temp.file("moved.wav")));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Sample(3));
  EXPECT_FALSE(memory.Recall(SongContentKey(b)).has_value());
  EXPECT_FALSE(memory.Recall(QString()).has_value());
}

// A neutral state is not kept, and Forget removes only its own song.
TEST(SongMemoryStore, NeutralStatesAndForgottenSongsAreNotKept) {
  fixtures::TTempDir temp;
  SongMemory memory(temp.file("store.json"));
  memory.Remember("one", Sample(1));
  memory.Remember("two", Sample(2));
  memory.Remember("one", SongState{});
  EXPECT_FALSE(memory.Recall("one").has_value());
  memory.Remember("three", Sample(3));
  memory.Forget("two");
  memory.Forget("never remembered");
  EXPECT_FALSE(memory.Recall("two").has_value());
  EXPECT_EQ(memory.Recall("three"), Sample(3));
  EXPECT_EQ(memory.Count(), 1);
  ASSERT_TRUE(memory.Flush());
  SongMemory again(temp.file("store.json"));
  EXPECT_EQ(again.Count(), 1);
  EXPECT_EQ(again.Recall("three"), Sample(3));
}

// Beyond its capacity the store drops the songs used longest ago; using a
// song again makes it the newest.
TEST(SongMemoryStore, DropsTheSongsUsedLongestAgo) {
  fixtures::TTempDir temp;
  SongMemory memory(temp.file("store.json"), 4);
  for (int i = 1; i <= 6; ++i) memory.Remember(QString("song%1").arg(i), Sample(i));
  EXPECT_EQ(memory.Count(), 4);
  EXPECT_FALSE(memory.Recall("song1").has_value());
  EXPECT_FALSE(memory.Recall("song2").has_value());
  memory.Remember("song3", Sample(33));  // used again: now the newest
  memory.Remember("song7", Sample(7));
  EXPECT_EQ(memory.Count(), 4);
  EXPECT_FALSE(memory.Recall("song4").has_value());
  for (const char* kept : {"song5", "song6", "song7"}) EXPECT_TRUE(memory.Recall(kept).has_value()) << kept;
  EXPECT_EQ(memory.Recall("song3"), Sample(33));

  // The default keeps 500 songs: a full store written as the program
  // writes it, then three more.
  QByteArray full = R"({"format":1,"songs":[)";
  for (int i = 0; i < 500; ++i) full += QString(R"(%1{"key":"s%2","tempo":%3})").arg(i ? "," : "").arg(i).arg(i + 1).toUtf8();
  full += "]}";
  WriteBytes(temp.file("large.json"), full);
  SongMemory large(temp.file("large.json"));
  ASSERT_EQ(large.Count(), 500);
  for (int i = 500; i < 503; ++i) large.Remember(QString("s%1").arg(i), Sample(i));
  EXPECT_EQ(large.Count(), 500);
  EXPECT_FALSE(large.Recall("s2").has_value());
  EXPECT_EQ(large.Recall("s3")->tempo, 4);
  EXPECT_TRUE(large.Recall("s502").has_value());
  ASSERT_TRUE(large.Flush());
  SongMemory reread(temp.file("large.json"));
  EXPECT_EQ(reread.Count(), 500);
  EXPECT_FALSE(reread.Recall("s2").has_value());
  EXPECT_EQ(reread.Recall("s3")->tempo, 4);

  // A store far over the capacity (a hand-made one, or one of an older
  // program) is cut to the most recent songs as it is read, oldest first.
  QByteArray over = R"({"format":1,"songs":[)";
  for (int i = 0; i < 1200; ++i)
    over += QString(R"(%1{"key":"o%2","tempo":%3})").arg(i ? "," : "").arg(i).arg(i + 1).toUtf8();
  over += "]}";
  WriteBytes(temp.file("over.json"), over);
  SongMemory cut(temp.file("over.json"));
  EXPECT_EQ(cut.Count(), 500);
  EXPECT_FALSE(cut.Recall("o699").has_value());
  EXPECT_EQ(cut.Recall("o700")->tempo, 701);
  EXPECT_EQ(cut.Recall("o1199")->tempo, 1200);
  ASSERT_TRUE(cut.Flush());
  EXPECT_EQ(ReadBytes(temp.file("over.json")).count(R"("key":)"), 500)
      << "written cut, without a change";
}

// A store that does not parse is never written over: it is renamed aside
// as songmemory.json.damaged-DATE, the songs still readable in it are
// kept, and the user is told once. Entries damaged on their own are
// skipped; an empty store holds nothing to keep.
TEST(SongMemoryStore, DamagedStoreIsKeptAsideAndReplaced) {
  fixtures::TTempDir temp;
  const QString good = R"({"format":1,"songs":[{"key":"kept","tempo":250,"selected":true,"selStart":10,"selEnd":20}]})";
  struct TCase {
    const char* name;
    QByteArray bytes;
    int survivors;  // entries still recalled
    bool setAside;  // the store was damaged: renamed aside and reported
  };
  const TCase cases[] = {
      {"empty file", "", 0, false},
      {"binary garbage", QByteArray("\x00\xff\x13\x88garbage\x01", 13), 0, true},
      {"cut off mid-write", good.left(good.size() / 2).toUtf8(), 0, true},
      {"a list, not an object", "[1,2,3]", 0, true},
      {"another format", R"({"format":99,"songs":[{"key":"kept","tempo":250}]})", 0, true},
      {"songs not a list", R"({"format":1,"songs":{"key":"kept"}})", 0, true},
      {"bad entries among good",
       R"({"format":1,"songs":[7,"x",{"tempo":3},{"key":"kept","tempo":250,"pitch":"high"}]})", 1,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Notices::Instance().Clear();
    const QString folder = temp.file(c.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString store = folder + "/songmemory.json";
    WriteBytes(store, c.bytes);
    SongMemory memory(store);
    EXPECT_EQ(memory.Count(), c.survivors);
    EXPECT_FALSE(memory.Recall("other").has_value());
    if (c.survivors) {
      const std::optional<SongState> kept = memory.Recall("kept");
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->tempo, 250);
      EXPECT_EQ(kept->pitch, 0) << "a mistyped value keeps its neutral default";
    }
    memory.Remember("new", Sample(1));
    ASSERT_TRUE(memory.Flush());
    EXPECT_EQ(memory.Count(), c.survivors + 1);
    EXPECT_EQ(SongMemory(store).Count(), c.survivors + 1);
    const QStringList aside = QDir(folder).entryList({"songmemory.json.damaged-*"}, QDir::Files);
    const QStringList notices = Notices::Instance().Posted();
    if (c.setAside) {
      ASSERT_EQ(aside.size(), 1);
      EXPECT_TRUE(QRegularExpression(R"(^songmemory\.json\.damaged-\d{8}-\d{6}$)")
                      .match(aside[0])
                      .hasMatch())
          << aside[0].toStdString();
      EXPECT_EQ(ReadBytes(folder + "/" + aside[0]), c.bytes) << "kept byte for byte";
      ASSERT_EQ(notices.size(), 1);
      EXPECT_TRUE(notices[0].startsWith("Song memory was damaged")) << notices[0].toStdString();
      EXPECT_TRUE(notices[0].contains(aside[0])) << notices[0].toStdString();
    } else {
      EXPECT_TRUE(aside.isEmpty());
      EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();
    }
  }
  // A store made well is left as it is.
  const QString store = temp.file("good.json");
  WriteBytes(store, good.toUtf8());
  EXPECT_EQ(SongMemory(store).Recall("kept")->selEnd, 20);
  EXPECT_EQ(ReadBytes(store), good.toUtf8());
}

// One character lost from a store of three songs: the next change keeps the
// other two (read out of the damaged store) and the damaged file, once; a
// second run over the same damaged bytes makes no second copy.
TEST(SongMemoryStore, OneDamagedByteLosesNoOtherSong) {
  fixtures::TTempDir temp;
  const QString store = temp.file("songmemory.json");
  {
    SongMemory memory(store);
    for (int i = 1; i <= 3; ++i) memory.Remember(QString("song%1").arg(i), Sample(i));
    ASSERT_TRUE(memory.Flush());
  }
  const QByteArray whole = ReadBytes(store);
  struct TCase {
    const char* name;
    char lost;  // the character removed (its first one in the second entry)
    int recovered;
  };
  for (const TCase& c : {TCase{"a quote", '"', 2}, TCase{"a comma", ',', 2},
                         TCase{"a closing brace", '}', 2}, TCase{"a colon", ':', 2}}) {
    SCOPED_TRACE(c.name);
    Notices::Instance().Clear();
    for (const QString& f : QDir(temp.path()).entryList({"songmemory.json.damaged-*"}, QDir::Files))
      QFile::remove(temp.file(f));
    const qsizetype second = whole.indexOf("song2");
    ASSERT_GT(second, 0);
    QByteArray damaged = whole;
    damaged.remove(damaged.indexOf(c.lost, second), 1);
    for (int run = 0; run < 2; ++run) {
      WriteBytes(store, damaged);
      SongMemory memory(store);
      EXPECT_EQ(memory.Count(), c.recovered);
      EXPECT_EQ(memory.Recall("song1"), Sample(1));
      EXPECT_EQ(memory.Recall("song3"), Sample(3));
      // The user opens a song and changes it three times.
      for (int press = 0; press < 3; ++press) memory.Remember("opened", Sample(10 + press));
      ASSERT_TRUE(memory.Flush());
    }
    SongMemory after(store);
    EXPECT_EQ(after.Count(), c.recovered + 1);
    EXPECT_EQ(after.Recall("song1"), Sample(1));
    EXPECT_EQ(after.Recall("song3"), Sample(3));
    EXPECT_EQ(after.Recall("opened"), Sample(12));
    const QStringList aside =
        QDir(temp.path()).entryList({"songmemory.json.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << "kept once";
    EXPECT_EQ(ReadBytes(temp.file(aside[0])), damaged);
    const QStringList notices = Notices::Instance().Posted();
    ASSERT_EQ(notices.size(), 2) << notices.join(" | ").toStdString();
    EXPECT_EQ(notices[0], "Song memory was damaged: kept as " + aside[0] +
                              QString(" (%1 songs recovered)").arg(c.recovered));
    EXPECT_TRUE(notices[1].contains("a copy was kept before")) << notices[1].toStdString();
  }
}

// Stores that cannot be read or written: said once each, the memory works
// for the run, and what is there is not written over.
TEST(SongMemoryStore, UnusableStoresAreReportedOnce) {
  fixtures::TTempDir temp;
  struct TCase {
    const char* name;
    std::function<QString()> prepare;  // returns the store's path
    QString notice;                    // the start of the one notice
  };
  ASSERT_TRUE(QDir().mkpath(temp.file("folder/songmemory.json")));
  WriteBytes(temp.file("folder/songmemory.json/inside"), "mine");
  WriteBytes(temp.file("a file"), "not a folder");
  exporttest::TSmallDisk readOnly(64 * 1024);
  const QByteArray mountPoint = QFile::encodeName(readOnly.file("").chopped(1));
  const bool remounted = readOnly.Mounted() && ::mount(nullptr, mountPoint.constData(), nullptr,
                                                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  std::vector<TCase> cases = {
      {"a folder", [&] { return temp.file("folder/songmemory.json"); },
       "Song memory cannot be read (it is a folder): songs are kept for this run only"},
      {"a path under a file", [&] { return temp.file("a file/songmemory.json"); },
       "Song memory cannot be saved in " + temp.file("a file") + " (" + temp.file("a file") +
           " is not a folder)"},
      {"100 MB of garbage",
       [&] {
         QFile f(temp.file("garbage/songmemory.json"));
         QDir().mkpath(temp.file("garbage"));
         if (f.open(QIODevice::WriteOnly)) {
           QByteArray block(1 << 20, '\0');
           for (int i = 0; i < 100; ++i) {
             for (qsizetype j = 0; j < block.size(); ++j)
               block[j] = char((j * 7919 + i * 104729) >> 3);
             f.write(block);
           }
         }
         return f.fileName();
       },
       "Song memory was damaged: kept as songmemory.json.damaged-"},
  };
  if (remounted)
    cases.push_back({"a read-only file system", [&] { return readOnly.file("songmemory.json"); },
                     "Song memory cannot be saved in " + QString(mountPoint) + " (" +
                         QString::fromLocal8Bit(std::strerror(EROFS)) + ")"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Notices::Instance().Clear();
    const QString store = c.prepare();
    {
      SongMemory memory(store);
      EXPECT_EQ(memory.Count(), 0);
      for (int i = 0; i < 3; ++i) {
        memory.Remember(QString("song%1").arg(i), Sample(i));
        memory.Flush();
      }
      EXPECT_EQ(memory.Recall("song2"), Sample(2)) << "remembered for this run";
      EXPECT_EQ(memory.Flush(), QString(c.name) == "100 MB of garbage");
    }
    const QStringList notices = Notices::Instance().Posted();
    ASSERT_EQ(notices.size(), 1) << notices.join(" | ").toStdString();
    EXPECT_TRUE(notices[0].startsWith(c.notice)) << notices[0].toStdString();
  }
  EXPECT_EQ(ReadBytes(temp.file("folder/songmemory.json/inside")), "mine")
      << "the folder is left alone";
  EXPECT_EQ(QDir(temp.file("garbage")).entryList({"songmemory.json.damaged-*"}, QDir::Files).size(),
            1);
  if (!remounted) GTEST_SKIP() << "no read-only tmpfs here: " << readOnly.Why().toStdString();
}

// Two memories over one store (two windows): each write lays the memory's
// own changes over what the other wrote meanwhile.
TEST(SongMemoryStore, TwoWindowsDoNotUndoEachOther) {
  fixtures::TTempDir temp;
  const QString store = temp.file("songmemory.json");
  SongMemory one(store), two(store);
  ASSERT_EQ(one.Count(), 0);
  ASSERT_EQ(two.Count(), 0);
  one.Remember("a", Sample(1));
  ASSERT_TRUE(one.Flush());
  two.Remember("b", Sample(2));
  ASSERT_TRUE(two.Flush());
  one.Remember("c", Sample(3));
  one.Forget("a");
  ASSERT_TRUE(one.Flush());
  two.Remember("d", Sample(4));
  ASSERT_TRUE(two.Flush());
  SongMemory after(store);
  EXPECT_EQ(after.Count(), 3);
  EXPECT_FALSE(after.Recall("a").has_value());
  for (const auto& [key, n] : {std::pair{"b", 2}, std::pair{"c", 3}, std::pair{"d", 4}})
    EXPECT_EQ(after.Recall(key), Sample(n)) << key;
}

// A writer killed with SIGKILL at any moment leaves a whole store: the
// previous one or the new one, never a part.
TEST(SongMemoryStore, KillMidWriteLeavesAWholeStore) {
  fixtures::TTempDir temp;
  const QString store = temp.file("store.json");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    QProcess writer;
    writer.start(SONGMEMORY_WRITER, {store});
    ASSERT_TRUE(writer.waitForStarted(10000));
    ASSERT_TRUE(fixtures::PumpUntil(30000, [&] {
      writer.waitForReadyRead(10);
      return writer.readAllStandardOutput().contains("ready") || writer.state() != QProcess::Running;
    }));
    ASSERT_EQ(writer.state(), QProcess::Running) << writer.readAllStandardError().constData();
    fixtures::Pump(int(QRandomGenerator::global()->bounded(5, 120)));
    writer.kill();  // SIGKILL
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    SongMemory memory(store);
    EXPECT_EQ(memory.Count(), 50);
  }
}

// On a full disk the write fails and the previous store stays whole.
TEST(SongMemoryStore, FullDiskKeepsThePreviousStore) {
  exporttest::TSmallDisk disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
  const QString store = disk.file("songmemory.json");
  Notices::Instance().Clear();
  SongMemory memory(store);
  memory.Remember("first", Sample(1));
  ASSERT_TRUE(memory.Flush());
  // Fill the disk.
  QFile filler(disk.file("filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    memory.Remember(QString("more%1").arg(i), Sample(i));
    failed = !memory.Flush();
  }
  EXPECT_TRUE(failed) << "the disk never filled";
  const QStringList notices = Notices::Instance().Posted();
  ASSERT_EQ(notices.size(), 1) << notices.join(" | ").toStdString();
  EXPECT_TRUE(notices[0].startsWith("Song memory cannot be saved in " + disk.file("").chopped(1)))
      << notices[0].toStdString();
  EXPECT_TRUE(notices[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
      << notices[0].toStdString();
  EXPECT_EQ(memory.Recall("first"), Sample(1));
  EXPECT_GE(memory.Count(), 1);
  EXPECT_EQ(disk.Entries(), QStringList({"filler", "songmemory.json"})) << "no temporary file is left";
}

class SongMemoryWindow : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
    // Two songs of the same length whose channels differ; a has a tempo
    // (clicks at 120 BPM) that the analysis pass measures.
    fixtures::TSignal a = fixtures::Clicks(22050, 12.0);
    for (size_t i = 1; i < a.samples.size(); i += 2) a.samples[i] *= 0.25f;
    fixtures::WriteWav(songA, a);
    fixtures::WriteWav(songB, fixtures::Noise(12.0, 44100, 2, 0.3f, 11));
  }
  QString StoreFile() const { return temp.file("data/Corvella/songmemory.json"); }
  // Sliders and selection of the window.
  static void ExpectState(MainWindow& w, double tempo, double pitch, double timbre, bool selected,
                          int64_t start = 0, int64_t end = 0) {
    EXPECT_EQ(w.tempobar->Position(), tempo);
    EXPECT_EQ(w.PitchBar->Position(), pitch);
    EXPECT_EQ(w.TimbreBar->Position(), timbre);
    const SongState s = w.CurrentSongState();
    EXPECT_EQ(s.selected, selected);
    EXPECT_EQ(w.songInfo->text().contains("Selection"), selected) << w.songInfo->text().toStdString();
    if (selected) {
      EXPECT_EQ(s.selStart, start);
      EXPECT_EQ(s.selEnd, end);
    }
  }
  // The shown range; count 0: the whole song.
  static void ExpectShown(MainWindow& w, int64_t start, int64_t count) {
    const ViewRange shown = w.view->VisibleRange();
    if (count == 0) {
      EXPECT_EQ(shown.Start, 0);
      EXPECT_EQ(shown.Count, w.reader->FrameCount);
    } else {
      EXPECT_EQ(shown.Start, start);
      EXPECT_EQ(shown.Count, count);
    }
  }
  const QString songA = temp.file("a.wav");
  const QString songB = temp.file("b.wav");
};

// Open a song, change its sliders, selection, zoom and BPM octave, open
// another, open the first again (moved to another folder, and in a new
// window): restored, the zoom and the octave once the analysis pass has
// shown the song whole and measured it.
TEST_F(SongMemoryWindow, ReopenedSongComesBackAsItWasLeft) {
  {
    MainWindow w;
    w.DropFiles({songA});
    ASSERT_TRUE(fixtures::PumpUntil(60000, [&] { return w.Targets().bpm != 0; }));
    ASSERT_EQ(w.Targets().bpm, 120);
    w.Targets().SetBpmOctave(-1);
    w.SetLoop(true);
    w.tempobar->SetPosition(-300);
    w.PitchBar->SetPosition(25);
    w.TimbreBar->SetPosition(-40);
    w.view->SetSelection(true, 22050, 88200);
    w.view->SetVisibleRange(44100, 176400);
    // Written shortly after the change, without leaving the song.
    ASSERT_TRUE(fixtures::PumpUntil(10000, [&] { return SongMemory(StoreFile()).Count() == 1; }));

    ASSERT_TRUE(w.openfile(songB));
    ExpectState(w, 0, 0, 0, false);
    ExpectShown(w, 0, 0);
    EXPECT_FALSE(w.transport->Loop());
    EXPECT_FALSE(w.LoopButton->isChecked());
    w.PitchBar->SetPosition(-10);

    ASSERT_TRUE(QDir().mkpath(temp.file("moved")));
    ASSERT_TRUE(QFile::rename(songA, temp.file("moved/renamed.wav")));
    w.DropFiles({temp.file("moved/renamed.wav")});
    ExpectState(w, -300, 25, -40, true, 22050, 88200);
    ExpectShown(w, 44100, 176400);
    EXPECT_TRUE(w.transport->Loop());
    EXPECT_TRUE(w.LoopButton->isChecked());
    EXPECT_EQ(w.ScaleLabel->text(), "+2.5 st");
    ASSERT_TRUE(fixtures::PumpUntil(60000, [&] { return w.Targets().bpm != 0; }));
    EXPECT_EQ(w.Targets().bpm, 120);
    ExpectShown(w, 44100, 176400);
    EXPECT_EQ(w.Targets().BpmOctave(), -1);
    EXPECT_EQ(w.Targets().SongBpm(), 60);

    ASSERT_TRUE(w.openfile(songB));
    ExpectState(w, 0, -10, 0, false);
    w.TimbreBar->SetPosition(15);
  }
  // Closing the window remembers the open song's last change.
  MainWindow w;
  ASSERT_TRUE(w.openfile(temp.file("moved/renamed.wav")));
  ExpectState(w, -300, 25, -40, true, 22050, 88200);
  ExpectShown(w, 44100, 176400);
  EXPECT_EQ(w.CurrentSongState().bpm, 60) << "kept while the song is not measured";
  ASSERT_TRUE(w.openfile(songB));
  ExpectState(w, 0, -10, 15, false);
}

// RESET returns the song to neutral and forgets it: it opens neutral again.
TEST_F(SongMemoryWindow, ResetReturnsToNeutralAndForgets) {
  MainWindow w;
  EXPECT_FALSE(w.ResetButton->isEnabled());
  ASSERT_TRUE(w.openfile(songA));
  w.PublishResult(120.0f);  // as the analysis pass reports it
  EXPECT_TRUE(w.ResetButton->isEnabled());
  w.tempobar->SetPosition(500);
  w.TimbreBar->SetPosition(30);
  w.view->SetSelection(true, 1000, 50000);
  w.view->SetVisibleRange(0, 100000);
  w.Targets().SetBpmOctave(1);
  w.SetLoop(true);
  EXPECT_NE(w.StatusNoteText(), kRestoredNote);
  ASSERT_TRUE(w.openfile(songB));
  EXPECT_NE(w.StatusNoteText(), kRestoredNote);  // nothing remembered for B
  ASSERT_TRUE(w.openfile(songA));
  w.PublishResult(120.0f);
  ExpectState(w, 500, 0, 30, true, 1000, 50000);
  ExpectShown(w, 0, 100000);
  EXPECT_EQ(w.Targets().BpmOctave(), 1);
  EXPECT_TRUE(w.transport->Loop());
  // The strip says that the song came back as it was left, and how to undo it.
  EXPECT_EQ(w.StatusNoteText(), kRestoredNote);
  EXPECT_TRUE(w.statusNote->isVisibleTo(&w));

  w.ResetButton->click();
  EXPECT_NE(w.StatusNoteText(), kRestoredNote);
  ExpectState(w, 0, 0, 0, false);
  ExpectShown(w, 0, 0);
  EXPECT_EQ(w.Targets().BpmOctave(), 0);
  EXPECT_FALSE(w.transport->Loop());
  EXPECT_EQ(w.TempoLabel->text(), "0.0 %");
  ASSERT_TRUE(w.songMemory->Flush());  // written in the background
  EXPECT_EQ(SongMemory(StoreFile()).Count(), 0);
  ASSERT_TRUE(w.openfile(songB));
  ASSERT_TRUE(w.openfile(songA));
  ExpectState(w, 0, 0, 0, false);
  ExpectShown(w, 0, 0);
}

// With the setting off nothing is restored and nothing is written; the
// setting is stored with the others and set from the settings window.
TEST_F(SongMemoryWindow, SettingOffNeitherRestoresNorRecords) {
  {
    MainWindow w;
    ASSERT_TRUE(w.openfile(songA));
    w.tempobar->SetPosition(200);
    ASSERT_TRUE(w.openfile(songB));
    EXPECT_TRUE(w.settingsform->RememberSongs->isChecked());
    w.settingsform->RememberSongs->setChecked(false);
    w.ApplySettings(true);
    EXPECT_FALSE(w.config.songmemory);
    ASSERT_TRUE(w.openfile(songA));
    ExpectState(w, 0, 0, 0, false);
    w.PitchBar->SetPosition(40);
    ASSERT_TRUE(w.openfile(songB));
  }
  {
    auto s = Store();
    EXPECT_EQ(s->value("Settings/songmemory").toInt(), 0);
  }
  const QByteArray before = ReadBytes(StoreFile());
  {
    MainWindow w;
    EXPECT_FALSE(w.config.songmemory);
    EXPECT_FALSE(w.settingsform->RememberSongs->isChecked());
    ASSERT_TRUE(w.openfile(songA));
    ExpectState(w, 0, 0, 0, false);
    w.TimbreBar->SetPosition(50);
    ASSERT_TRUE(w.openfile(songB));
  }
  EXPECT_EQ(ReadBytes(StoreFile()), before) << "nothing written while off";
  // Turned on again, the song remembered before comes back.
  Put("songmemory", 1);
  MainWindow w;
  ASSERT_TRUE(w.openfile(songA));
  ExpectState(w, 200, 0, 0, false);
}

// A damaged store is said once in the status strip of the window, whose
// memory still recalls the songs that could be read out of it.
TEST_F(SongMemoryWindow, DamagedStoreIsToldInTheStatusStrip) {
  {
    SongMemory memory(StoreFile());
    memory.Remember(SongContentKey(songA), Sample(1));
    memory.Remember("other", Sample(2));
    ASSERT_TRUE(memory.Flush());
  }
  QByteArray damaged = ReadBytes(StoreFile());
  damaged.remove(damaged.indexOf("other") - 1, 1);  // a lost quote
  WriteBytes(StoreFile(), damaged);
  MainWindow w;
  ASSERT_TRUE(fixtures::PumpUntil(10000, [&] {
    return w.statusNote->text().startsWith("Song memory was damaged");
  })) << w.statusNote->text().toStdString();
  EXPECT_TRUE(w.statusNote->isVisible() || !w.isVisible());
  EXPECT_TRUE(w.statusNote->text().endsWith(" (1 song recovered)"))
      << w.statusNote->text().toStdString();
  ASSERT_TRUE(w.openfile(songA));
  ExpectState(w, Sample(1).tempo, Sample(1).pitch, Sample(1).timbre, true, Sample(1).selStart,
              Sample(1).selEnd);
  EXPECT_EQ(
      QDir(temp.file("data/Corvella")).entryList({"songmemory.json.damaged-*"}, QDir::Files).size(),
      1);
}

// A song opened while a large store is still being read gets its state once
// the read is over (whichever comes first), and a song the user changes
// meanwhile keeps what the user set.
TEST_F(SongMemoryWindow, SongOpenedDuringTheReadIsRecalledAfterIt) {
  const QString keyA = SongContentKey(songA), keyB = SongContentKey(songB);
  QByteArray store = R"({"format":1,"songs":[)";
  for (int i = 0; i < 60000; ++i)
    store += QString(R"({"key":"%1","tempo":%2,"selected":true,"selStart":%3,"selEnd":%4},)")
                 .arg(QString::number(i).repeated(8))
                 .arg(i % 500)
                 .arg(i)
                 .arg(i + 44100)
                 .toUtf8();
  store += QString(R"({"key":"%1","tempo":-300,"pitch":25},{"key":"%2","tempo":400}]})")
               .arg(keyA, keyB)
               .toUtf8();
  ASSERT_TRUE(QDir().mkpath(temp.file("data/Corvella")));
  WriteBytes(StoreFile(), store);
  {
    MainWindow w;
    ASSERT_TRUE(w.openfile(songA));
    ASSERT_TRUE(fixtures::PumpUntil(20000, [&] { return w.songMemory->Loaded(); }));
    fixtures::Pump(50);
    ExpectState(w, -300, 25, 0, false);
    w.RememberSong();
    ASSERT_TRUE(w.songMemory->Flush());
  }
  // Trimmed to the 500 most recent as it was read, and written so.
  EXPECT_EQ(SongMemory(StoreFile()).Count(), 500);
  {
    MainWindow w;
    ASSERT_TRUE(w.openfile(songB));
    w.PitchBar->SetPosition(-10);  // the user's change wins over a late recall
    ASSERT_TRUE(fixtures::PumpUntil(20000, [&] { return w.songMemory->Loaded(); }));
    fixtures::Pump(50);
    if (w.tempobar->Position() == 0)
      ExpectState(w, 0, -10, 0, false);  // changed before the recall
    else
      ExpectState(w, 400, -10, 0, false);  // the read was over first
  }
}
