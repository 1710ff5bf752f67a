#pragma once
// Progress on the application's taskbar button. The desktops this program
// runs on offer no such facility to a plain Qt application, so the
// operations keep the indicator's state (what a desktop integration would
// show) and do nothing else.

#include <QWidget>

class TTaskbarProgress {
 public:
  // State indexes: 0 no progress, 1 indeterminate, 2 normal, 3 error, 4 paused.
  explicit TTaskbarProgress(QWidget* window);
  ~TTaskbarProgress();

  void SetValue(int value);
  void SetState(int index);
  void SetActive(bool active);

  int MaxValue = 100;
  int Value = 10;
  int StateIndex = 0;
  bool Active = false;

 private:
  QWidget* Window;  // not owned
};
