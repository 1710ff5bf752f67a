/*
 * Keeps the open song's markers as a vector sorted by frame, with no two at one frame, and mirrors
 * every change to the waveform view through Show, which numbers them from 1. Drop, Jump, Step and
 * LoopFrom read or move the view's cursor and selection, and the restart and setLoop callbacks
 * carry the change on to playback. Drop, Rename and Remove report through the changed callback;
 * Set, which takes a remembered list, does not. The menu is built once and refilled from the
 * current list each time it is about to show, so the indices its actions capture hold only for
 * that fill.
 */
#include "app/markers.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/numformat.h"
#include "waveview/waveview.h"

namespace corvella {

// The parent widget owns the list through Qt's object tree; the view held in Parts is only
// referenced.
MarkerList::MarkerList(QWidget& parent, Parts parts) : QObject(&parent), p(std::move(parts)) {}

QString MarkerList::Time(int64_t frame) const { return FormatFrameTime(frame, p.sampleRate()); }

void MarkerList::Set(std::vector<SongMarker> markers) {
  const int64_t n = p.frameCount();
  // With no song open (frameCount 0) only negative frames are removed, since there is no end to
  // check against.
  std::erase_if(markers, [n](const SongMarker& m) { return m.frame < 0 || (n > 0 && m.frame >= n); });
  // The sort is stable, so of two markers at one frame the one given first stays after unique:
  // {500 "a", 100 "b", 500 "c"} becomes {100 "b", 500 "a"}.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const SongMarker& a, const SongMarker& b) { return a.frame < b.frame; });
  markers.erase(std::unique(markers.begin(), markers.end(),
                            [](const SongMarker& a, const SongMarker& b) { return a.frame == b.frame; }),
                markers.end());
  // Cut after sorting, so the earliest kMax markers are kept.
  if (int(markers.size()) > kMax) markers.resize(size_t(kMax));
  for (SongMarker& m : markers) m.name = m.name.left(kNameChars);
  marks = std::move(markers);
  Show();
}

int MarkerList::Drop() {
  const int64_t n = p.frameCount();
  // Without a song nothing is dropped and nothing is said.
  if (n <= 0) return -1;
  if (int(marks.size()) >= kMax) {
    p.say(QString("At most %1 markers per song").arg(kMax));
    return -1;
  }
  // The cursor is clamped into the song, so the marker always lies on a valid frame.
  const int64_t here = std::clamp<int64_t>(p.view.CursorPos, 0, n - 1);
  // The insertion point that keeps time order; a marker at exactly this frame is found here too.
  const auto at = std::lower_bound(marks.begin(), marks.end(), here,
                                   [](const SongMarker& m, int64_t f) { return m.frame < f; });
  // A marker already at the cursor is not duplicated; its index is returned and nothing is said or
  // reported as changed.
  if (at != marks.end() && at->frame == here) return int(at - marks.begin());
  // Named after how many were dropped, so a name stays when others come.
  int number = int(marks.size()) + 1;
  // With "Marker 1" and "Marker 3" left after a removal, the count gives 3, which is taken, so the
  // new one is "Marker 4".
  const auto taken = [&](int k) {
    return std::any_of(marks.begin(), marks.end(),
                       [&](const SongMarker& m) { return m.name == QString("Marker %1").arg(k); });
  };
  while (taken(number)) ++number;
  // The index is taken before the insert, which invalidates the iterator.
  const int index = int(at - marks.begin());
  marks.insert(at, SongMarker{here, QString("Marker %1").arg(number)});
  Show();
  // Only the first nine markers have a number key, so later ones show "-".
  p.say(QString("%1 at %2 (key %3)")
            .arg(marks[size_t(index)].name, Time(here))
            .arg(index < 9 ? QString::number(index + 1) : QString("-")));
  // changed is optional and is only called when set.
  if (p.changed) p.changed();
  return index;
}

void MarkerList::Jump(int index) {
  if (index < 0 || index >= int(marks.size())) {
    // The message counts from 1, as the number keys do.
    p.say(QString("No marker %1").arg(index + 1));
    return;
  }
  // The playing state is read before the cursor moves.
  const bool playing = p.view.Playing();
  p.view.SetCursorPos(marks[size_t(index)].frame);
  // Without a loop, playback goes on from the marker; a loop keeps playing.
  if (playing && !p.view.HasSelection()) p.restart();
}

void MarkerList::Step(int direction) {
  if (marks.empty()) {
    p.say("No markers");
    return;
  }
  const int64_t here = p.view.CursorPos;
  // The guard in frames: 0.25 s at 44100 Hz is 11025 frames; the rate is floored at 1.
  const int64_t guard = int64_t(kStepGuardSeconds * std::max(1, p.sampleRate()));
  if (direction > 0) {
    // The first marker strictly after the cursor, so a marker sitting at the cursor is skipped.
    const auto next = std::upper_bound(marks.begin(), marks.end(), here,
                                       [](int64_t f, const SongMarker& m) { return f < m.frame; });
    if (next == marks.end()) return p.say("No marker after the cursor");
    Jump(int(next - marks.begin()));
  } else {
    // With markers at 0 and 44100 and the cursor at 50000, here minus guard is 38975, the first
    // marker not before that is index 1, and the step goes to index 0.
    const auto after = std::lower_bound(marks.begin(), marks.end(), here - guard,
                                        [](const SongMarker& m, int64_t f) { return m.frame < f; });
    if (after == marks.begin()) return p.say("No marker before the cursor");
    Jump(int(after - marks.begin()) - 1);
  }
}

void MarkerList::Rename(int index, const QString& name) {
  if (index < 0 || index >= int(marks.size())) return;
  // Runs of whitespace collapse to one space before the name is cut to kNameChars.
  const QString clean = name.simplified().left(kNameChars);
  // An empty name takes the marker's present position number, which can differ from the number it
  // was dropped with.
  marks[size_t(index)].name = clean.isEmpty() ? QString("Marker %1").arg(index + 1) : clean;
  Show();
  if (p.changed) p.changed();
}

void MarkerList::Remove(int index) {
  if (index < 0 || index >= int(marks.size())) return;
  // Later markers move down one index, so their numbers and keys change.
  marks.erase(marks.begin() + index);
  Show();
  if (p.changed) p.changed();
}

void MarkerList::LoopFrom(int index) {
  if (index < 0 || index >= int(marks.size())) return;
  const int64_t start = marks[size_t(index)].frame;
  // The loop ends at the next marker's frame, or at the song's end for the last marker.
  const int64_t end = index + 1 < int(marks.size()) ? marks[size_t(index) + 1].frame : p.frameCount();
  // Markers are strictly increasing, so this only stops the last marker when the song's length is
  // not past it (e.g. frameCount 0).
  if (end <= start) return;
  const bool playing = p.view.Playing();
  // The selection becomes the loop's span and the loop is switched on before playback restarts
  // into it.
  p.view.SetSelection(true, start, end);
  p.setLoop(true);
  if (playing) p.restart();
}

QByteArray MarkerList::LabelText(const std::vector<SongMarker>& markers, int sampleRate) {
  QByteArray out;
  // The rate is floored at 1 so a missing rate cannot divide by zero.
  const double rate = std::max(1, sampleRate);
  for (const SongMarker& m : markers) {
    // Seconds with six decimals: frame 66150 at 44100 Hz gives "1.500000".
    const QByteArray at = QByteArray::number(double(m.frame) / rate, 'f', 6);
    // Tabs and line breaks in a name would break the line apart.
    QString name = m.name;
    name.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
    // Start and end are written with the same value, so each line marks a point.
    out += at + '\t' + at + '\t' + name.toUtf8() + '\n';
  }
  return out;
}

bool MarkerList::Export(const QString& file, QString* why) const {
  QSaveFile f(file);
  const QByteArray text = LabelText(marks, p.sampleRate());
  // The checks short-circuit, and commit runs only after the whole text is written; without a
  // commit QSaveFile leaves the target file as it was.
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
    if (why) *why = f.errorString();
    return false;
  }
  return true;
}

QString MarkerList::SuggestedExportFile() const {
  const QFileInfo song(p.songPath());
  // completeBaseName drops only the last suffix: "/m/song.live.mp3" gives
  // "/m/song.live.labels.txt".
  return song.absolutePath() + "/" + song.completeBaseName() + ".labels.txt";
}

void MarkerList::Show() {
  std::vector<std::pair<int64_t, QString>> shown;
  for (size_t i = 0; i < marks.size(); ++i)
    shown.emplace_back(marks[i].frame, QString("%1 %2").arg(i + 1).arg(marks[i].name));
  p.view.SetMarkers(std::move(shown));
}

QMenu* MarkerList::Menu() {
  if (!menu) {
    // Made on first use and parented to the view, which owns it.
    menu = new QMenu(&p.view);
    menu->setObjectName("markerMenu");
    menu->setTitle("Markers");
    // Refilled on every showing, so it always lists the markers as they are now.
    connect(menu, &QMenu::aboutToShow, this, [this] { Fill(); });
  }
  return menu;
}

void MarkerList::Fill() {
  QMenu* m = Menu();
  // Clearing removes the previous fill's actions and submenus before new ones are added.
  m->clear();
  QAction* drop = m->addAction("Drop a marker here (heard now)\tK");
  drop->setObjectName("dropMarker");
  drop->setEnabled(p.frameCount() > 0);
  connect(drop, &QAction::triggered, this, [this] { Drop(); });
  // Without markers the menu holds only the drop entry.
  if (marks.empty()) return;
  m->addSeparator();
  for (size_t i = 0; i < marks.size(); ++i) {
    const int index = int(i);
    // The first nine entries get a mnemonic on their digit; an ampersand in a name is doubled so
    // it is shown rather than taken as a mnemonic.
    QMenu* one = m->addMenu(QString("%1%2  %3  \u2014 %4")
                                .arg(i < 9 ? QString("&") : QString())
                                .arg(i + 1)
                                .arg(QString(marks[i].name).replace('&', "&&"), Time(marks[i].frame)));
    one->setObjectName(QString("marker%1").arg(i + 1));
    QAction* jump = one->addAction(i < 9 ? QString("Go there\t%1").arg(i + 1) : QString("Go there"));
    jump->setObjectName("jump");
    // The index is captured by value and refers to the list as it was at this fill.
    connect(jump, &QAction::triggered, this, [this, index] { Jump(index); });
    QAction* loop = one->addAction(index + 1 < int(marks.size()) ? "Loop to the next marker"
                                                                 : "Loop to the song's end");
    loop->setObjectName("loop");
    connect(loop, &QAction::triggered, this, [this, index] { LoopFrom(index); });
    QAction* rename = one->addAction("Rename\u2026");
    rename->setObjectName("rename");
    connect(rename, &QAction::triggered, this, [this, index] {
      bool ok = false;
      const QString name = QInputDialog::getText(&p.view, "Rename marker - Corvella", "Name:",
                                                 QLineEdit::Normal, marks[size_t(index)].name, &ok);
      // ok is false when the dialog is cancelled, and then the name is left as it was.
      if (ok) Rename(index, name);
    });
    QAction* remove = one->addAction("Remove");
    remove->setObjectName("remove");
    connect(remove, &QAction::triggered, this, [this, index] { Remove(index); });
  }
  m->addSeparator();
  QAction* exportAction = m->addAction("Export as labels\u2026");
  exportAction->setObjectName("exportMarkers");
  connect(exportAction, &QAction::triggered, this, [this] {
    const QString file = QFileDialog::getSaveFileName(&p.view, "Export markers - Corvella",
                                                      SuggestedExportFile(), "Label text (*.txt)");
    // An empty name means the save dialog was cancelled.
    if (file.isEmpty()) return;
    QString why;
    if (Export(file, &why))
      p.say("Markers exported to " + QFileInfo(file).fileName());
    else
      p.say("Markers not exported: " + why);
  });
}

void MarkerList::ShowMenu() {
  QMenu* m = Menu();
  // The menu opens a third of the way across and a quarter of the way down the view, mapped to
  // screen coordinates.
  m->popup(p.view.mapToGlobal(QPoint(p.view.width() / 3, p.view.height() / 4)));
  // The first entry is made active so the keyboard can work in the menu at once.
  if (!m->actions().isEmpty()) m->setActiveAction(m->actions().first());
}

}  // namespace corvella
