/*
 * Turns a screen resolution into the control scale, stepped by halves, and reads the resolution
 * still to be made up.
 */
#include "app/dpiscale.h"

#include <QScreen>

#include "app/numformat.h"

namespace corvella {

float DpiFactor(double dpi) {
  const float s = float(dpi / 96.0);
  return float(RoundHalfEven(double(s / 0.5f)) * 0.5);
}

double RemainingDpi(const QScreen* screen) {
  if (!screen) return 96.0;
  return screen->logicalDotsPerInch();
}

}  // namespace corvella
