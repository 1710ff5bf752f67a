/*
 * A single process-wide Notices object holds, under a mutex, every text posted in the run and a
 * queue of those not yet shown. NoticeDisplay drains that queue on the GUI thread, showing each
 * text through its callback for a fixed time, then puts back the text the run of notices replaced.
 */
#include "app/notices.h"

#include <QCoreApplication>
#include <QTimer>

namespace corvella {

Notices& Notices::Instance() {
  // Created once, on first use, and never deleted.
  static Notices* notices = [] {
    auto* n = new Notices;
    // Delivered on the GUI thread whichever thread used it first.
    if (QCoreApplication* app = QCoreApplication::instance()) n->moveToThread(app->thread());
    return n;
  }();
  return *notices;
}

void Notices::Post(const QString& text) {
  if (text.isEmpty()) return;
  {
    std::lock_guard<std::mutex> g(lock);
    // Checked against every posted text, taken or not, so a repeat is dropped for the whole run.
    if (all.contains(text)) return;
    all << text;
    waiting << text;
  }
  // Emitted after the lock is released: a direct receiver calls TakeNext, which would lock the
  // same non-recursive mutex again.
  emit NoticePosted();
}

QString Notices::TakeNext() {
  std::lock_guard<std::mutex> g(lock);
  return waiting.isEmpty() ? QString() : waiting.takeFirst();
}

QStringList Notices::Posted() const {
  std::lock_guard<std::mutex> g(lock);
  return all;
}

void Notices::Clear() {
  std::lock_guard<std::mutex> g(lock);
  all.clear();
  waiting.clear();
}

void PostNotice(const QString& text) { Notices::Instance().Post(text); }

NoticeDisplay::NoticeDisplay(QObject* parent, std::function<QString()> currentText,
                               std::function<void(const QString&)> showText, int showMs)
    : QObject(parent), current(std::move(currentText)), show(std::move(showText)) {
  timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(showMs);
  connect(timer, &QTimer::timeout, this, [this] { ShowNext(); });
  connect(&Notices::Instance(), &Notices::NoticePosted, this, [this] {
    // While a notice is on show the new one waits for the timer.
    if (!timer->isActive()) ShowNext();
  });
  // Shows any notices posted before the display existed.
  ShowNext();
}

void NoticeDisplay::ShowNext() {
  const QString next = Notices::Instance().TakeNext();
  if (next.isEmpty()) {
    // The run of notices is over: what they covered comes back, unless the
    // strip was given something else meanwhile.
    if (!shownNote.isEmpty() && current() == shownNote) show(replaced);
    shownNote.clear();
    return;
  }
  // The covered text is saved only at the start of a run, or when something else replaced the note
  // meanwhile.
  if (shownNote.isEmpty() || current() != shownNote) replaced = current();
  shownNote = next;
  show(next);
  timer->start();
}

}  // namespace corvella
