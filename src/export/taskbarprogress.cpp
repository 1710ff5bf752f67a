#include "export/taskbarprogress.h"

TWin7TaskProgressBar::TWin7TaskProgressBar(QWidget* window) : Window(window) {
  SetState(2);
  SetActive(false);
}

TWin7TaskProgressBar::~TWin7TaskProgressBar() = default;

void TWin7TaskProgressBar::SetValue(int value) { Value = value; }

void TWin7TaskProgressBar::SetState(int index) { StateIndex = index; }

void TWin7TaskProgressBar::SetActive(bool active) {
  if (!active)
    SetState(0);
  else if (StateIndex != 2)
    SetState(2);
  Active = active;
}
