#include "widgets/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <atomic>
#include <mutex>

namespace {

std::mutex handlerLock;
TMessageHandler handler;
std::atomic<bool> ended{false};

TMsgResult ShowBox(const TMessage& m) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (m.icon) {
    case TMsgIcon::None: icon = QMessageBox::NoIcon; break;
    case TMsgIcon::Information: icon = QMessageBox::Information; break;
    case TMsgIcon::Warning: icon = QMessageBox::Warning; break;
    case TMsgIcon::Error: icon = QMessageBox::Critical; break;
    case TMsgIcon::Question: icon = QMessageBox::Question; break;
  }
  const bool yesNo = m.buttons == TMsgButtons::YesNo;
  QMessageBox box(icon, m.caption.isEmpty() ? QApplication::applicationName() : m.caption, m.text,
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                  QApplication::activeWindow());
  const int r = box.exec();
  if (!yesNo) return TMsgResult::Ok;
  return r == QMessageBox::Yes ? TMsgResult::Yes : TMsgResult::No;
}

TMsgResult DefaultHandler(const TMessage& m) {
  if (ended.load()) return m.buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Ok;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {  // headless: the message goes to standard error
    std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
    return m.buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Ok;
  }
  if (QThread::currentThread() == app->thread()) return ShowBox(m);
  TMsgResult r = TMsgResult::Ok;
  QMetaObject::invokeMethod(app, [&] { r = ShowBox(m); }, Qt::BlockingQueuedConnection);
  return r;
}

}  // namespace

TMsgResult ShowMessage(TMsgIcon icon, const QString& text, const QString& caption,
                       TMsgButtons buttons) {
  TMessageHandler h;
  {
    std::lock_guard<std::mutex> g(handlerLock);
    h = handler;
  }
  const TMessage m{icon, caption, text, buttons};
  return h ? h(m) : DefaultHandler(m);
}

void EndMessageBoxes() { ended.store(true); }

TMessageHandler SetMessageHandler(TMessageHandler h) {
  std::lock_guard<std::mutex> g(handlerLock);
  TMessageHandler old = std::move(handler);
  handler = std::move(h);
  return old;
}
