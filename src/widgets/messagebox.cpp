/*
 * Every message goes through Show. Show copies the installed handler under the lock and calls it
 * outside the lock, so a handler may itself call SetMessageHandler without deadlocking. The
 * default handler answers at once after EndMessageBoxes. Without a QApplication it prints to
 * standard error. On the GUI thread it shows the box. On any other thread it runs the box on the
 * GUI thread and waits for the answer.
 */
#include "widgets/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <atomic>
#include <mutex>

namespace corvella {

namespace {

std::mutex handlerLock;
MessageHandler handler;
std::atomic<bool> ended{false};

MessageResult ShowBox(const MessageContent& m) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (m.icon) {
    case MessageIcon::None: icon = QMessageBox::NoIcon; break;
    case MessageIcon::Information: icon = QMessageBox::Information; break;
    case MessageIcon::Warning: icon = QMessageBox::Warning; break;
    case MessageIcon::Error: icon = QMessageBox::Critical; break;
    case MessageIcon::Question: icon = QMessageBox::Question; break;
  }
  const bool yesNo = m.buttons == MessageButtons::YesNo;
  // An empty caption falls back to the application name, and the box is parented to the currently
  // active window.
  QMessageBox box(icon, m.caption.isEmpty() ? QApplication::applicationName() : m.caption, m.text,
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                  QApplication::activeWindow());
  if (yesNo && m.defaultNo) box.setDefaultButton(QMessageBox::No);
  const int r = box.exec();
  // An Ok box answers Ok however it was closed; for Yes/No, anything but Yes counts as No.
  if (!yesNo) return MessageResult::Ok;
  return r == QMessageBox::Yes ? MessageResult::Yes : MessageResult::No;
}

MessageResult DefaultHandler(const MessageContent& m) {
  if (ended.load()) return m.buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {  // headless: the message goes to standard error
    std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
    return m.buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
  }
  if (QThread::currentThread() == app->thread()) return ShowBox(m);
  MessageResult r = MessageResult::Ok;
  // The blocking queued call returns only after the lambda has run on the GUI thread, so capturing
  // r and m by reference stays valid.
  QMetaObject::invokeMethod(app, [&] { r = ShowBox(m); }, Qt::BlockingQueuedConnection);
  return r;
}

}  // namespace

namespace {

MessageResult Show(const MessageContent& m) {
  MessageHandler h;
  {
    std::lock_guard<std::mutex> g(handlerLock);
    // Copying the handler lets SetMessageHandler run while a message is being shown.
    h = handler;
  }
  return h ? h(m) : DefaultHandler(m);
}

}  // namespace

MessageResult ShowMessage(MessageIcon icon, const QString& text, const QString& caption,
                       MessageButtons buttons) {
  // Braced in member order: icon, caption, text, buttons; defaultNo stays false.
  return Show({icon, caption, text, buttons});
}

MessageResult AskDefaultNo(const QString& text, const QString& caption) {
  return Show({MessageIcon::Question, caption, text, MessageButtons::YesNo, true});
}

void EndMessageBoxes() { ended.store(true); }

MessageHandler SetMessageHandler(MessageHandler h) {
  std::lock_guard<std::mutex> g(handlerLock);
  MessageHandler old = std::move(handler);
  handler = std::move(h);
  return old;
}

}  // namespace corvella
