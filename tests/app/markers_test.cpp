#include "app/markers.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTest>

#include "app/mainwindow.h"
#include "app/songstorefile.h"
#include "appfixture.h"
#include "audio/songreader.h"
#include "widgets/gradientslider.h"
#include "waveview/waveview.h"
#include "widgets/gradientbutton.h"

namespace corvella {}
using namespace corvella;

namespace {

class Markers : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
    song = temp.file("song.wav");
    fixtures::WriteWav(song, fixtures::Tone(440, 10.0, 44100, 2));
  }
  void Open(MainWindow& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    ASSERT_TRUE(w.openfile(song));
    ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return w.songMemory->Loaded(); }));
  }
  void DropAt(MainWindow& w, int64_t frame) {
    w.view->SetCursorPos(frame);
    QTest::keyClick(w.tempobar, Qt::Key_K);
  }
  QString song;
};

}  // namespace

// K drops markers in time order, named by count; the number keys move the
// cursor to them; the view draws them with their numbers.
TEST_F(Markers, KeyDropsAndNumbersJump) {
  MainWindow w;
  Open(w);
  DropAt(w, 5 * 44100);
  DropAt(w, 2 * 44100);
  DropAt(w, 8 * 44100);
  DropAt(w, 2 * 44100);  // one there already: nothing new
  const auto& all = w.Marks().All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].frame, 2 * 44100);
  EXPECT_EQ(all[0].name, "Marker 2");
  EXPECT_EQ(all[1].frame, 5 * 44100);
  EXPECT_EQ(all[1].name, "Marker 1");
  EXPECT_EQ(all[2].name, "Marker 3");
  ASSERT_EQ(w.view->Markers().size(), 3u);
  EXPECT_EQ(w.view->Markers()[0].second, "1 Marker 2");
  for (const auto& [key, frame] : {std::pair{Qt::Key_2, 5 * 44100}, std::pair{Qt::Key_1, 2 * 44100},
                                   std::pair{Qt::Key_3, 8 * 44100}}) {
    QTest::keyClick(w.tempobar, key);
    EXPECT_EQ(w.view->CursorPos, frame);
  }
  QTest::keyClick(w.tempobar, Qt::Key_4);
  EXPECT_EQ(w.view->CursorPos, 8 * 44100);
  EXPECT_EQ(w.StatusNoteText(), "No marker 4");
  // , and . step from the cursor; a marker just passed (under a quarter of
  // a second) counts as the current one.
  const struct {
    int64_t from;
    Qt::Key key;
    int64_t to;
  } steps[] = {
      {3 * 44100, Qt::Key_Period, 5 * 44100}, {5 * 44100, Qt::Key_Period, 8 * 44100},
      {6 * 44100, Qt::Key_Comma, 5 * 44100},  {5 * 44100 + 4410, Qt::Key_Comma, 2 * 44100},
      {0, Qt::Key_Period, 2 * 44100},
  };
  for (const auto& s : steps) {
    w.view->SetCursorPos(s.from);
    QTest::keyClick(w.tempobar, s.key);
    EXPECT_EQ(w.view->CursorPos, s.to) << "from " << s.from;
  }
  w.view->SetCursorPos(9 * 44100);
  QTest::keyClick(w.tempobar, Qt::Key_Period);
  EXPECT_EQ(w.view->CursorPos, 9 * 44100);
  EXPECT_EQ(w.StatusNoteText(), "No marker after the cursor");
  w.view->SetCursorPos(2 * 44100);
  QTest::keyClick(w.tempobar, Qt::Key_Comma);
  EXPECT_EQ(w.StatusNoteText(), "No marker before the cursor");
}

// Rename, remove and a loop between two markers; the menu lists them.
TEST_F(Markers, RenameRemoveAndLoopBetween) {
  MainWindow w;
  Open(w);
  DropAt(w, 1 * 44100);
  DropAt(w, 3 * 44100);
  DropAt(w, 6 * 44100);
  w.Marks().Rename(1, "  Chorus\t2 ");
  EXPECT_EQ(w.Marks().All()[1].name, "Chorus 2");
  w.Marks().Rename(1, QString(200, 'x'));
  EXPECT_EQ(w.Marks().All()[1].name.size(), MarkerList::kNameChars);
  w.Marks().Rename(1, "Chorus");
  w.Marks().Fill();
  QMenu* second = w.Marks().Menu()->findChild<QMenu*>("marker2");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->title().contains("Chorus")) << second->title().toStdString();
  EXPECT_TRUE(second->title().contains("0:03.000"));
  QAction* loop = second->findChild<QAction*>("loop");
  ASSERT_NE(loop, nullptr);
  loop->trigger();
  SongState s = w.CurrentSongState();
  EXPECT_TRUE(s.selected);
  EXPECT_EQ(s.selStart, 3 * 44100);
  EXPECT_EQ(s.selEnd, 6 * 44100);
  EXPECT_TRUE(w.LoopButton->isChecked());
  // The last marker loops to the song's end.
  w.Marks().LoopFrom(2);
  s = w.CurrentSongState();
  EXPECT_EQ(s.selStart, 6 * 44100);
  EXPECT_EQ(s.selEnd, int64_t(w.reader->FrameCount));
  w.Marks().Remove(0);
  ASSERT_EQ(w.Marks().All().size(), 2u);
  EXPECT_EQ(w.Marks().All()[0].name, "Chorus");
}

// The label export: one line per marker, seconds with six decimals; names
// cannot break a line; the file is written whole.
TEST_F(Markers, ExportsPlainLabels) {
  std::vector<SongMarker> marks = {{0, "Intro"}, {44100 * 3 / 2, "Verse\tone\nagain"}, {441000, "End"}};
  EXPECT_EQ(MarkerList::LabelText(marks, 44100),
            QByteArray("0.000000\t0.000000\tIntro\n1.500000\t1.500000\tVerse one again\n"
                       "10.000000\t10.000000\tEnd\n"));
  MainWindow w;
  Open(w);
  DropAt(w, 22050);
  EXPECT_EQ(w.Marks().SuggestedExportFile(), temp.file("song.labels.txt"));
  QString why;
  ASSERT_TRUE(w.Marks().Export(temp.file("out.txt"), &why)) << why.toStdString();
  QFile f(temp.file("out.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("0.500000\t0.500000\tMarker 1\n"));
  EXPECT_FALSE(w.Marks().Export(temp.file("no/such/folder/out.txt"), &why));
  EXPECT_FALSE(why.isEmpty());
}

// The song memory keeps the markers with the song, and a store holding more
// than the bound or junk gives back only what reads as markers.
TEST_F(Markers, KeptWithTheSongAndBoundedInTheStore) {
  {
    MainWindow w;
    Open(w);
    DropAt(w, 44100);
    DropAt(w, 2 * 44100);
    w.Marks().Rename(1, "Bridge");
  }
  {
    MainWindow w;
    Open(w);
    ASSERT_EQ(w.Marks().All().size(), 2u);
    EXPECT_EQ(w.Marks().All()[1].name, "Bridge");
    EXPECT_EQ(w.Marks().All()[1].frame, 2 * 44100);
    // RESET starts the song fresh, markers too.
    w.ResetButton->click();
    EXPECT_TRUE(w.Marks().All().empty());
  }
  // The store's form: a song with too many markers and junk ones.
  SongEntry e;
  e.key = "k";
  for (int i = 0; i < 150; ++i) e.state.markers.push_back({i * 100, QString(300, 'n')});
  QByteArray bytes = SerializeSongStore({e});
  bytes.replace("\"markers\":[", "\"markers\":[{\"frame\":\"x\"},{\"frame\":-5},7,");
  const QString file = temp.file("store.json");
  QString why;
  ASSERT_TRUE(WriteSongStore(file, bytes, &why)) << why.toStdString();
  const StoreRead r = ReadSongStore(file);
  ASSERT_EQ(r.kind, StoreRead::Good);
  ASSERT_EQ(r.entries.size(), 1u);
  const auto& back = r.entries[0].state.markers;
  ASSERT_EQ(int(back.size()), SongState::kMaxMarkers);
  EXPECT_EQ(back[0].frame, 0);
  EXPECT_EQ(back[1].frame, 100);
  EXPECT_EQ(back[0].name.size(), SongState::kMarkerNameChars);
  SongState marked;
  marked.markers.push_back({1, "a"});
  EXPECT_FALSE(marked.Neutral());
}

// The view draws each marker as a line of its own colour through the wave
// area at the marker's column, and nothing of that colour elsewhere.
TEST_F(Markers, DrawnAtTheirColumns) {
  MainWindow w;
  Open(w);
  w.resize(1000, 700);
  QApplication::processEvents();
  DropAt(w, 3 * 44100);
  DropAt(w, 7 * 44100);
  w.view->SetCursorPos(0);
  QApplication::processEvents();
  const QImage shot = w.view->grab().toImage();
  const qreal ratio = shot.devicePixelRatio();
  const auto markerPixels = [&](int x) {
    int count = 0;
    const int px = int(std::lround(x * ratio));
    for (int y = int((w.view->RulerHeight + 20) * ratio); y < shot.height() - 2; ++y) {
      const QColor c = shot.pixelColor(px, y);
      count += std::abs(c.red() - 255) < 8 && std::abs(c.green() - 196) < 8 && std::abs(c.blue() - 64) < 8;
    }
    return count;
  };
  for (int64_t frame : {int64_t(3 * 44100), int64_t(7 * 44100)})
    EXPECT_GT(markerPixels(w.view->FrameToX(frame)), 20) << frame;
  EXPECT_EQ(markerPixels(w.view->FrameToX(5 * 44100)), 0);
  // Removed, it is gone from the picture.
  w.Marks().Remove(0);
  QApplication::processEvents();
  const QImage after = w.view->grab().toImage();
  int left = 0;
  const int px = int(std::lround(w.view->FrameToX(3 * 44100) * ratio));
  for (int y = int((w.view->RulerHeight + 20) * ratio); y < after.height() - 2; ++y) {
    const QColor c = after.pixelColor(px, y);
    left += std::abs(c.red() - 255) < 8 && std::abs(c.green() - 196) < 8 && std::abs(c.blue() - 64) < 8;
  }
  EXPECT_EQ(left, 0);
}
