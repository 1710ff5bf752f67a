/*
 * Shows the status strip's notice, its optional action link and the song's length and selection. A
 * notice shown without seconds becomes the lasting one; a timed one starts the single-shot timer,
 * whose timeout brings the lasting notice back. FitNote shortens the notice to the label's width,
 * and the event filter runs it again on every resize or show. ShowStripIfNeeded hides the whole
 * strip when both the notice and the song info are empty.
 */
#include "app/statusstrip.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "app/numformat.h"

namespace corvella {

StatusStrip::StatusStrip(QWidget& stripPanel, QLabel& noteLabel, QLabel& actionLabel,
                         QLabel& infoLabel)
    : QObject(&stripPanel),
      strip(stripPanel),
      note(noteLabel),
      action(actionLabel),
      songInfo(infoLabel) {
  // Lets eventFilter fit the notice again when the label's size changes.
  note.installEventFilter(this);
  connect(&action, &QLabel::linkActivated, this, [this] {
    if (actionRun) actionRun();
  });
  timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this] { ShowNote(lastingNote); });
}

void StatusStrip::ShowNote(const QString& text, const QString& actionText,
                           std::function<void()> run, int seconds) {
  timer->stop();
  if (seconds > 0)
    timer->start(seconds * 1000);
  else
    lastingNote = text;
  noteText = text;
  note.setToolTip(text);
  FitNote();
  actionRun = run;
  // The link appears only when both a caption and a callback are given.
  action.setText(actionText.isEmpty() || !run
                     ? QString()
                     : QString("<a href=\"action\">%1</a>").arg(actionText.toHtmlEscaped()));
  action.setVisible(!action.text().isEmpty());
  ShowStripIfNeeded();
}

void StatusStrip::Withdraw(const QString& text) {
  if (text.isEmpty()) return;
  // If the notice to withdraw is the one shown, the lasting one replaces it, or an empty notice
  // once it has been cleared.
  if (lastingNote == text) lastingNote.clear();
  if (noteText == text) ShowNote(lastingNote);
}

void StatusStrip::ShowSongInfo(int64_t lengthMs, bool selected, int64_t startMs, int64_t endMs) {
  QString text;
  if (lengthMs >= 0) {
    text = "Length " + FormatPlayTimeTenths(lengthMs);
    if (selected) {
      // The length is that of the ends as shown (in tenths), so that the
      // three figures agree.
      const int64_t start = std::max<int64_t>(0, startMs) / 100 * 100;
      const int64_t end = std::max<int64_t>(0, endMs) / 100 * 100;
      text += "    Selection " + FormatPlayTimeTenths(start) + " – " + FormatPlayTimeTenths(end) +
              " (" + FormatPlayTimeTenths(end - start) + ")";
    }
  }
  songInfo.setText(text);
  ShowStripIfNeeded();
}

void StatusStrip::ShowStripIfNeeded() {
  // The strip is there only when it has something to say.
  strip.setVisible(!noteText.isEmpty() || !songInfo.text().isEmpty());
}

void StatusStrip::FitNote() {
  // Shortened only once the strip has been laid out and shown.
  const int room = note.width();
  // Before the label is laid out its width means nothing, so the full text is set; the Show event
  // fits it again afterwards.
  note.setText(room > 0 && note.isVisible()
                   ? note.fontMetrics().elidedText(noteText, Qt::ElideRight, room)
                   : noteText);
}

bool StatusStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &note && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    FitNote();
  return QObject::eventFilter(watched, event);
}

}  // namespace corvella
