#include "layoutcheck.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

namespace corvella {}
using namespace corvella;

namespace fixtures {

namespace {

QString Name(const QWidget* w) {
  if (!w->objectName().isEmpty()) return w->objectName();
  if (const auto* l = qobject_cast<const QLabel*>(w)) return "\"" + l->text().left(40) + "\"";
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return "\"" + b->text() + "\"";
  if (const auto* g = qobject_cast<const QGroupBox*>(w)) return "\"" + g->title() + "\"";
  return w->metaObject()->className();
}

// The room the text of w needs, or an empty size when w shows no text of
// its own that could be cut.
QSize Needed(const QWidget* w) {
  const QFontMetrics fm(w->font());
  if (const auto* l = qobject_cast<const QLabel*>(w)) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return {};
    if (l->wordWrap()) return {0, l->heightForWidth(l->width())};
    return l->sizeHint();
  }
  if (const auto* c = qobject_cast<const QCheckBox*>(w)) return c->sizeHint();
  if (const auto* r = qobject_cast<const QRadioButton*>(w)) return r->sizeHint();
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
    if (b->text().isEmpty()) return {};
    // The text itself with a little room each side; push buttons' own hints
    // hold a wide minimum that custom-painted buttons do not need.
    return {fm.horizontalAdvance(b->text()) + 6, fm.height()};
  }
  if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
    if (g->title().isEmpty()) return {};
    return {fm.horizontalAdvance(g->title()) + 8, fm.height()};
  }
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return {0, e->minimumSizeHint().height()};
  if (const auto* c = qobject_cast<const QComboBox*>(w)) return {0, c->minimumSizeHint().height()};
  return {};
}

}  // namespace

QStringList ClippedControls(const QWidget* window) {
  QStringList cut;
  const QRect windowRect = window->rect();
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->isWindow()) continue;
    const QSize need = Needed(w);
    if (need.width() > w->width() || need.height() > w->height())
      cut << QString("%1: %2 x %3 shown, %4 x %5 needed")
                 .arg(Name(w))
                 .arg(w->width())
                 .arg(w->height())
                 .arg(need.width())
                 .arg(need.height());
    // Inside the window (and so not cut by its edge).
    const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
    if (need.isValid() && !windowRect.contains(inWindow))
      cut << QString("%1: outside the window").arg(Name(w));
    else if (need.isValid() && w->parentWidget() && !w->parentWidget()->rect().contains(w->geometry()))
      cut << QString("%1: outside its parent %2").arg(Name(w), Name(w->parentWidget()));
  }
  // Texts of one parent must not cover each other (more than a few pixels).
  const QList<QWidget*> all = window->findChildren<QWidget*>();
  for (qsizetype i = 0; i < all.size(); ++i) {
    const QWidget* a = all[i];
    if (!a->isVisibleTo(window) || a->isWindow() || !Needed(a).isValid()) continue;
    for (qsizetype j = i + 1; j < all.size(); ++j) {
      const QWidget* b = all[j];
      if (b->parentWidget() != a->parentWidget() || !b->isVisibleTo(window) || b->isWindow() ||
          !Needed(b).isValid())
        continue;
      // Neighbours of the design may share a border or a label's blank
      // margin; text that collides overlaps by more.
      const QRect both = a->geometry().intersected(b->geometry());
      if (both.width() > 3 && both.height() > 3) cut << QString("%1 and %2 overlap").arg(Name(a), Name(b));
    }
  }
  return cut;
}

void SaveScreenshot(QWidget* window, const QString& name) {
  const QString dir = qEnvironmentVariable("CORVELLA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QString font = qEnvironmentVariable("CORVELLA_TEST_FONT", "DejaVu Sans");
  font.remove(' ');
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
  window->grab().save(QString("%1/%2-%3-x%4.png").arg(dir, name, font, scale));
}

}  // namespace fixtures
