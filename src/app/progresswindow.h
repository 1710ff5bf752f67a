#pragma once
// The progress window shown modally while an export runs: a bar, the elapsed
// and the estimated remaining time, and Cancel.
// Created once and reused for every save. GUI thread only: the export job
// reaches it through queued calls (PostProgress, PostClose), never directly.

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvella {

class ProgressWindow : public QDialog {
 public:
  explicit ProgressWindow(QWidget* parent = nullptr);
  ~ProgressWindow() override;

  // Progress update for percentage p (0..100); GUI thread.
  void UpdateProgress(int p);
  // How far the save is, from 0 to 1, read on the GUI thread about four times
  // a second while the window is shown, so that the bar, the elapsed and the
  // remaining time move from the first second of a long save. Unset: only
  // UpdateProgress moves them.
  std::function<double()> Fraction;
  // The file being written, shown above the bar ("Saving NAME.mp3").
  void SetFileName(const QString& path);
  // One step of the polling (also called by the timer).
  void Tick();
  // Thread-safe: posts an update / the close request to the GUI thread.
  void PostProgress(int p);
  void PostClose();

  // "hh:mm:ss" of a duration in milliseconds (hours of a 24-hour clock,
  // seconds truncated).
  static QString FormatTime(int64_t ms);
  // Remaining milliseconds after elapsed ms at p percent: elapsed * (99 - p) / (p + 1)
  // in single precision.
  static int64_t RemainingMs(int64_t elapsedMs, int p);

  // Escape does not close the window; only the job's close request does.
  void reject() override;

  // Cancel pressed (bound by the save command to the current job's Cancel).
  std::function<void()> OnCancel;
  // Milliseconds of a monotonic clock; replaceable for tests.
  std::function<int64_t()> Clock;

  QLabel* fileLabel;
  QProgressBar* ProgressBar;  // in thousandths
  QLabel* elapsedLabel;
  QLabel* remainingLabel;
  QPushButton* cancelButton;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  void CancelButtonClick();
  void FormClose();
  void ShowTimes(double fraction);
  int64_t StartTime = 0;
  QTimer* Poll = nullptr;
  std::mutex lock;
  bool closing = false;
};

}  // namespace corvella
