#pragma once
// One-time notices for the main window's status strip: problems with the
// user's stores (a damaged file set aside, a folder that cannot be written)
// found on any thread are posted here, and the window shows each once.
//
// The same text posted twice in one run is shown once. Notices may be used
// from any thread; NoticeDisplay lives on the GUI thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

class QTimer;

namespace corvella {

class Notices : public QObject {
  Q_OBJECT
 public:
  static Notices& Instance();

  // Queues text unless it was posted before in this run. Any thread.
  void Post(const QString& text);
  // The oldest notice not yet taken, or "" when none waits.
  QString TakeNext();
  // Every notice posted in this run, in order (taken or not).
  QStringList Posted() const;
  // Forgets every notice (tests start from nothing).
  void Clear();

 signals:
  // Emitted after each new notice; queued to receivers on other threads.
  void NoticePosted();

 private:
  Notices() = default;
  mutable std::mutex lock;
  QStringList all;
  QStringList waiting;
};

// Posts text to the process's notices.
void PostNotice(const QString& text);

// Shows the posted notices one after another through show, each for
// kShowMs. When the last one has had its time, the text that the first one
// replaced comes back, unless something else has been shown meanwhile.
class NoticeDisplay : public QObject {
  Q_OBJECT
 public:
  static constexpr int kShowMs = 8000;

  // current: the text shown now; show: shows a text. Notices posted before
  // the display exists are shown first.
  NoticeDisplay(QObject* parent, std::function<QString()> current,
                 std::function<void(const QString&)> show, int showMs = kShowMs);

 private:
  void ShowNext();

  std::function<QString()> current;
  std::function<void(const QString&)> show;
  QTimer* timer = nullptr;
  QString replaced;   // the text shown before the first notice of a run of them
  QString shownNote;  // the notice on show, "" when none
};

}  // namespace corvella
