/*
 * Stores taskbar progress state without showing it: deactivating resets the state to 0, and
 * activating sets normal (2) unless it is already 2.
 */
#include "export/taskbarprogress.h"

TTaskbarProgress::TTaskbarProgress(QWidget* window) : Window(window) {
  SetState(2);
  SetActive(false);
}

TTaskbarProgress::~TTaskbarProgress() = default;

void TTaskbarProgress::SetValue(int value) { Value = value; }

void TTaskbarProgress::SetState(int index) { StateIndex = index; }

void TTaskbarProgress::SetActive(bool active) {
  if (!active)
    SetState(0);
  else if (StateIndex != 2)
    SetState(2);
  Active = active;
}
