#pragma once
// The status strip under the main window's buttons: a notice at its left
// (with an optional action offered as a link after it, "Show in folder"),
// the song's length and selection at its right. The strip is shown only
// while it has something to say. GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QLabel;
class QTimer;
class QWidget;

namespace corvella {

class StatusStrip : public QObject {
 public:
  // strip: the panel; note, action and songInfo: its labels (children of
  // the strip, laid out by ControlLayout).
  StatusStrip(QWidget& strip, QLabel& note, QLabel& action, QLabel& songInfo);

  // Shows a notice ("" hides it), with an optional action offered as a link
  // after it. A notice shown for some seconds then gives way to the last
  // lasting one (a missing sound output stays said). A notice that does not
  // fit is shortened with "…"; its tooltip holds it whole.
  void ShowNote(const QString& text, const QString& actionText = {},
                std::function<void()> action = {}, int seconds = 0);
  // Takes back a notice that no longer holds: when it is the lasting one,
  // nothing is lasting any more; when it is shown, the lasting one comes back.
  void Withdraw(const QString& text);
  // Goes back to the last lasting notice at once.
  void ShowLastingNote() { ShowNote(lastingNote); }
  // The notice as given (the label may show it shortened).
  QString NoteText() const { return noteText; }
  // The song's length (lengthMs < 0: no song) and, when selected, the
  // selection's start, end and length, in tenths of a second.
  void ShowSongInfo(int64_t lengthMs, bool selected, int64_t startMs, int64_t endMs);

 protected:
  // Fits the notice again when its label is resized or shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitNote();
  void ShowStripIfNeeded();

  QWidget& strip;
  QLabel& note;
  QLabel& action;
  QLabel& songInfo;
  QString noteText;     // the notice as given
  QString lastingNote;  // the notice a timed one gives way to
  std::function<void()> actionRun;
  QTimer* timer = nullptr;
};

}  // namespace corvella
