#pragma once
// The program's one way of showing a modal message box.
//
// Any thread may call ShowMessage: on a worker thread the call is handed to
// the GUI thread and blocks until the box is closed, because Qt allows
// widgets only on the GUI thread. Tests and headless commands replace the
// box-showing function with SetMessageHandler to observe or print messages.

#include <QString>
#include <functional>

enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgButtons { Ok, YesNo };
enum class TMsgResult { Ok, Yes, No };

struct TMessage {
  TMsgIcon icon = TMsgIcon::None;
  QString caption;  // empty: the application title
  QString text;
  TMsgButtons buttons = TMsgButtons::Ok;
};

using TMessageHandler = std::function<TMsgResult(const TMessage&)>;

TMsgResult ShowMessage(TMsgIcon icon, const QString& text, const QString& caption = {},
                       TMsgButtons buttons = TMsgButtons::Ok);

// The program is ending (a quit signal): from now on the default handler
// shows no box and answers at once (Ok, or No to a question), so that code
// returning from a box that the quit closed cannot open another one.
void EndMessageBoxes();

// Installs h (an empty function restores the default) and returns the previous handler.
TMessageHandler SetMessageHandler(TMessageHandler h);
