#pragma once
// The program's one way of showing a modal message box.
//
// Any thread may call ShowMessage: on a worker thread the call is handed to
// the GUI thread and blocks until the box is closed, because Qt allows
// widgets only on the GUI thread. Tests and headless commands replace the
// box-showing function with SetMessageHandler to observe or print messages.

#include <QString>
#include <functional>

namespace corvella {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageResult { Ok, Yes, No };

struct MessageContent {
  MessageIcon icon = MessageIcon::None;
  QString caption;  // empty: the application title
  QString text;
  MessageButtons buttons = MessageButtons::Ok;
  // Yes/No boxes: Enter answers No (else Yes).
  bool defaultNo = false;
};

using MessageHandler = std::function<MessageResult(const MessageContent&)>;

MessageResult ShowMessage(MessageIcon icon, const QString& text, const QString& caption = {},
                       MessageButtons buttons = MessageButtons::Ok);

// A Yes/No question whose Enter key answers No: for a choice that should not
// be taken by a hurried Enter.
MessageResult AskDefaultNo(const QString& text, const QString& caption = {});

// The program is ending (a quit signal): from now on the default handler
// shows no box and answers at once (Ok, or No to a question), so that code
// returning from a box that the quit closed cannot open another one.
void EndMessageBoxes();

// Installs h (an empty function restores the default) and returns the previous handler.
MessageHandler SetMessageHandler(MessageHandler h);

}  // namespace corvella
