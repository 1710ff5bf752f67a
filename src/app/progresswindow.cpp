/*
 * Shows modal save progress with a bar in thousandths, elapsed and remaining time and a Cancel
 * button. Two sources feed it: whole-percent reports queued from the export job through
 * PostProgress, and, when Fraction is set, a 250 ms timer that reads the fraction directly. Both
 * paths take the same mutex and only raise the bar, apart from the reset to 0 in showEvent.
 * showEvent resets the bar, the start time and the labels, so one window serves every save.
 * closeEvent and reject refuse to close unless PostClose has set the closing flag.
 */
#include "app/progresswindow.h"

#include "widgets/messagebox.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <algorithm>
#include <QMetaObject>

namespace corvella {

namespace {

// A function-static timer started on the first call; its values only mean something as
// differences, which is how StartTime and Clock() are used.
int64_t MonotonicMs() {
  static const QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Clock(&MonotonicMs) {
  setWindowTitle("Progress...");
  setModal(true);
  // Both times stay readable at any font size: the labels are as wide as
  // their longest text and the window grows beyond its design width when
  // they need it.
  const QFontMetrics fm(font());
  // Measured on the widest text each label shows (FormatTime always gives two-digit fields), plus
  // 4 px slack.
  const int elapsedWidth = fm.horizontalAdvance("Elapsed time: 00:00:00") + 4;
  const int remainingWidth = fm.horizontalAdvance("Remaining time: 00:00:00") + 4;
  const int lineHeight = std::max(16, fm.height());
  // Left margin 10, the elapsed label, a 12 px gap, the remaining label and a right margin of 2,
  // each label at least its design width.
  const int width = std::max(324, 10 + std::max(175, elapsedWidth) + 12 + std::max(134, remainingWidth) + 2);
  // How much taller than 16 px a text line is; the button and the window height move down by this
  // much.
  const int extra = lineHeight - 16;
  // The file's name above the bar.
  const int top = lineHeight + 8;
  // A provisional size, replaced below once the button's real height is known.
  setFixedSize(width, 115 + extra + top);
  fileLabel = new QLabel(this);
  fileLabel->setObjectName("fileLabel");
  fileLabel->setGeometry(10, 10, width - 20, lineHeight);
  ProgressBar = new QProgressBar(this);
  // A range of 1000 lets the polled fraction move the bar in tenths of a percent; percent reports
  // are scaled by 10 to match.
  ProgressBar->setRange(0, 1000);
  ProgressBar->setTextVisible(false);
  ProgressBar->setGeometry(9, 20 + top, width - 19, 17);
  elapsedLabel = new QLabel("Elapsed time:", this);
  elapsedLabel->setGeometry(10, 52 + top, std::max(175, elapsedWidth), lineHeight);
  remainingLabel = new QLabel("Remaining time:", this);
  remainingLabel->setGeometry(width - 2 - std::max(134, remainingWidth), 52 + top,
                              std::max(134, remainingWidth), lineHeight);
  cancelButton = new QPushButton("Cancel", this);
  const int buttonWidth = std::max(75, fm.horizontalAdvance(cancelButton->text()) + 24);
  cancelButton->setGeometry((width - buttonWidth) / 2, 80 + extra + top, buttonWidth,
                            std::max(25, fm.height() + 8));
  setFixedSize(width, cancelButton->geometry().bottom() + 11);
  connect(cancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  // The timer runs only while the window is shown: showEvent starts it and done stops it through
  // FormClose.
  Poll = new QTimer(this);
  Poll->setInterval(250);
  connect(Poll, &QTimer::timeout, this, [this] { Tick(); });
}

// Elides to the label's width set in the constructor; the full native path stays available in the
// tooltip.
void ProgressWindow::SetFileName(const QString& path) {
  const QString text = "Saving " + QFileInfo(path).fileName();
  fileLabel->setToolTip(QDir::toNativeSeparators(path));
  fileLabel->setText(fileLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, fileLabel->width()));
}

// The fraction is read before the lock is taken and then clamped. For example f = 0.4567 gives
// 456. The bar only moves forward, so a lagging percent report cannot pull it back.
void ProgressWindow::Tick() {
  if (!Fraction) return;
  const double f = std::clamp(Fraction(), 0.0, 1.0);
  std::lock_guard<std::mutex> g(lock);
  const int value = int(f * 1000);
  if (value > ProgressBar->value()) ProgressBar->setValue(value);
  ShowTimes(f);
}

// Remaining = elapsed × (1 − f) / f; for example, 30000 ms at f = 0.25 gives 90000 ms, "00:01:30".
// Outside the range, the remaining label keeps its last text.
void ProgressWindow::ShowTimes(double fraction) {
  const int64_t elapsed = Clock() - StartTime;
  elapsedLabel->setText("Elapsed time: " + FormatTime(elapsed));
  // The estimate needs a little of the file done to mean anything.
  if (fraction >= 0.001 && fraction < 1)
    remainingLabel->setText("Remaining time: " + FormatTime(int64_t(double(elapsed) * (1 - fraction) / fraction)));
}

ProgressWindow::~ProgressWindow() = default;

// Example: 90061000 ms gives s = 90061, which is 25 hours wrapped to 1, then 1 minute and 1
// second: "01:01:01".
QString ProgressWindow::FormatTime(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = ms / 1000;
  return QString("%1:%2:%3")
      .arg((s / 3600) % 24, 2, 10, QChar('0'))
      .arg((s / 60) % 60, 2, 10, QChar('0'))
      .arg(s % 60, 2, 10, QChar('0'));
}

// Example: 10000 ms at p = 49 gives 10000 × 50 / 50 = 10000 ms; at p = 99 it gives 0. The +1 keeps
// p = 0 from dividing by zero.
int64_t ProgressWindow::RemainingMs(int64_t elapsedMs, int p) {
  const float remaining = float(elapsedMs) * float(99 - p) / float(p + 1);
  return int64_t(remaining);
}

// Resets everything for reuse and centres the window over the parent's top-level window before
// showing.
void ProgressWindow::showEvent(QShowEvent* e) {
  closing = false;
  ProgressBar->setValue(0);
  Poll->start();
  StartTime = Clock();
  elapsedLabel->setText("Elapsed time: 00:00:00");
  remainingLabel->setText("Remaining time: 00:00:00");
  if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
  QDialog::showEvent(e);
}

// Comes through PostProgress on the GUI thread. A report of 100 always sets the bar full. Times
// are written only for 1..99, and only when no Fraction polling is running.
void ProgressWindow::UpdateProgress(int p) {
  std::lock_guard<std::mutex> g(lock);
  // The polled fraction may be ahead of the whole percent.
  if (p * 10 > ProgressBar->value() || p == 100) ProgressBar->setValue(p * 10);
  if (p <= 0 || p >= 100) return;
  if (Fraction) return;  // the polling shows the times
  const int64_t elapsed = Clock() - StartTime;
  elapsedLabel->setText("Elapsed time: " + FormatTime(elapsed));
  remainingLabel->setText("Remaining time: " + FormatTime(RemainingMs(elapsed, p)));
}

void ProgressWindow::PostProgress(int p) {
  QMetaObject::invokeMethod(this, [this, p] { UpdateProgress(p); },
                            Qt::QueuedConnection);
}

// closing is set first, because it is the flag that closeEvent and reject check before they let
// the window go.
void ProgressWindow::PostClose() {
  QMetaObject::invokeMethod(this, [this] {
    closing = true;
    done(QDialog::Accepted);
  }, Qt::QueuedConnection);
}

void ProgressWindow::CancelButtonClick() {
  if (OnCancel) OnCancel();
}

void ProgressWindow::FormClose() {
  Poll->stop();
}

void ProgressWindow::closeEvent(QCloseEvent* e) {
  // Only the job's close request ends the window. Closing it otherwise (the
  // window manager's close) asks whether to cancel the save; the job then
  // ends and closes the window itself.
  if (!closing) {
    e->ignore();
    if (OnCancel && ShowMessage(MessageIcon::Question, "A file is being saved. Cancel the save?",
                                "Progress...", MessageButtons::YesNo) == MessageResult::Yes)
      OnCancel();
    return;
  }
  QDialog::closeEvent(e);
}

// Every way of finishing passes through here, so the polling timer never outlives the shown
// window.
void ProgressWindow::done(int r) {
  FormClose();
  QDialog::done(r);
}

// Escape and other rejects are ignored until the job's close request.
void ProgressWindow::reject() {
  if (closing) QDialog::reject();
}

}  // namespace corvella
