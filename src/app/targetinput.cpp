#include "app/targetinput.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include "widgets/messagebox.h"

bool AcceptTargetChar(QChar c, const QString& text, int caret, QChar decimalSeparator) {
  if (c.unicode() > 255) return false;
  const bool allowed = c.unicode() == 8 || c == u'-' || (c >= u'0' && c <= u'9') || c == decimalSeparator;
  if (!allowed) return false;
  if ((c == decimalSeparator || c == u'-') && text.contains(c)) return false;
  if (c == u'-' && caret != 0) return false;
  return true;
}

TTargetKeyFilter::TTargetKeyFilter(QLineEdit* e) : QObject(e), edit(e) { e->installEventFilter(this); }

bool TTargetKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  // The dialog's own keys: Enter is OK, Escape is Cancel, Tab moves the focus.
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return false;
    default:
      break;
  }
  const QString typed = key->text();
  if (typed.isEmpty() || key->key() == Qt::Key_Delete) return false;
  for (QChar c : typed) {
    if (!AcceptTargetChar(c, edit->text(), edit->cursorPosition(), QLocale().decimalPoint().at(0)))
      return true;
  }
  return false;
}

bool TargetTextToFloat(const QString& text, float& value) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  bool ok = false;
  const double d = locale.toDouble(text.trimmed(), &ok);
  if (!ok) {
    ShowMessage(TMsgIcon::Error, QString("'%1' is not a valid floating point value").arg(text));
    return false;
  }
  value = float(d);
  return true;
}
