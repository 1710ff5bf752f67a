#pragma once
// The two type faces of the main window, each with a list of fall-backs so
// that a machine without them gets the closest installed face.
// Sizes are pixel heights of the em (a design font height of −11 is 11 px).

#include <QFont>

namespace corvella {

// Tahoma, or a plain sans serif of similar metrics.
QFont UiFont(int pixelHeight, bool bold = false);
// Impact, or the heaviest condensed sans serif available.
QFont DisplayFont(int pixelHeight);

}  // namespace corvella
