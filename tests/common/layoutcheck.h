#pragma once
// Whether a window shows all of its text: every visible label, button, check
// box and group title is at least as large as its text needs with the font
// in use, and lies inside its parent and the window. Used by the layout
// tests, which run under several fonts and scale factors.

#include <QStringList>

namespace corvella {}
using namespace corvella;

class QWidget;

namespace fixtures {

// One line per control that is cut ("<object name or text>: <what>"); empty
// when everything fits. The window should be shown (layouts done).
QStringList ClippedControls(const QWidget* window);

// With CORVELLA_SCREENSHOT_DIR set, saves the window as drawn to
// "<dir>/<name>-<font family>-x<scale>.png" (to look at what a layout test
// checked); does nothing otherwise.
void SaveScreenshot(QWidget* window, const QString& name);

}  // namespace fixtures
