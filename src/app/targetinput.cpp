/*
 * Decides which typed characters the target edits accept and reads their text as a number.
 * TargetKeyFilter watches a QLineEdit and builds the text a typed character would land in. It then
 * asks its Rule, AcceptTargetChar or AcceptPitchTargetChar; a refusal drops the key and reports
 * the character. ParseTargetNumber later reads the text with any of the separators the rules let
 * through.
 */
#include "app/targetinput.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

namespace corvella {

namespace {

bool IsSeparator(QChar c, QChar decimalSeparator) { return c == decimalSeparator || c == u'.' || c == u','; }

}  // namespace

bool AcceptTargetChar(QChar c, const QString& text, int caret, QChar decimalSeparator) {
  // Anything above code 255 is refused before the other tests; code 8 is backspace.
  if (c.unicode() > 255) return false;
  const bool separator = IsSeparator(c, decimalSeparator);
  const bool allowed = c.unicode() == 8 || c == u'-' || (c >= u'0' && c <= u'9') || separator;
  if (!allowed) return false;
  // Any separator already in the text blocks another, even of a different kind: with "12.5", a
  // typed ',' is refused.
  if (separator)
    for (QChar t : text)
      if (IsSeparator(t, decimalSeparator)) return false;
  if (c == u'-' && text.contains(c)) return false;
  if (c == u'-' && caret != 0) return false;
  return true;
}

namespace {

bool IsKeyChar(QChar c) {
  if (c == u'#' || c == QChar(0x266F) || c == QChar(0x266D) || c == u' ') return true;
  const QChar l = c.toLower();
  return (l >= u'a' && l <= u'g') || l == u'm' || l == u'i' || l == u'n' || l == u'o' ||
         l == u'r' || l == u'j';
}

}  // namespace

bool AcceptPitchTargetChar(QChar c, const QString& text, int caret, QChar decimalSeparator) {
  const auto holds = [&](auto&& test) {
    for (QChar t : text)
      if (test(t)) return true;
    return false;
  };
  const bool numeric = holds([&](QChar t) { return t.isDigit() || t == u'-' || IsSeparator(t, decimalSeparator); });
  const bool key = holds([](QChar t) { return t.isLetter() || t == u'#' || t == QChar(0x266F) || t == QChar(0x266D); });
  // A key character is refused once the text holds digits, a minus or a separator, so "-2" refuses
  // 'm'. Every other character goes to the number rule, which is refused once the text holds
  // letters or signs, so "F#" refuses '3'.
  if (c.unicode() != 8 && IsKeyChar(c)) return !numeric;
  return !key && AcceptTargetChar(c, text, caret, decimalSeparator);
}

TargetKeyFilter::TargetKeyFilter(QLineEdit* e) : QObject(e), edit(e) { e->installEventFilter(this); }

bool TargetKeyFilter::eventFilter(QObject* watched, QEvent* event) {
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
  // Keys with no text, and Delete, pass unchanged to the edit.
  if (typed.isEmpty() || key->key() == Qt::Key_Delete) return false;
  QString text = edit->text();
  int caret = edit->cursorPosition();
  // With SelectionReplaced, typing over a fully selected "12" leaves the text "" and the caret at
  // 0, so '-' is accepted.
  if (SelectionReplaced && edit->hasSelectedText()) {
    caret = edit->selectionStart();
    text.remove(caret, edit->selectionLength());
  }
  for (QChar c : typed) {
    // The locale's decimal point is read at each key, as ParseTargetNumber does.
    if (!Rule(c, text, caret, QLocale().decimalPoint().at(0))) {
      if (OnRefused && c.isPrint()) OnRefused(c);
      // Returning true swallows the whole keystroke if any of its characters is refused. Only
      // printable characters are reported to OnRefused.
      return true;
    }
  }
  return false;
}

bool ParseTargetNumber(const QString& text, double& value, QString& reason) {
  const QString t = text.trimmed();
  if (t.isEmpty()) {
    reason = "Type a number.";
    return false;
  }
  const QChar locale = QLocale().decimalPoint().at(0);
  QString plain;
  int digits = 0, separators = 0;
  for (qsizetype i = 0; i < t.size(); ++i) {
    const QChar c = t[i];
    if (c >= u'0' && c <= u'9') {
      ++digits;
      plain += c;
    } else if (c == u'-' && i == 0) {
      plain += c;
    } else if (IsSeparator(c, locale) && separators == 0) {
      ++separators;
      // Every separator becomes '.', so QLocale::c() reads "-3,5" as -3.5 whatever the user's
      // locale.
      plain += u'.';
    } else {
      reason = QString("\u201c%1\u201d is not a number: use digits and at most one decimal point or comma "
                       "(such as 128.5).")
                   .arg(text.trimmed());
      return false;
    }
  }
  // "-" or "." on its own holds no digit and is refused here.
  if (digits == 0) {
    reason = QString("\u201c%1\u201d is not a number: type some digits (such as 128.5).").arg(text.trimmed());
    return false;
  }
  bool ok = false;
  value = QLocale::c().toDouble(plain, &ok);
  if (!ok) {
    reason = QString("\u201c%1\u201d is not a number.").arg(text.trimmed());
    return false;
  }
  return true;
}

}  // namespace corvella
