#pragma once

class QScreen;

namespace corvella {
// Scaling of the main window's controls to the screen's resolution.

// The control scale for a resolution of `dpi` dots per inch: s = dpi ÷ 96
// (as a 32-bit float), then round(s ÷ 0.5) × 0.5 with halves to even, so
// 96 and 120 dpi give 1.0, 144 gives 1.5, 168 and 192 give 2.0.
float DpiFactor(double dpi);

// The resolution the window's own scaling must still make up for on screen.
// Qt scales every window by the screen's device pixel ratio and reports
// logicalDotsPerInch() in device-independent pixels, i.e. already divided by
// that ratio: with Qt's scaling active it is about 96 on any screen, so the
// factor stays 1.0 and nothing is scaled twice; with Qt's scaling switched
// off (QT_ENABLE_HIGHDPI_SCALING=0) it is the screen's real resolution and
// our factor takes over. A null screen reads as 96.
double RemainingDpi(const QScreen* screen);

}  // namespace corvella
